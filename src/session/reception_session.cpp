#include "session/reception_session.h"

#include <algorithm>
#include <utility>

#include "acquisition/record_store.h"

namespace kelvo {
namespace {

// The progress bar while the read runs, after it, and for a saved report.
constexpr int kProgressReading = 9000;
constexpr int kProgressRead = 514;

}  // namespace

ReceptionSession::ReceptionSession(SerialLine& line, ReceptionTimer& timer,
                                   SessionSettings settings)
    : line_(line), timer_(timer), settings_(std::move(settings)) {
  line_.SetNotifications([this] { OnCharactersReceived(); },
                         [this](const LineError& error) { OnLineLost(error); });
  timer_.SetExpired([this] { OnTimeout(); });
}

void ReceptionSession::AddListener(SessionListener* listener) {
  listeners_.push_back(listener);
}

void ReceptionSession::RemoveListener(SessionListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

template <typename F>
void ReceptionSession::Emit(F f) {
  const std::vector<SessionListener*> listeners = listeners_;
  for (SessionListener* listener : listeners) f(*listener);
}

std::optional<LineError> ReceptionSession::Start() {
  timer_.Stop();
  Emit([](SessionListener& l) { l.OnGuidance(GuidanceEvent::Start); });
  if (auto error = line_.Open()) return error;
  return std::nullopt;
}

void ReceptionSession::SetProgress(int value) {
  state_.progress = value;
  Emit([value](SessionListener& l) { l.OnProgress(value); });
}

// First characters: one read takes the whole dump. Nothing is shown and no
// countdown starts until the read holds one record's worth of bytes.
void ReceptionSession::OnCharactersReceived() {
  if (!line_.IsOpen() || line_.ReadPending()) return;
  const std::uint64_t id = ++captureId_;
  captureCommitted_ = false;
  firstCharsAt_ = timer_.Now();
  receivedAt_ = timer_.WallNow();
  readModel_ = selected_;
  port_ = line_.Port();
  device_ = line_.Device();
  auto error = line_.Read(
      kReadRequest, settings_.readGap,
      [this, id](std::size_t total) {
        if (id == captureId_ && !captureCommitted_ && total >= kNoiseBytes) CommitCapture();
      },
      [this, id](LineRead read) { CaptureDone(id, std::move(read)); });
  if (error) PortFailed(PortAction::Read, *error);
}

// A transmission is under way: whatever an earlier capture left is void, and
// the countdown runs from the first characters (a countdown already running,
// started by an earlier capture of the same reception, goes on).
void ReceptionSession::CommitCapture() {
  captureCommitted_ = true;
  reading_.reset();
  state_.frameComplete = 0;
  state_.transmissionError = 0;
  SetProgress(0);
  if (!timer_.Running()) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(timer_.Now() - firstCharsAt_);
    timer_.Start(std::clamp(settings_.receptionTimeout - elapsed, std::chrono::milliseconds(1),
                            settings_.receptionTimeout));
  }
  Emit([](SessionListener& l) { l.OnGuidance(GuidanceEvent::CaptureStarts); });
  Emit([](SessionListener& l) { l.OnCaptureStarted(); });
  SetProgress(kProgressReading);
}

// The read has returned. A read that failed or was cut short takes no effect
// (the countdown then finds no complete frame); within a reception (cut
// short by its countdown, a model or port chosen, the device failing) it is
// still told with the bytes it had read.
void ReceptionSession::CaptureDone(std::uint64_t id, LineRead read) {
  if (id != captureId_) return;
  const bool committed = captureCommitted_;
  captureCommitted_ = false;
  const ReceptionRead taken{read.data, readModel_, receivedAt_, port_, device_};
  if (!read.ok) {
    if ((endingReception_ || timer_.Running()) && !read.data.empty())
      Emit([&taken](SessionListener& l) { l.OnReceptionRead(taken); });
    return;
  }
  const std::size_t count = read.data.size();
  if (count < kNoiseBytes) {
    // A few bytes within a running reception are still its bytes.
    if (timer_.Running()) Emit([&taken](SessionListener& l) { l.OnReceptionRead(taken); });
    Emit([count](SessionListener& l) { l.OnCaptureRead(count); });
    return;
  }
  if (!committed) CommitCapture();
  captureCommitted_ = false;
  Emit([&taken](SessionListener& l) { l.OnReceptionRead(taken); });

  reading_ = DecodeDump(read.data, selected_);
  readingAt_ = receivedAt_;
  readingDevice_ = device_;
  readingPort_ = port_;
  if (reading_->Complete()) state_.frameComplete = 1;
  if (reading_->verdict == Verdict::ChecksumFailure) {
    Emit([](SessionListener& l) { l.OnGuidance(GuidanceEvent::ChecksumFailure); });
  }
  // The bar drops near its start until the countdown fills or empties it.
  Emit([](SessionListener& l) { l.OnProgress(kProgressRead); });
  Emit([count](SessionListener& l) { l.OnCaptureRead(count); });
}

// The countdown has run out: the reception ends with the port closed, the
// reading is saved or reported as disturbed, and the port opens again.
void ReceptionSession::OnTimeout() {
  timer_.Stop();
  // A read still under way is cut short here: the reception is disturbed,
  // whatever an earlier capture held.
  if (line_.ReadPending()) state_.frameComplete = 0;
  endingReception_ = true;
  line_.Close();
  endingReception_ = false;
  Emit([](SessionListener& l) { l.OnReceptionEnded(); });

  if (reading_) {
    const ReceivedReading received{*reading_, Model(), readingAt_, readingPort_, readingDevice_};
    Emit([&received](SessionListener& l) { l.OnReadingComplete(received); });
  }

  if (state_.frameComplete == 1 && state_.transmissionError == 0 && reading_) {
    state_.frameComplete = 0;
    SetProgress(kProgressMax);
    // The report is made for the model chosen now; the checksum was judged
    // with the selector as it stood when the bytes were read.
    std::optional<Reading> forModel;
    const Reading* report = &*reading_;
    if (reading_->model != Model()) {
      forModel = *reading_;
      forModel->model = Model();
      report = &*forModel;
    }
    const ReportResult result = SaveReport(*report, settings_.reportDir);
    if (!result.completed) {
      // The port stays closed until a model is chosen again; no notice may
      // claim the events were saved.
      closedReason_ = PortClosedReason::ReportFailed;
      Emit([&result](SessionListener& l) { l.OnReportFailed(result.failureText); });
      Emit([](SessionListener& l) { l.OnPortClosed(PortClosedReason::ReportFailed); });
      return;
    }
    const std::optional<PanelModel> model = Model();
    Emit([&](SessionListener& l) { l.OnReportSaved(model, result); });
  } else {
    Emit([](SessionListener& l) { l.OnDisturbedTransmission(); });
    state_.transmissionError = 1;
    SetProgress(0);
    Emit([](SessionListener& l) { l.OnGuidance(GuidanceEvent::TimeoutWithoutFrame); });
  }
  reading_.reset();
  Reopen(PortAction::Reopen);
}

void ReceptionSession::OnLineLost(const LineError& /*error*/) {
  closedReason_ = PortClosedReason::DeviceLost;
  Emit([](SessionListener& l) { l.OnPortClosed(PortClosedReason::DeviceLost); });
}

bool ReceptionSession::Reopen(PortAction action) {
  if (auto error = line_.Open()) {
    PortFailed(action, *error);
    return false;
  }
  closedReason_.reset();
  Emit([](SessionListener& l) { l.OnPortOpened(); });
  return true;
}

void ReceptionSession::PortFailed(PortAction action, const LineError& error) {
  const PortFailure failure{action, error, line_.Port(), line_.Device()};
  Emit([&failure](SessionListener& l) { l.OnPortError(failure); });
  if (action == PortAction::Read) return;
  if (!closedReason_) closedReason_ = PortClosedReason::OpenFailed;
  const PortClosedReason reason = *closedReason_;
  Emit([reason](SessionListener& l) { l.OnPortClosed(reason); });
}

void ReceptionSession::ChooseModel(std::optional<PanelModel> selected) {
  selected_ = selected;
  line_.Close();
  closedReason_.reset();
  if (!Reopen(PortAction::ModelChoice)) return;
  if (!selected) return;
  state_.modelCode = static_cast<std::uint8_t>(ModelCode(selected));
  const SavedReport saved = LoadModelReport(state_.modelCode, settings_.reportDir);
  Emit([&](SessionListener& l) { l.OnModelChosen(*selected, saved); });
}

void ReceptionSession::ChooseModelAgain() {
  if (line_.IsOpen()) return;
  ChooseModel(selected_);
}

void ReceptionSession::ChoosePort(const std::string& name) {
  if (auto error = line_.SetPort(name)) {
    closedReason_.reset();
    PortFailed(PortAction::PortChoice, *error);
    return;
  }
  Emit([](SessionListener& l) { l.OnGuidance(GuidanceEvent::PortChosen); });
  // A closed port only takes the name; it opens with the next model choice.
  if (!line_.IsOpen() && closedReason_) {
    const PortClosedReason reason = *closedReason_;
    Emit([reason](SessionListener& l) { l.OnPortClosed(reason); });
  }
}

bool ReceptionSession::AcknowledgeWithButton() {
  if (state_.transmissionError != 1) return false;
  Emit([](SessionListener& l) { l.OnGuidance(GuidanceEvent::ExitPressedWithError); });
  state_.transmissionError = 0;
  state_.frameComplete = 0;
  return true;
}

bool ReceptionSession::AcknowledgeWithMenu() {
  if (state_.transmissionError != 1) return false;
  Emit([](SessionListener& l) { l.OnGuidance(GuidanceEvent::ExitMenuWithError); });
  state_.transmissionError = 0;
  return true;
}

}  // namespace kelvo
