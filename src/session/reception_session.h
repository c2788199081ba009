#pragma once
// One reception after another on the serial line: the program's main cycle.
//
//   port open, waiting
//     -> first characters: one read of up to 4106 bytes that ends after a
//        300 ms pause in the stream
//     -> a capture of 8 bytes or more starts the 18 s reception countdown
//        (from its first characters), is judged (length; checksum for the
//        model selected) and decoded into a Reading; fewer bytes are line
//        noise and start nothing
//     -> a transmission that pauses, or runs longer than one read, takes
//        further reads within the same reception: each one is judged in
//        turn, the last one judged is the reception's reading, and every
//        read is told to the listeners with its bytes (OnReceptionRead)
//     -> the countdown ends the reception: the port closes (a read still
//        under way is cut short: the reception is disturbed), a complete frame
//        is saved to the report files and listed, anything else is a
//        disturbed transmission
//     -> the port opens again for the next dump.
//
// A report file that cannot be written, or a device that fails, leaves the
// port closed until a panel model is chosen again (the model already
// selected included).
//
// The session holds no window: it tells its listeners what happened, and the
// window (and anything else, such as an archive) reacts. It runs on one
// thread, driven by the line's and the timer's notifications.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/panel_model.h"
#include "acquisition/reading.h"
#include "acquisition/reception_state.h"
#include "report/report_files.h"
#include "session/guidance.h"
#include "session/serial_line.h"

namespace kelvo {

// A capture shorter than one event record is line noise (a cable plugged in),
// not a transmission.
inline constexpr std::size_t kNoiseBytes = 8;

struct SessionSettings {
  std::chrono::milliseconds receptionTimeout{18000};
  std::chrono::milliseconds readGap{300};
  std::filesystem::path reportDir;  // empty: the working directory
};

// A reading as the reception closed it: its bytes, verdict and events
// (judged with the model selected when it was read), the model its report is
// made for, when its first characters arrived and on which device.
struct ReceivedReading {
  const Reading& reading;
  std::optional<PanelModel> reportModel;
  std::chrono::system_clock::time_point receivedAt;
  std::string port;
  std::string device;
};

// One read of a reception as the line returned it: its bytes, the model
// selected when it was read, when its first characters arrived and on which
// device.
struct ReceptionRead {
  const std::vector<std::uint8_t>& bytes;
  std::optional<PanelModel> model;
  std::chrono::system_clock::time_point receivedAt;
  std::string port;
  std::string device;
};

// Why the port is closed.
enum class PortClosedReason {
  ReportFailed,  // a report file could not be written
  DeviceLost,    // the device failed or vanished
  OpenFailed,    // opening or reopening the port failed
};

// Where a failure of the port happened.
enum class PortAction { Start, Reopen, ModelChoice, PortChoice, Read };

struct PortFailure {
  PortAction action;
  LineError error;
  std::string port;    // "COM2"
  std::string device;  // "/dev/ttyS1"
};

class SessionListener {
 public:
  virtual ~SessionListener() = default;
  // Changes of the operator guidance.
  virtual void OnGuidance(GuidanceEvent /*event*/) {}
  // The progress of a reception, 0..18000.
  virtual void OnProgress(int /*value*/) {}
  // A capture of a transmission has started (its countdown runs).
  virtual void OnCaptureStarted() {}
  // A read has returned `count` bytes (noise included).
  virtual void OnCaptureRead(std::size_t /*count*/) {}
  // A read of the reception under way has returned, before it is judged:
  // each read of it in turn, the first (8 bytes or more) and every later one
  // up to the countdown's end, however few bytes it holds, and a read cut
  // short within it (by the countdown's end, a model or port chosen, the
  // device failing: with the bytes it had read; it is not judged), all
  // before OnReceptionEnded. Noise outside a reception is not told here.
  virtual void OnReceptionRead(const ReceptionRead& /*read*/) {}
  // The reception has ended with this reading (whatever its verdict), before
  // it is saved or reported as disturbed.
  virtual void OnReadingComplete(const ReceivedReading& /*received*/) {}
  // The reception has ended: the list of the last report no longer stands.
  virtual void OnReceptionEnded() {}
  // The reception ended without a complete frame.
  virtual void OnDisturbedTransmission() {}
  // A complete reading was saved: the report's lines for the list and the
  // files written (none without a model).
  virtual void OnReportSaved(std::optional<PanelModel> /*model*/, const ReportResult& /*report*/) {}
  // Saving stopped at a file: the failure text (Windows-1250) names it.
  virtual void OnReportFailed(const std::string& /*failureText*/) {}
  // The port could not be opened or read.
  virtual void OnPortError(const PortFailure& /*failure*/) {}
  virtual void OnPortClosed(PortClosedReason /*reason*/) {}
  virtual void OnPortOpened() {}
  // A model was chosen (the port is open): its saved report as loaded.
  virtual void OnModelChosen(PanelModel /*model*/, const SavedReport& /*saved*/) {}
};

class ReceptionSession {
 public:
  ReceptionSession(SerialLine& line, ReceptionTimer& timer, SessionSettings settings = {});
  ReceptionSession(const ReceptionSession&) = delete;
  ReceptionSession& operator=(const ReceptionSession&) = delete;

