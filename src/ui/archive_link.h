#pragma once
// The window's side of the archive: every capture the reception judges is
// handed to the recorder (its own thread, so a slow or unreachable archive
// never holds up the window or the reception cycle); what comes back is
// shown in the "Obiekt:" bar; "Plik -> Archiwum" opens the archive window on
// a connection of its own. While readings wait (in the spool, or held in
// memory when not even the spool could be written) it tries again by itself,
// ever less often, and at "Zapisz ponownie".

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/reading.h"
#include "archive/archive.h"
#include "capture/archiving_listener.h"
#include "capture/recorder.h"
#include "presentation/archive_texts.h"
#include "session/reception_session.h"

class ArchiveWindow;
class PanelNameBar;
class QTimer;
class QWidget;

// Where the archive is: `--archive PATH|URI` when given, else the "archive"
// key of the settings file (~/.config/KELVO/kelvo-reader.conf), else the
// default SQLite file.
QString ArchiveLocationSetting(const QString& commandLine);

// Archives the captures its session listener hands over (see
// capture/archiving_listener.h) on the recorder's thread, and shows what
// comes back: it hops threads and shows notices.
class ArchiveLink : public QObject {
  Q_OBJECT

 public:
  // Opens the archive on the recorder's thread at once, which imports the
  // spool of earlier runs.
  ArchiveLink(kelvo::archive::Location location, std::filesystem::path spoolFolder,
              PanelNameBar* bar, QWidget* windowParent, kelvo::archive::OpenOptions options = {});
  // Waits for the captures still queued: none is dropped. Captures still
  // held in memory get one more try, and what is left of them (where their
  // copies are) is said in the log.
  ~ArchiveLink() override;

  // Where a capture goes that can be neither archived nor spooled
  // (Archiver::SetFallbackFolders).
  void SetFallbackFolders(std::vector<std::filesystem::path> folders);

  // Opens the archive again and stores the readings waiting (the spool, those
  // held in memory); the bar says what came of it.
  void Retry();
  // How long the first retry waits after a failure; each one after it twice
  // as long, up to `longest`.
  void SetRetryInterval(std::chrono::milliseconds first,
                        std::chrono::milliseconds longest = std::chrono::minutes(5));
  // Whether readings wait for the archive (a retry is due).
  bool Pending() const { return pending_; }

  // Registered with the reception session: it hands over every capture the
  // session judges, once the report files are written or have failed.
  kelvo::SessionListener& Listener() { return listener_; }

  // A capture the reception has judged (any verdict), with its raw bytes.
  void Capture(const kelvo::Reading& reading, std::chrono::system_clock::time_point receivedAt,
               const std::string& device);

  // "Plik -> Archiwum": the archive window, opened once its connection is.
  void ShowWindow();
  // The same, then `select` picks what it shows (a panel, the readings in
  // no panel).
  void ShowWindowAt(std::function<void(ArchiveWindow&)> select);
  ArchiveWindow* Window() const;
  // Why the archive window could not be opened last time.
  const QString& WindowError() const { return windowError_; }

  // For tests: returns when every request made so far has been answered in
  // the bar and in the archive window (ArchiveWindow::Settle).
  void Settle();

  // How long the archive window waits before trying its connection again
  // when the archive is still away.
  void SetReconnectInterval(std::chrono::milliseconds interval);

  const QString& LastName() const { return lastName_; }

  // Where a complete reading whose report files could not be written is
  // shown: its list lines (Windows-1250), as a saved report would list them.
  void SetUnsavedReadingSink(kelvo::archive::ArchivingListener::ListUnsaved sink) {
    listener_.SetUnsavedListing(std::move(sink));
  }

 signals:
  // A capture has been archived (true), or not (spooled or held).
  void Stored(bool archived);
  // A retry has come back: how many waiting readings it archived.
  void Retried(int archived);
  // The archive window is shown, or could not be opened (its text in red).
  void WindowShown();

 private:
  void Name(qint64 readingId, const QString& name);
  // The line under the bar: what is open at the panel a reading is in now.
  void ShowOpen(const std::string& panel,
                const std::optional<kelvo::presentation::OpenSummary>& open);
  void SelectAsAsked();
  // The archive window's connection failed: a new one is opened off the
  // window's thread (and the recorder's own is tried with it), until the
  // archive answers again; the window then shows it afresh.
  void WindowFailed();
  void ReconnectWindow();
  void WindowReconnected(std::shared_ptr<kelvo::archive::Archive> fresh, const std::string& error);
  void Deliver(std::function<void()> onUiThread);
  // Stores a capture on the recorder's thread; a complete one is offered
  // for naming.
  void Record(kelvo::archive::Capture capture, bool complete);
  void RetryDone(const kelvo::archive::RetryOutcome& outcome);
  // The next retry, unless one is under way or due already.
  void ScheduleRetry();

  kelvo::archive::ArchivingListener listener_;

  kelvo::archive::Location location_;
  kelvo::archive::OpenOptions options_;
  QPointer<PanelNameBar> bar_;
  QWidget* windowParent_;
  QString lastName_;
  QString windowError_;
  QPointer<ArchiveWindow> window_;
  std::function<void(ArchiveWindow&)> select_;  // for the window about to show
  bool windowOpening_ = false;
  bool windowReconnecting_ = false;
  bool failedWhileReconnecting_ = false;
  QTimer* reconnectTimer_;
  QTimer* retryTimer_;
  kelvo::archive::RetryBackoff backoff_;
  bool pending_ = false;   // readings wait in the spool or in memory
  bool retrying_ = false;  // a retry is on the recorder's thread
  std::unique_ptr<kelvo::archive::ArchiveRecorder> recorder_;  // last: stops first
};
