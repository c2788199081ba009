/*
 * Connects the reception and the windows with the archive of readings, keeping slow archive work
 * off the UI thread. Work is posted as jobs to the recorder, whose thread owns the Archiver; a job
 * uses values copied beforehand and hands its result back through Deliver, whose closures update
 * the link's members, the name bar and the archive window. A capture that could not be archived
 * sets pending_ and starts a retry timer with growing pauses. The archive window has a connection
 * of its own, with a separate reconnect cycle.
 */
#include "ui/archive_link.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "archive/panel_facts.h"
#include "capture/naming.h"
#include "common/version.h"
#include "presentation/archive_texts.h"
#include "ui/archive_window.h"
#include "ui/notice_log.h"
#include "ui/panel_name_bar.h"
#include "ui/window_memory.h"

using kelvo::presentation::ArchiveCause;
using kelvo::presentation::ArchiveNotice;
using kelvo::presentation::ArchiveUnavailable;
using kelvo::presentation::HeldAtExitMessage;
using kelvo::presentation::OpenConditionsSummary;
using kelvo::presentation::OpenSummary;
using kelvo::presentation::RetryNotice;
using kelvo::presentation::StoreNotice;

using namespace kelvo::archive;

namespace {

constexpr const char* kProgramVersion = "kelvo-reader " KELVO_VERSION;

}  // namespace

QString ArchiveLocationSetting(const QString& commandLine) {
  // One rule with the command-line tools: --archive, else the settings
  // file's "archive" key, else the default file.
  return QString::fromStdString(ChooseArchive(commandLine.toStdString()).where);
}

ArchiveLink::ArchiveLink(Location location, std::filesystem::path spoolFolder, PanelNameBar* bar,
                         QWidget* windowParent, OpenOptions options)
    : listener_(kProgramVersion, [this](kelvo::archive::Capture capture,
                                        bool complete) { Record(std::move(capture), complete); }),
      location_(std::move(location)),
      options_(options),
      bar_(bar),
      windowParent_(windowParent),
      recorder_(std::make_unique<ArchiveRecorder>(
          std::make_unique<Archiver>(location_, std::move(spoolFolder), options))) {
  if (bar_) connect(bar_, &PanelNameBar::NameChosen, this, &ArchiveLink::Name);
  reconnectTimer_ = new QTimer(this);
  reconnectTimer_->setSingleShot(true);
  reconnectTimer_->setInterval(5000);
  connect(reconnectTimer_, &QTimer::timeout, this, [this] {
    // A window hidden in the meantime ends the cycle of attempts. The timer is then idle, so the
    // next failure the window reports starts a new attempt at once.
    if (window_ && window_->isVisible()) ReconnectWindow();
  });
  retryTimer_ = new QTimer(this);
  retryTimer_->setSingleShot(true);
  connect(retryTimer_, &QTimer::timeout, this, &ArchiveLink::Retry);
  if (bar_) {
    connect(bar_, &PanelNameBar::RetryRequested, this, &ArchiveLink::Retry);
    connect(bar_, &PanelNameBar::DetailsRequested, this, [this](const QString& panel) {
      ShowWindowAt([panel](ArchiveWindow& window) { window.SelectPanel(panel); });
    });
    connect(bar_, &PanelNameBar::UnassignedRequested, this,
            [this] { ShowWindowAt([](ArchiveWindow& window) { window.SelectUnassigned(); }); });
  }
  // At the start: the readings earlier runs left in no panel are counted
  // once the archive is open (and the spool imported).
  recorder_->Post([this](Archiver& archiver) {
    archiver.Open();
    // An archive that cannot be opened at the start is passed over quietly here; the operator
    // hears of it when a capture fails to be stored.
    if (archiver.Opened() == nullptr) return;
    std::size_t unassigned = 0;
    try {
      unassigned = ReadingsToName(*archiver.Opened());
    } catch (const ArchiveError&) {
      return;
    }
    if (unassigned == 0) return;
    Deliver([this, unassigned] {
      // A reading taken meanwhile has the bar already.
      if (bar_ && bar_->isHidden()) bar_->ShowUnassigned(unassigned);
    });
  });
}