  void AddListener(SessionListener* listener);
  void RemoveListener(SessionListener* listener);

  // Opens the port; on failure nothing else happens and the error is returned.
  std::optional<LineError> Start();

  // The model selector changed (nullopt: nothing selected). Closes and opens
  // the port; when that works the model is used for the next report and its
  // saved report is loaded. The checksum test follows the selector even when
  // the port failed to open.
  void ChooseModel(std::optional<PanelModel> selected);
  // The model already selected was chosen again: reopens a port left closed
  // after a failure (nothing happens while the port is open).
  void ChooseModelAgain();
  // The port selector changed.
  void ChoosePort(const std::string& name);
  // "WYJŚCIE" and the "Wyjscie" menu item: true when they acknowledged a
  // pending error (the caller closes the program otherwise).
  bool AcknowledgeWithButton();
  bool AcknowledgeWithMenu();

  // The line's and the timer's notifications (public for the adapters).
  void OnCharactersReceived();
  void OnTimeout();
  void OnLineLost(const LineError& error);

  const ReceptionState& State() const { return state_; }
  std::optional<PanelModel> Model() const { return PanelModelFromCode(state_.modelCode); }
  bool PortOpen() const { return line_.IsOpen(); }
  bool PortClosedByFailure() const { return closedReason_.has_value(); }
  // The reading of the last capture of the current reception (none between
  // receptions).
  const Reading* CurrentReading() const { return reading_ ? &*reading_ : nullptr; }

 private:
  template <typename F>
  void Emit(F f);
  void SetProgress(int value);
  void CommitCapture();
  void CaptureDone(std::uint64_t id, LineRead read);
  bool Reopen(PortAction action);
  void PortFailed(PortAction action, const LineError& error);

  SerialLine& line_;
  ReceptionTimer& timer_;
  SessionSettings settings_;
  std::vector<SessionListener*> listeners_;

  ReceptionState state_;
  std::optional<PanelModel> selected_;  // what the model selector shows
  std::optional<Reading> reading_;
  std::chrono::steady_clock::time_point firstCharsAt_{};
  // The read under way (or the last one): its first characters, the model
  // selected then and its device.
  std::chrono::system_clock::time_point receivedAt_{};
  std::optional<PanelModel> readModel_;
  std::string device_;
  std::string port_;
  // The same of the read reading_ was decoded from.
  std::chrono::system_clock::time_point readingAt_{};
  std::string readingDevice_;
  std::string readingPort_;
  std::uint64_t captureId_ = 0;
  bool captureCommitted_ = false;  // the pending read has 8 bytes or more
  bool endingReception_ = false;   // the countdown's end is closing the line
  std::optional<PortClosedReason> closedReason_;
};

}  // namespace kelvo
