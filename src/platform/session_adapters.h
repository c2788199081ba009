/*
 * Lets the reception session drive the port and the timer through two adapters that hold
 * references, not ownership: the TComPort and TTimer passed in must outlive them. Callbacks are
 * stored and replaced by the next setter call.
 */
#pragma once
// The serial port and the reception timer as the reception session sees
// them: the session's line and timer interfaces over TComPort and TTimer.

#include <QObject>

#include <chrono>
#include <functional>

#include "session/serial_line.h"

class TComPort;
class TTimer;

// QObject is a base so that the signal connections end with the adapter; it declares no signals or
// slots of its own.
class ComPortLine : public QObject, public kelvo::SerialLine {
 public:
  explicit ComPortLine(TComPort& port);

  void SetNotifications(std::function<void()> charactersReceived,
                        std::function<void(const kelvo::LineError&)> lost) override;
  std::string Port() const override;
  std::string Device() const override;
  std::optional<kelvo::LineError> SetPort(const std::string& name) override;
  std::optional<kelvo::LineError> Open() override;
  void Close() override;
  bool IsOpen() const override;
  std::optional<kelvo::LineError> Read(std::size_t limit, std::chrono::milliseconds gap,
                                       Arrived arrived, Done done) override;
  bool ReadPending() const override;

 private:
  TComPort& port_;
  std::function<void()> received_;
  std::function<void(const kelvo::LineError&)> lost_;
  // The progress callback of the read under way; empty again once that read has ended or failed to
  // start.
  Arrived arrived_;
};

class TimerReception : public QObject, public kelvo::ReceptionTimer {
 public:
  explicit TimerReception(TTimer& timer);

  void SetExpired(std::function<void()> expired) override;
  void Start(std::chrono::milliseconds interval) override;
  void Stop() override;
  bool Running() const override;
  std::chrono::steady_clock::time_point Now() const override;
  std::chrono::system_clock::time_point WallNow() const override;

 private:
  TTimer& timer_;
  std::function<void()> expired_;
};