namespace {

// What is open at the panel a reading is in now, for the line under the bar;
// none when it cannot be read (the reading is filed all the same).
std::optional<OpenSummary> OpenAt(Archive& archive, const std::string& panel) {
  try {
    if (const auto state = PanelStateNow(archive, panel)) return OpenConditionsSummary(*state);
  } catch (const ArchiveError&) {
  }
  return std::nullopt;
}

}  // namespace

void ArchiveLink::ShowOpen(const std::string& panel, const std::optional<OpenSummary>& open) {
  if (bar_ && open)
    bar_->ShowOpenConditions(QString::fromStdString(panel), QString::fromStdString(open->text),
                             open->disabled);
}

ArchiveLink::~ArchiveLink() {
  delete window_;  // it shows the connection below
  // After the captures still queued: one more try for those held in memory,
  // then the log says where what is left of them is.
  recorder_->Post([](Archiver& archiver) {
    if (archiver.Held().empty()) return;
    archiver.Retry();
    for (const HeldCapture& held : archiver.Held())
      LogNotice(QString::fromStdString(HeldAtExitMessage(held)));
  });
  recorder_.reset();
}

void ArchiveLink::SetFallbackFolders(std::vector<std::filesystem::path> folders) {
  recorder_->Post([folders = std::move(folders)](Archiver& archiver) mutable {
    archiver.SetFallbackFolders(std::move(folders));
  });
}

// Runs the closure later on the thread this object lives in, even when called from that same
// thread. Closures still queued when the object is destroyed are dropped by Qt, so they never meet
// a deleted link.
void ArchiveLink::Deliver(std::function<void()> onUiThread) {
  QMetaObject::invokeMethod(this, std::move(onUiThread), Qt::QueuedConnection);
}

void ArchiveLink::Capture(const kelvo::Reading& reading,
                          std::chrono::system_clock::time_point receivedAt,
                          const std::string& device) {
  Record(
      CaptureOfReading(reading, std::chrono::time_point_cast<std::chrono::milliseconds>(receivedAt),
                       device, kProgramVersion),
      reading.Complete());
}

void ArchiveLink::Record(kelvo::archive::Capture capture, bool complete) {
  // Copied here because lastName_ belongs to the UI thread. A reading recorded before the result
  // of the previous one has been delivered therefore still carries the older name.
  const std::string lastName = lastName_.toStdString();
  recorder_->Post([this, capture = std::move(capture), complete, lastName](Archiver& archiver) {
    const StoreOutcome outcome = archiver.Store(capture);
    if (!outcome.archived) {
      const ArchiveNotice notice = StoreNotice(outcome);
      const bool held = outcome.held;
      Deliver([this, notice, held] {
        if (held) LogNotice(QString::fromStdString(notice.text));
        if (bar_)
          bar_->ShowNotArchived(QString::fromStdString(notice.text),
                                QString::fromStdString(notice.details));
        pending_ = true;
        ScheduleRetry();
        emit Stored(false);
      });
      return;
    }
    std::optional<Filing> filing;
    std::optional<OpenSummary> open;
    // An incomplete reading is stored but not filed under a panel: `filing` stays empty, and the
    // bar is left as it is.
    if (complete && archiver.Opened() != nullptr) {
      try {
        filing = FileReading(*archiver.Opened(), outcome.result.readingId, lastName);
      } catch (const ArchiveError&) {
        // The reading is already stored at this point, so a failure to file it must not look like
        // a failed capture. The empty filing with the reading's id makes the bar offer it for
        // naming.
        filing = Filing{};
        filing->proposal.readingId = outcome.result.readingId;
      }
      if (filing->filed && filing->filed->Assigned())
        open = OpenAt(*archiver.Opened(), filing->filed->panel);
    }
    Deliver([this, filing, open] {
      if (filing && bar_) {
        // An assigned reading also becomes the source of the name suggested for the next one.
        // Otherwise the operator is asked, and if an assignment was tried, its result is shown as
        // well.
        if (filing->filed && filing->filed->Assigned()) {
          lastName_ = QString::fromStdString(filing->filed->panel);
          bar_->ShowFiled(*filing->filed, filing->proposal);
          ShowOpen(filing->filed->panel, open);
        } else {
          bar_->Offer(filing->proposal);
          if (filing->filed) bar_->ShowResult(*filing->filed);
        }
      }
      if (window_) window_->Refresh();
      // The archive takes captures again: those waiting need not wait for
      // the timer.
      if (pending_) Retry();
      emit Stored(true);
    });
  });
}

