#pragma once
// Serial component of the program: one serial port with the panel's line
// settings (2400 baud, 8 data bits, no parity, 1 stop bit, no flow control,
// DTR and RTS off where the device supports it), driven from the Qt event loop
// of the user-interface thread.
//
// Port names are "COM1".."COM4". On Linux they stand for /dev/ttyS0../dev/ttyS3
// unless MapPort() names another device (for example a USB adapter or a
// pseudo-terminal) or a serial server on the network: tcp://HOST:PORT,
// rfc2217://HOST:PORT (the line settings are sent to the server) or
// tls://HOST:PORT (common/network_address.h). Reads behave the same on every
// kind; a connection that ends is reported as a device gone (DeviceLost).

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class NetworkLine;
class QSerialPort;
class QTimer;

// Error of the serial component. Texts:
//   "Unable to open com port (win error code: N)"      (Open)
//     followed by a second, Polish line naming the device, what N means and
//     what to do (OpenFailureHint; for a device the user may not open, N =
//     13, its group and how to join the group)
//   "ReadFile function failed (win error code: N)"     (a failed read)
// N is the system's error number.
class EComPort : public std::runtime_error {
 public:
  EComPort(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// The result of one read, delivered to the read's completion function.
struct ReadResult {
  bool ok = false;  // false: the read failed or was cut short
  // The bytes read (at most the count asked); when the read failed or was
  // cut short, those it had read until then.
  std::vector<std::uint8_t> data;
  std::string error;  // with !ok: the component's error text
};

class TComPort : public QObject {
  Q_OBJECT

 public:
  explicit TComPort(QObject* parent = nullptr);
  ~TComPort() override;

  // Maps a port name to a device path ("COM1" -> "/dev/pts/3").
  void MapPort(const QString& name, const QString& device);
  // The device a port name stands for.
  QString DeviceFor(const QString& name) const;

  QString Port() const { return port_; }
  // Sets the port name. On an open port a changed name closes the port and
  // opens the new one (and may throw EComPort); a closed port only takes it.
  void SetPort(const QString& name);

  // Opens the port for exclusive use. Throws EComPort when it cannot.
  void Open();
  // Closes the port: a pending read ends at once as failed (its completion
  // runs before Close returns) with the bytes it had read; waiting bytes are
  // discarded.
  void Close();
  bool Connected() const;

  // Starts one read. It ends when `maxBytes` bytes have arrived, or when more
  // than ReadInterval() passes between two bytes (there is no limit before the
  // first byte), or as failed when the port closes or the device fails. `done`
  // runs once, on the user-interface thread. Throws EComPort on a closed port
  // or while another read is pending.
  using ReadDone = std::function<void(const ReadResult&)>;
  void Read(std::size_t maxBytes, ReadDone done);
  bool ReadPending() const { return static_cast<bool>(done_); }

  void SetReadInterval(std::chrono::milliseconds interval) { readInterval_ = interval; }
  std::chrono::milliseconds ReadInterval() const { return readInterval_; }

  // The PEM file of the certificate authorities a tls:// server's
  // certificate is checked against; empty (the default): the system's store.
  void SetTlsCaFile(const QString& path) { tlsCaFile_ = path; }
  QString TlsCaFile() const { return tlsCaFile_; }
  // How long opening a network port may wait for the server.
  void SetConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }

 signals:
  // Characters received: bytes are waiting and no read is pending. Raised
  // again after a read ends if bytes are still waiting.
  void RxChar(int count);
  // Bytes have come into the pending read; `total` so far. A read that ends
  // with these bytes does not raise it.
  void ReadArrived(std::size_t total);
  // The device failed and the port has closed itself (a pending read has
  // ended as failed first); `text` is the read error text.
  void DeviceLost(int code, const QString& text);

 private:
  void OnReadyRead();
  void OnGapElapsed();
  void OnError();
  void OnDeviceLost();
  void OpenNetwork(const QString& address);
  void OnNetworkLost(int code);
  // The bytes waiting in the open device, serial or network.
  std::size_t Waiting() const;
  // Moves the bytes waiting in the port into the pending read.
  void TakeWaiting();
  void CloseDevice();
  void FinishRead(bool ok, const std::string& error);
  void RaiseRxCharIfWaiting();
  void DeliverRxChar();

  QString port_ = QStringLiteral("COM1");
  std::map<QString, QString> devices_;
  std::unique_ptr<QSerialPort> serial_;
  std::unique_ptr<NetworkLine> network_;
  QString tlsCaFile_;
  std::chrono::milliseconds connectTimeout_{5000};
  QTimer* gapTimer_ = nullptr;
  std::chrono::milliseconds readInterval_{300};
  std::size_t wanted_ = 0;
  std::vector<std::uint8_t> received_;
  ReadDone done_;
  std::uint64_t readId_ = 0;  // tells a queued completion which read it belongs to
  bool rxCharQueued_ = false;
  bool quiet_ = false;  // opening or closing: device errors are handled there
  bool lost_ = false;   // the device failed; the port closes from the event loop
  int lostCode_ = 0;
};
