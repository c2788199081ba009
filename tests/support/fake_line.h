#pragma once
// A fake serial line and a fake clock for driving a reception session in
// milliseconds: the test sends bytes and advances time; the line ends a read
// on its limit or after the pause, the timer fires when its countdown is due.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session/serial_line.h"

namespace kelvo::test {

using namespace std::chrono_literals;

// Time and the things due at a time, run in order as time advances.
class FakeClock {
 public:
  using Id = std::uint64_t;

  std::chrono::milliseconds Now() const { return now_; }

  Id At(std::chrono::milliseconds when, std::function<void()> what) {
    const Id id = ++lastId_;
    due_.emplace(std::make_pair(when, id), std::move(what));
    return id;
  }
  void Cancel(Id id) {
    for (auto it = due_.begin(); it != due_.end(); ++it) {
      if (it->first.second == id) {
        due_.erase(it);
        return;
      }
    }
  }
  // Runs everything due up to now + `by`, in time order, then stands there.
  void Advance(std::chrono::milliseconds by) {
    const std::chrono::milliseconds target = now_ + by;
    while (!due_.empty() && due_.begin()->first.first <= target) {
      auto it = due_.begin();
      now_ = it->first.first;
      std::function<void()> what = std::move(it->second);
      due_.erase(it);
      what();
    }
    now_ = target;
  }

 private:
  std::chrono::milliseconds now_{0};
  Id lastId_ = 0;
  std::map<std::pair<std::chrono::milliseconds, Id>, std::function<void()>> due_;
};

class FakeTimer : public ReceptionTimer {
 public:
  explicit FakeTimer(FakeClock& clock) : clock_(clock) {}

  void SetExpired(std::function<void()> expired) override { expired_ = std::move(expired); }
  void Start(std::chrono::milliseconds interval) override {
    if (running_) return;
    running_ = true;
    ++starts;
    id_ = clock_.At(clock_.Now() + interval, [this] {
      running_ = false;
      expired_();
    });
  }
  void Stop() override {
    if (!running_) return;
    running_ = false;
    clock_.Cancel(id_);
  }
  bool Running() const override { return running_; }
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::time_point(clock_.Now());
  }
  std::chrono::system_clock::time_point WallNow() const override {
    return kWallStart + clock_.Now();
  }

  static constexpr std::chrono::system_clock::time_point kWallStart{
      std::chrono::seconds(1'780'000'000)};
  int starts = 0;

 private:
  FakeClock& clock_;
  std::function<void()> expired_;
  bool running_ = false;
  FakeClock::Id id_ = 0;
};

class FakeLine : public SerialLine {
 public:
  explicit FakeLine(FakeClock& clock) : clock_(clock) {}

  // --- the test's side ---

  // The panel sends bytes (they arrive at once). A closed line loses them.
  void Send(const std::vector<std::uint8_t>& bytes) {
    if (!open_) return;
    waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    if (done_) {
      Take();
    } else if (!waiting_.empty()) {
      received_();
    }
  }
  // The device vanishes: a pending read fails, the line closes itself, and
  // opening it fails until the device is back.
  void Vanish() {
    present_ = false;
    if (!open_) return;
    open_ = false;
    waiting_.clear();
    FinishFailed(EIO);
    lost_(LineError{EIO, "ReadFile function failed (win error code: 5)"});
  }
  void Reappear() { present_ = true; }
  // Opening the port `name` fails with `code` (0: opens again).
  void FailOpening(const std::string& name, int code) { failing_[name] = code; }

  int opens = 0;
  int closes = 0;

  // --- the line ---

  void SetNotifications(std::function<void()> charactersReceived,
                        std::function<void(const LineError&)> lost) override {
    received_ = std::move(charactersReceived);
    lost_ = std::move(lost);
  }
  std::string Port() const override { return port_; }
  std::string Device() const override { return "/dev/fake-" + port_; }
  std::optional<LineError> SetPort(const std::string& name) override {
    if (name == port_) return std::nullopt;
    if (!open_) {
      port_ = name;
      return std::nullopt;
    }
    Close();
    port_ = name;
    return Open();
  }
  std::optional<LineError> Open() override {
    if (open_) return std::nullopt;
    int code = present_ ? 0 : ENOENT;
    if (auto it = failing_.find(port_); it != failing_.end() && it->second != 0) code = it->second;
    if (code != 0) {
      return LineError{code,
                       "Unable to open com port (win error code: " + std::to_string(code) + ")"};
    }
    ++opens;
    open_ = true;
    return std::nullopt;
  }
  void Close() override {
    if (open_) ++closes;
    open_ = false;
    waiting_.clear();
    FinishFailed(ECANCELED);
  }
  bool IsOpen() const override { return open_; }
  std::optional<LineError> Read(std::size_t limit, std::chrono::milliseconds gap, Arrived arrived,
                                Done done) override {
    if (!open_) return LineError{EBADF, "ReadFile function failed (win error code: 9)"};
    if (done_) return LineError{EBUSY, "ReadFile function failed (win error code: 16)"};
    limit_ = limit;
    gap_ = gap;
    arrived_ = std::move(arrived);
    done_ = std::move(done);
    data_.clear();
    ++readId_;
    Take();
    return std::nullopt;
  }
  bool ReadPending() const override { return static_cast<bool>(done_); }

  std::chrono::milliseconds lastGap{0};
  std::size_t lastLimit = 0;

 private:
  void Take() {
    lastGap = gap_;
    lastLimit = limit_;
    const std::size_t take = std::min(limit_ - data_.size(), waiting_.size());
    if (take == 0) return;
    data_.insert(data_.end(), waiting_.begin(), waiting_.begin() + static_cast<long>(take));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<long>(take));
    arrived_(data_.size());
    clock_.Cancel(gapId_);
    // A full read, like one ended by the pause, completes from the event loop.
    const auto after = data_.size() >= limit_ ? std::chrono::milliseconds(0) : gap_ + 1ms;
    gapId_ = clock_.At(clock_.Now() + after, [this, id = readId_] {
      if (done_ && readId_ == id) FinishOk();
    });
  }
  void FinishOk() {
    LineRead read;
    read.ok = true;
    read.data = std::move(data_);
    data_.clear();
    Done done = std::move(done_);
    done_ = nullptr;
    done(std::move(read));
    if (open_ && !done_ && !waiting_.empty()) received_();
  }
  void FinishFailed(int code) {
    clock_.Cancel(gapId_);
    if (!done_) return;
    LineRead read;
    read.error =
        LineError{code, "ReadFile function failed (win error code: " + std::to_string(code) + ")"};
    read.data = std::move(data_);
    data_.clear();
    Done done = std::move(done_);
    done_ = nullptr;
    done(std::move(read));
  }

  FakeClock& clock_;
  std::function<void()> received_;
  std::function<void(const LineError&)> lost_;
  std::string port_ = "COM1";
  bool open_ = false;
  bool present_ = true;
  std::map<std::string, int> failing_;
  std::vector<std::uint8_t> waiting_;
  std::vector<std::uint8_t> data_;
  std::size_t limit_ = 0;
  std::chrono::milliseconds gap_{0};
  Arrived arrived_;
  Done done_;
  std::uint64_t readId_ = 0;
  FakeClock::Id gapId_ = 0;
};

}  // namespace kelvo::test