void ArchiveLink::Name(qint64 readingId, const QString& name) {
  // Taken before the archive has answered, so a reading recorded right after this call is already
  // filed with the new name as its hint.
  lastName_ = name;
  const std::string panel = name.toStdString();
  recorder_->Post([this, readingId, panel](Archiver& archiver) {
    NamingResult result;
    std::optional<OpenSummary> open;
    const std::string error = archiver.Open();
    // Success is judged by whether an archive is open, not by the error text. Without one the
    // result is filled in by hand, so the bar still learns which reading and panel the failure
    // concerns.
    if (archiver.Opened() != nullptr) {
      result = NameReading(*archiver.Opened(), readingId, panel);
      if (result.Assigned()) open = OpenAt(*archiver.Opened(), panel);
    } else {
      result.outcome = NamingOutcome::Unavailable;
      result.readingId = readingId;
      result.panel = panel;
      result.error = error;
    }
    Deliver([this, result, open] {
      if (bar_) bar_->ShowResult(result);
      ShowOpen(result.panel, open);
      if (window_) window_->Refresh();
    });
  });
}

void ArchiveLink::ShowWindowAt(std::function<void(ArchiveWindow&)> select) {
  // Stored before ShowWindow, since the window may not exist yet. If a second request comes while
  // the window is being opened, ShowWindow returns early but the newer selection has replaced the
  // older, and the window opens at that one.
  select_ = std::move(select);
  ShowWindow();
}

void ArchiveLink::ShowWindow() {
  if (pending_) Retry();  // readings waiting go in first, so the window shows them
  if (window_) {
    window_->Refresh();
    // Follows Refresh, so the selection is made in the renewed contents.
    SelectAsAsked();
    window_->show();
    window_->raise();
    window_->activateWindow();
    emit WindowShown();
    return;
  }
  if (windowOpening_) return;
  windowOpening_ = true;
  // The window's own connection is opened on the recorder's thread: a server
  // that does not answer holds up neither the window nor the reception.
  const Location location = location_;
  const OpenOptions options = options_;
  recorder_->Post([this, location, options](Archiver&) {
    std::shared_ptr<Archive> opened;
    std::string error;
    try {
      opened = Archive::Open(location, options);
    } catch (const ArchiveError& e) {
      error = e.what();
    }
    Deliver([this, opened, error] {
      windowOpening_ = false;
      if (!opened) {
        // Each outcome of the opening must clear windowOpening_, or later requests would be
        // ignored. WindowShown is emitted on failure too, so a receiver cannot take it as proof
        // that Window() is not null.
        select_ = nullptr;  // not for a window opened later
        windowError_ = QString::fromStdString(error);
        if (bar_) bar_->ShowNotice(QString::fromStdString(ArchiveUnavailable(error)), true);
        emit WindowShown();
        return;
      }
      window_ = new ArchiveWindow(opened, windowParent_);
      // Closing only hides the window, and the next ShowWindow uses it again with its connection.
      window_->setAttribute(Qt::WA_DeleteOnClose, false);
      kelvo::RememberWindow(window_, QStringLiteral("archive"));
      kelvo::RememberWindow(window_->Report, QStringLiteral("archive-report"));
      connect(window_, &ArchiveWindow::ArchiveFailed, this, &ArchiveLink::WindowFailed);
      SelectAsAsked();
      window_->show();
      emit WindowShown();
    });
  });
}

void ArchiveLink::SelectAsAsked() {
  if (select_ && window_) select_(*window_);
  select_ = nullptr;
}

ArchiveWindow* ArchiveLink::Window() const {
  return window_;
}

void ArchiveLink::Settle() {
  // The order matters: finished jobs leave closures in the event queue, and sendPostedEvents then
  // runs them here. A job posted by one of those closures, such as a retry, comes too late for
  // this wait.
  recorder_->Wait();
  QCoreApplication::sendPostedEvents(this);
  if (window_) window_->Settle();
}

void ArchiveLink::SetReconnectInterval(std::chrono::milliseconds interval) {
  reconnectTimer_->setInterval(static_cast<int>(interval.count()));
}

