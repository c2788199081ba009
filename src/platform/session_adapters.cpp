/*
 * Fits TComPort and TTimer to the interfaces the reception session works with. Signals of the port
 * and the timer go on to stored callbacks, which are skipped while unset, and the port's EComPort
 * exceptions come back as optional LineError values, empty on success. A read reports in two ways:
 * its progress through arrived_, its end through the callback handed to the port.
 */
#include "platform/session_adapters.h"

#include "common/network_address.h"
#include "platform/com_port.h"
#include "platform/ttimer.h"

namespace {

kelvo::LineError ErrorOf(const EComPort& e) {
  return kelvo::LineError{e.Code(), e.what()};
}

}  // namespace

ComPortLine::ComPortLine(TComPort& port) : port_(port) {
  // With `this` as the context object, Qt ends these connections when the adapter is destroyed, so
  // no lambda runs on a dead one.
  connect(&port_, &TComPort::RxChar, this, [this](int) {
    if (received_) received_();
  });
  connect(&port_, &TComPort::ReadArrived, this, [this](std::size_t total) {
    if (arrived_) arrived_(total);
  });
  connect(&port_, &TComPort::DeviceLost, this, [this](int code, const QString& text) {
    if (lost_) lost_(kelvo::LineError{code, text.toStdString()});
  });
}

void ComPortLine::SetNotifications(std::function<void()> charactersReceived,
                                   std::function<void(const kelvo::LineError&)> lost) {
  received_ = std::move(charactersReceived);
  lost_ = std::move(lost);
}

std::string ComPortLine::Port() const {
  return port_.Port().toStdString();
}

std::string ComPortLine::Device() const {
  // Shown in the window's messages: never a user or password of an address.
  return kelvo::RedactedAddress(port_.DeviceFor(port_.Port()).toStdString());
}

std::optional<kelvo::LineError> ComPortLine::SetPort(const std::string& name) {
  try {
    port_.SetPort(QString::fromStdString(name));
  } catch (const EComPort& e) {
    return ErrorOf(e);
  }
  return std::nullopt;
}

std::optional<kelvo::LineError> ComPortLine::Open() {
  try {
    port_.Open();
  } catch (const EComPort& e) {
    return ErrorOf(e);
  }
  return std::nullopt;
}

void ComPortLine::Close() {
  port_.Close();
}

bool ComPortLine::IsOpen() const {
  return port_.Connected();
}

std::optional<kelvo::LineError> ComPortLine::Read(std::size_t limit, std::chrono::milliseconds gap,
                                                  Arrived arrived, Done done) {
  port_.SetReadInterval(gap);
  arrived_ = std::move(arrived);
  try {
    port_.Read(limit, [this, done = std::move(done)](const ReadResult& r) {
      // arrived_ is dropped before done runs: done may start the next Read at once, and clearing
      // it afterwards would wipe that read's callback.
      arrived_ = nullptr;
      kelvo::LineRead read;
      read.ok = r.ok;
      read.data = r.data;
      if (!r.ok) read.error = kelvo::LineError{0, r.error};
      done(std::move(read));
    });
  } catch (const EComPort& e) {
    arrived_ = nullptr;
    return ErrorOf(e);
  }
  return std::nullopt;
}

bool ComPortLine::ReadPending() const {
  return port_.ReadPending();
}

TimerReception::TimerReception(TTimer& timer) : timer_(timer) {
  connect(&timer_, &TTimer::Timer, this, [this] {
    if (expired_) expired_();
  });
}

void TimerReception::SetExpired(std::function<void()> expired) {
  expired_ = std::move(expired);
}

void TimerReception::Start(std::chrono::milliseconds interval) {
  // A countdown under way keeps its interval and its end; calling Start again does not prolong it.
  if (timer_.Enabled()) return;
  // Set while the timer is still disabled, so the one full countdown begins with SetEnabled.
  timer_.SetInterval(static_cast<int>(interval.count()));
  timer_.SetEnabled(true);
}

void TimerReception::Stop() {
  timer_.SetEnabled(false);
}

bool TimerReception::Running() const {
  return timer_.Enabled();
}

std::chrono::steady_clock::time_point TimerReception::Now() const {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point TimerReception::WallNow() const {
  return std::chrono::system_clock::now();
}
