#pragma once
// What the reception session needs of a serial line and of a timer. The
// program's serial port and reception timer implement these; tests drive the
// session with a fake line and a fake clock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// A failure of the serial line: the system's error number and the serial
// component's own text for it, e.g. "Unable to open com port (win error
// code: 2)".
struct LineError {
  int code = 0;
  std::string text;
};

// The end of one read.
struct LineRead {
  bool ok = false;  // false: the read failed or was cut short
  // The bytes read, at most the limit asked; when the read failed or was cut
  // short, those it had read until then.
  std::vector<std::uint8_t> data;
  LineError error;  // with !ok
};

class SerialLine {
 public:
  using Arrived = std::function<void(std::size_t total)>;
  using Done = std::function<void(LineRead)>;

  virtual ~SerialLine() = default;

  // Where the line's notifications go; set once, before the line is opened.
  // `charactersReceived`: bytes are waiting and no read is pending (raised
  // again after a read if bytes are still waiting). `lost`: the device failed
  // and the line has closed itself (a pending read has ended as failed first).
  virtual void SetNotifications(std::function<void()> charactersReceived,
                                std::function<void(const LineError&)> lost) = 0;

  // The port name ("COM1".."COM4") and the device it stands for.
  virtual std::string Port() const = 0;
  virtual std::string Device() const = 0;
  // Sets the port name: an open line closes and opens the new port (which may
  // fail, leaving the line closed); a closed line only takes the name.
  virtual std::optional<LineError> SetPort(const std::string& name) = 0;

  // Opens the line for exclusive use (nothing to do when it is open).
  virtual std::optional<LineError> Open() = 0;
  // Closes the line: a pending read ends at once as failed (its completion
  // runs before Close returns, with the bytes it had read) and waiting bytes
  // are discarded.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Starts one read that ends when `limit` bytes have arrived or when more
  // than `gap` passes between two bytes (there is no limit before the first
  // byte), or as failed when the line closes or the device fails. `arrived`
  // may run as bytes come in, with the count so far; `done` runs once, later
  // (never inside Read). Refused on a closed line or while a read is pending.
  virtual std::optional<LineError> Read(std::size_t limit, std::chrono::milliseconds gap,
                                        Arrived arrived, Done done) = 0;
  virtual bool ReadPending() const = 0;
};

// A one-shot countdown and the clock it counts on.
class ReceptionTimer {
 public:
  virtual ~ReceptionTimer() = default;
  // Where the expiry goes; set once.
  virtual void SetExpired(std::function<void()> expired) = 0;
  // Starts a countdown of `interval`; a countdown already running goes on
  // untouched. Expiry runs once, from the event loop, never early.
  virtual void Start(std::chrono::milliseconds interval) = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
  // Monotonic time, for measuring intervals.
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // Calendar time, for stamping a reading.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
};

}  // namespace kelvo