void ArchiveLink::Retry() {
  // Retries are asked for by the timer, the bar, a successful store and the opening of the window.
  // Requests made while one is under way are merged into it, until RetryDone clears the flag.
  if (retrying_) return;
  retrying_ = true;
  retryTimer_->stop();
  recorder_->Post([this](Archiver& archiver) {
    const RetryOutcome outcome = archiver.Retry();
    Deliver([this, outcome] { RetryDone(outcome); });
  });
}

void ArchiveLink::RetryDone(const RetryOutcome& outcome) {
  // Must be cleared before ScheduleRetry below, which does nothing while a retry is under way;
  // otherwise the captures still waiting would get no further timer.
  retrying_ = false;
  const ArchiveNotice notice = RetryNotice(outcome);
  if (bar_ && !notice.text.empty()) {
    if (notice.failure)
      bar_->ShowNotArchived(QString::fromStdString(notice.text),
                            QString::fromStdString(notice.details));
    else
      bar_->ShowNotice(QString::fromStdString(notice.text), false);
  }
  if (window_ && outcome.archived > 0) window_->Refresh();
  pending_ = outcome.Pending();
  if (pending_) {
    ScheduleRetry();
  } else {
    retryTimer_->stop();
    // With nothing left waiting, the next failure starts again from the shortest pause.
    backoff_.Reset();
  }
  emit Retried(static_cast<int>(outcome.archived));
}

void ArchiveLink::ScheduleRetry() {
  // Several failures in a row share one running timer, and the pause grows once per attempt, not
  // once per capture. While a retry is under way, RetryDone decides whether another is needed.
  if (retrying_ || retryTimer_->isActive()) return;
  retryTimer_->start(backoff_.Next());
}

void ArchiveLink::SetRetryInterval(std::chrono::milliseconds first,
                                   std::chrono::milliseconds longest) {
  backoff_ = RetryBackoff(first, longest);
  if (retryTimer_->isActive()) retryTimer_->start(backoff_.Next());
}

void ArchiveLink::WindowFailed() {
  // A failure during a reconnection is only noted, for WindowReconnected to judge. Otherwise the
  // attempt starts at once, unless the timer already has one waiting.
  if (windowReconnecting_) {
    failedWhileReconnecting_ = true;
    return;
  }
  if (!reconnectTimer_->isActive()) ReconnectWindow();
}

void ArchiveLink::ReconnectWindow() {
  if (windowReconnecting_ || !window_) return;
  windowReconnecting_ = true;
  const Location location = location_;
  const OpenOptions options = options_;
  recorder_->Post([this, location, options](Archiver& archiver) {
    std::shared_ptr<Archive> fresh;
    std::string error;
    try {
      fresh = Archive::Open(location, options);
    } catch (const ArchiveError& e) {
      error = e.what();
    }
    // The archive is back: the recorder's connection too, which imports the
    // captures spooled meanwhile, so the window shows them.
    if (fresh) archiver.Open();
    Deliver([this, fresh, error] { WindowReconnected(fresh, error); });
  });
}

void ArchiveLink::WindowReconnected(std::shared_ptr<Archive> fresh, const std::string& error) {
  // The attempt ran on another thread, so the window may be gone by now. The flag is cleared on
  // this path as well, or no later reconnection could start.
  if (!window_) {
    windowReconnecting_ = false;
    return;
  }
  if (!fresh) {
    windowReconnecting_ = false;
    window_->Notice->setStyleSheet(QStringLiteral("color: red"));
    window_->Notice->setText(QString::fromStdString(ArchiveUnavailable(ArchiveCause(error))) +
                             QStringLiteral(" (kolejna próba połączenia za chwilę)"));
    window_->Notice->setToolTip(QString::fromStdString(error));
    reconnectTimer_->start();
    return;
  }
  // The window keeps its archive; only the connection under it is new.
  window_->TakeConnection(std::move(fresh));
  // Cleared after the new connection is in place and before Refresh, so that failures of the old
  // connection do not count against the new one. windowReconnecting_ stays set during Refresh: a
  // failure reported meanwhile sets this flag again and leads to a pause on the timer, not to an
  // immediate new attempt.
  failedWhileReconnecting_ = false;
  window_->Refresh();
  windowReconnecting_ = false;
  if (failedWhileReconnecting_) {
    reconnectTimer_->start();
    return;
  }
  window_->Notice->setStyleSheet(QString());
  window_->Notice->setText(QStringLiteral("Połączenie z archiwum przywrócone."));
}
