#include "ui/archive_link.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include "archive/naming.h"
#include "common/version.h"
#include "ui/archive_texts.h"
#include "ui/archive_window.h"
#include "ui/panel_name_bar.h"

using namespace kelvo::archive;

namespace {

constexpr const char* kProgramVersion = "kelvo-reader " KELVO_VERSION;

}  // namespace

QString ArchiveLocationSetting(const QString& commandLine) {
  // One rule with the command-line tools: --archive, else the settings
  // file's "archive" key, else the default file.
  return QString::fromStdString(ChooseArchive(commandLine.toStdString()).where);
}

TArchiveLink::TArchiveLink(Location location, std::filesystem::path spoolFolder, TPanelNameBar* bar,
                           QWidget* windowParent, OpenOptions options)
    : listener_(kProgramVersion, [this](kelvo::archive::Capture capture,
                                        bool complete) { Record(std::move(capture), complete); }),
      location_(std::move(location)),
      options_(options),
      bar_(bar),
      windowParent_(windowParent),
      recorder_(std::make_unique<ArchiveRecorder>(
          std::make_unique<Archiver>(location_, std::move(spoolFolder), options))) {
  if (bar_) connect(bar_, &TPanelNameBar::NameChosen, this, &TArchiveLink::Name);
  reconnectTimer_ = new QTimer(this);
  reconnectTimer_->setSingleShot(true);
  reconnectTimer_->setInterval(5000);
  connect(reconnectTimer_, &QTimer::timeout, this, [this] {
    if (window_ && window_->isVisible()) ReconnectWindow();
  });
  recorder_->Post([](Archiver& archiver) { archiver.Open(); });
}

TArchiveLink::~TArchiveLink() {
  delete window_;  // it shows the connection below
  recorder_.reset();
}

void TArchiveLink::Deliver(std::function<void()> onUiThread) {
  QMetaObject::invokeMethod(this, std::move(onUiThread), Qt::QueuedConnection);
}

void TArchiveLink::Capture(const kelvo::Reading& reading,
                           std::chrono::system_clock::time_point receivedAt,
                           const std::string& device) {
  Record(
      CaptureOfReading(reading, std::chrono::time_point_cast<std::chrono::milliseconds>(receivedAt),
                       device, kProgramVersion),
      reading.Complete());
}

void TArchiveLink::Record(kelvo::archive::Capture capture, bool complete) {
  const std::string lastName = lastName_.toStdString();
  recorder_->Post([this, capture = std::move(capture), complete, lastName](Archiver& archiver) {
    const StoreOutcome outcome = archiver.Store(capture);
    if (!outcome.archived) {
      const QString reason = QString::fromStdString(outcome.error);
      Deliver([this, reason] {
        if (bar_) bar_->ShowSpooled(reason);
        emit Stored(false);
      });
      return;
    }
    std::optional<NamingProposal> proposal;
    if (complete && archiver.Opened() != nullptr) {
      try {
        proposal = ProposeNaming(*archiver.Opened(), outcome.result.readingId, lastName);
      } catch (const ArchiveError&) {
        proposal = NamingProposal{};
        proposal->readingId = outcome.result.readingId;
      }
    }
    Deliver([this, proposal] {
      if (proposal && bar_) bar_->Offer(*proposal);
      if (window_) window_->Refresh();
      emit Stored(true);
    });
  });
}

void TArchiveLink::Name(qint64 readingId, const QString& name) {
  lastName_ = name;
  const std::string panel = name.toStdString();
  recorder_->Post([this, readingId, panel](Archiver& archiver) {
    NamingResult result;
    const std::string error = archiver.Open();
    if (archiver.Opened() != nullptr) {
      result = NameReading(*archiver.Opened(), readingId, panel);
    } else {
      result.outcome = NamingOutcome::Unavailable;
      result.readingId = readingId;
      result.panel = panel;
      result.error = error;
    }
    Deliver([this, result] {
      if (bar_) bar_->ShowResult(result);
      if (window_) window_->Refresh();
    });
  });
}

void TArchiveLink::ShowWindow() {
  if (window_) {
    window_->Refresh();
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
        if (bar_) bar_->ShowNotice(QString::fromStdString(ArchiveUnavailable(error)), true);
        emit WindowShown();
        return;
      }
      windowArchive_ = opened;
      window_ = new TArchiveWindow(*windowArchive_, windowParent_);
      window_->setAttribute(Qt::WA_DeleteOnClose, false);
      connect(window_, &TArchiveWindow::ArchiveFailed, this, &TArchiveLink::WindowFailed);
      window_->show();
      emit WindowShown();
    });
  });
}

TArchiveWindow* TArchiveLink::Window() const {
  return window_;
}

void TArchiveLink::Settle() {
  recorder_->Wait();
  QCoreApplication::sendPostedEvents(this);
}

void TArchiveLink::SetReconnectInterval(std::chrono::milliseconds interval) {
  reconnectTimer_->setInterval(static_cast<int>(interval.count()));
}

void TArchiveLink::WindowFailed() {
  if (windowReconnecting_) {
    failedWhileReconnecting_ = true;
    return;
  }
  if (!reconnectTimer_->isActive()) ReconnectWindow();
}

void TArchiveLink::ReconnectWindow() {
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

void TArchiveLink::WindowReconnected(std::shared_ptr<Archive> fresh, const std::string& error) {
  if (!window_) {
    windowReconnecting_ = false;
    return;
  }
  if (!fresh) {
    windowReconnecting_ = false;
    window_->Notice->setStyleSheet(QStringLiteral("color: red"));
    window_->Notice->setText(QString::fromStdString(ArchiveUnavailable(error)) +
                             QStringLiteral(" (kolejna próba połączenia za chwilę)"));
    reconnectTimer_->start();
    return;
  }
  // The window keeps its archive; only the connection under it is new.
  *windowArchive_ = std::move(*fresh);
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
