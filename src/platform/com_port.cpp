#include "platform/com_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <QSerialPort>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/network_address.h"
#include "common/port_names.h"

#include "platform/network_line.h"
#include "platform/port_access.h"

namespace {

// A busy port is tried again this often, this far apart (50 ms in all).
constexpr int kBusyRetries = 5;
constexpr useconds_t kBusyRetryMicroseconds = 10000;

std::string OpenErrorText(int code) {
  return "Unable to open com port (win error code: " + std::to_string(code) + ")";
}

std::string ReadErrorText(int code) {
  return "ReadFile function failed (win error code: " + std::to_string(code) + ")";
}

// The system's error number for a device that QSerialPort could not open.
// QSerialPort only keeps its own error kind, so the device is tried once more
// the plain way; when that works (the port is locked by another program, or
// it is no terminal), the kind is translated.
int OpenErrno(const QString& device, QSerialPort::SerialPortError kind) {
  const QByteArray path = device.toLocal8Bit();
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  switch (kind) {
    case QSerialPort::DeviceNotFoundError:
      return ENOENT;
    case QSerialPort::PermissionError:
      return EBUSY;  // locked by another program
    case QSerialPort::UnsupportedOperationError:
      return ENOTTY;
    default:
      return EIO;
  }
}

// The device a port name leads to, with every symbolic link resolved: the
// lock file and the exclusive open then apply to the device itself, so a
// link and its target cannot be opened by two programs at once. A path that
// cannot be resolved (a missing device) is kept, and opening it fails.
QString RealDevice(const QString& device) {
  const QByteArray path = device.toLocal8Bit();
  char* real = ::realpath(path.constData(), nullptr);
  if (real == nullptr) return device;
  const QString resolved = QString::fromLocal8Bit(real);
  std::free(real);
  return resolved;
}

}  // namespace

TComPort::TComPort(QObject* parent) : QObject(parent) {
  gapTimer_ = new QTimer(this);
  gapTimer_->setSingleShot(true);
  // A coarse timer may fire up to 5% early, which would cut a read inside a
  // legitimate pause of the stream.
  gapTimer_->setTimerType(Qt::PreciseTimer);
  connect(gapTimer_, &QTimer::timeout, this, &TComPort::OnGapElapsed);
}

TComPort::~TComPort() {
  // The owner is going away: its completion must not run any more.
  done_ = nullptr;
  CloseDevice();
}

void TComPort::MapPort(const QString& name, const QString& device) {
  devices_[name] = device;
}

QString TComPort::DeviceFor(const QString& name) const {
  if (const auto it = devices_.find(name); it != devices_.end()) return it->second;
  return QString::fromStdString(kelvo::DefaultDevice(name.toStdString()));
}

void TComPort::SetPort(const QString& name) {
  if (name == port_) return;
  if (!Connected()) {
    port_ = name;
    return;
  }
  Close();
  port_ = name;
  Open();
}

void TComPort::Open() {
  if (Connected()) return;
  if (serial_ || network_) CloseDevice();  // a device that failed and is not yet closed

  if (kelvo::IsNetworkAddress(DeviceFor(port_).toStdString())) {
    OpenNetwork(DeviceFor(port_));
    return;
  }
  const QString device = RealDevice(DeviceFor(port_));
  auto serial = std::make_unique<QSerialPort>();
  serial->setPortName(device);
  serial->setBaudRate(QSerialPort::Baud2400);
  serial->setDataBits(QSerialPort::Data8);
  serial->setParity(QSerialPort::NoParity);
  serial->setStopBits(QSerialPort::OneStop);
  serial->setFlowControl(QSerialPort::NoFlowControl);
  serial->setReadBufferSize(0);  // the component's queue; the kernel holds more

  quiet_ = true;
  // QSerialPort takes the port for exclusive use (lock file and TIOCEXCL).
  // A program that closes the device removes its lock file only just after
  // the device is closed, so a port found busy is tried again for a moment
  // before it counts as taken.
  for (int attempt = 0; !serial->open(QIODevice::ReadWrite); ++attempt) {
    const int code = OpenErrno(device, serial->error());
    if (code != EBUSY || attempt == kBusyRetries) {
      quiet_ = false;
      std::string text = OpenErrorText(code);
      // What it means and what to do; for a device the user may not open,
      // which group lets them in.
      text += '\n';
      text += kelvo::OpenFailureHint(code, device.toStdString());
      throw EComPort(text, code);
    }
    ::usleep(kBusyRetryMicroseconds);
  }
  // Lines held off. A pseudo-terminal or an adapter without modem lines
  // refuses; that is no fault of the port.
  serial->setDataTerminalReady(false);
  serial->setRequestToSend(false);
  serial->clearError();
  quiet_ = false;

  connect(serial.get(), &QSerialPort::readyRead, this, &TComPort::OnReadyRead);
  connect(serial.get(), &QSerialPort::errorOccurred, this, &TComPort::OnError);
  serial_ = std::move(serial);
  lost_ = false;
  lostCode_ = 0;

  // Bytes that arrived before the port was opened are waiting already.
  if (serial_->bytesAvailable() > 0) RaiseRxCharIfWaiting();
}

void TComPort::OpenNetwork(const QString& text) {
  const std::string address = text.toStdString();
  const auto parsed = kelvo::ParseNetworkAddress(address);
  if (!parsed) {
    throw EComPort(OpenErrorText(EINVAL) + "\nNiepoprawny adres portu sieciowego " +
                       kelvo::RedactedAddress(address) +
                       ": podaj tcp://HOST:PORT, rfc2217://HOST:PORT albo tls://HOST:PORT.",
                   EINVAL);
  }
  auto network = std::make_unique<NetworkLine>(*parsed, tlsCaFile_);
  std::string hint;
  if (const int code = network->Open(connectTimeout_, hint); code != 0) {
    throw EComPort(OpenErrorText(code) + '\n' + hint, code);
  }
  connect(network.get(), &NetworkLine::ReadyRead, this, &TComPort::OnReadyRead);
  connect(network.get(), &NetworkLine::Lost, this, &TComPort::OnNetworkLost);
  network_ = std::move(network);
  lost_ = false;
  lostCode_ = 0;
  if (network_->BytesAvailable() > 0) RaiseRxCharIfWaiting();
}

void TComPort::OnNetworkLost(int code) {
  if (lost_ || !network_) return;
  // The bytes that came before the end still belong to the read.
  if (done_) TakeWaiting();
  lost_ = true;
  lostCode_ = code;
  QMetaObject::invokeMethod(this, &TComPort::OnDeviceLost, Qt::QueuedConnection);
}

std::size_t TComPort::Waiting() const {
  if (network_) return network_->BytesAvailable();
  if (serial_) return static_cast<std::size_t>(std::max<qint64>(serial_->bytesAvailable(), 0));
  return 0;
}

void TComPort::Close() {
  CloseDevice();
  if (done_) FinishRead(false, ReadErrorText(ECANCELED));
}

bool TComPort::Connected() const {
  return ((serial_ && serial_->isOpen()) || network_) && !lost_;
}

void TComPort::CloseDevice() {
  gapTimer_->stop();
  if (network_) {
    network_->disconnect(this);
    network_->Close();
    network_.reset();
    lost_ = false;
  }
  if (!serial_) return;
  quiet_ = true;
  serial_->disconnect(this);
  if (serial_->isOpen()) {
    serial_->clear(QSerialPort::Input);  // waiting bytes are discarded
    serial_->close();
  }
  serial_.reset();
  quiet_ = false;
  lost_ = false;
}

void TComPort::Read(std::size_t maxBytes, ReadDone done) {
  if (!Connected()) throw EComPort(ReadErrorText(EBADF), EBADF);
  if (done_) throw EComPort(ReadErrorText(EBUSY), EBUSY);
  ++readId_;
  wanted_ = maxBytes;
  received_.clear();
  received_.reserve(maxBytes);
  done_ = std::move(done);
  // A read that is already complete still ends from the event loop.
  const auto finishLater = [this] {
    QMetaObject::invokeMethod(
        this,
        [this, id = readId_] {
          if (done_ && readId_ == id) FinishRead(true, {});
        },
        Qt::QueuedConnection);
  };
  if (wanted_ == 0) {
    finishLater();
    return;
  }
  if (Waiting() > 0) {
    TakeWaiting();
    if (received_.size() >= wanted_) {
      finishLater();
      return;
    }
    gapTimer_->start(readInterval_);
    emit ReadArrived(received_.size());
  }
}

void TComPort::TakeWaiting() {
  if (network_) {
    const std::size_t at = received_.size();
    received_.resize(wanted_);
    received_.resize(at + network_->Read(received_.data() + at, wanted_ - at));
    return;
  }
  const qint64 room = static_cast<qint64>(wanted_ - received_.size());
  const qint64 take = std::min(room, serial_->bytesAvailable());
  if (take <= 0) return;
  const std::size_t at = received_.size();
  received_.resize(at + static_cast<std::size_t>(take));
  const qint64 got = serial_->read(reinterpret_cast<char*>(received_.data() + at), take);
  received_.resize(at + static_cast<std::size_t>(std::max<qint64>(got, 0)));
}

void TComPort::OnReadyRead() {
  if (!Connected()) return;
  if (!done_) {
    RaiseRxCharIfWaiting();
    return;
  }
  const std::size_t before = received_.size();
  TakeWaiting();
  if (received_.size() >= wanted_) {
    FinishRead(true, {});
  } else if (received_.size() > before) {
    gapTimer_->start(readInterval_);  // restarted by every arrival
    emit ReadArrived(received_.size());
  }
}

void TComPort::OnGapElapsed() {
  if (done_ && !received_.empty()) FinishRead(true, {});
}

void TComPort::OnError() {
  if (quiet_ || !serial_ || lost_) return;
  switch (serial_->error()) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError:
    case QSerialPort::WriteError:
    case QSerialPort::NotOpenError:
      serial_->clearError();
      return;
    default:
      break;
  }
  // The device failed: an adapter pulled out, or the far end of a
  // pseudo-terminal closed (reads then return end of file or EIO, and the
  // port would report it over and over). QSerialPort keeps no error number,
  // and errno is no longer its by now; an empty write asks the device itself
  // (a hung-up terminal answers EIO). The port is closed from the event loop,
  // outside QSerialPort's own notification.
  lost_ = true;
  lostCode_ = EIO;
  if (::write(static_cast<int>(serial_->handle()), "", 0) < 0 && errno != EAGAIN &&
      errno != EINTR) {
    lostCode_ = errno;
  }
  QMetaObject::invokeMethod(this, &TComPort::OnDeviceLost, Qt::QueuedConnection);
}

void TComPort::OnDeviceLost() {
  if (!lost_) return;
  const int code = lostCode_;
  CloseDevice();
  const QPointer<TComPort> alive(this);
  if (done_) FinishRead(false, ReadErrorText(code));
  if (alive) emit DeviceLost(code, QString::fromStdString(ReadErrorText(code)));
}

void TComPort::FinishRead(bool ok, const std::string& error) {
  gapTimer_->stop();
  ReadResult result;
  result.ok = ok;
  result.error = ok ? std::string() : error;
  result.data = std::move(received_);
  received_.clear();
  wanted_ = 0;
  ReadDone done = std::move(done_);
  done_ = nullptr;
  const QPointer<TComPort> alive(this);
  if (done) done(result);
  if (alive) RaiseRxCharIfWaiting();  // the completion may have deleted the port
}

void TComPort::RaiseRxCharIfWaiting() {
  if (rxCharQueued_ || done_ || !Connected() || Waiting() == 0) return;
  rxCharQueued_ = true;
  QMetaObject::invokeMethod(this, &TComPort::DeliverRxChar, Qt::QueuedConnection);
}

void TComPort::DeliverRxChar() {
  rxCharQueued_ = false;
  if (done_ || !Connected()) return;
  const std::size_t waiting = Waiting();
  if (waiting == 0) return;
  emit RxChar(static_cast<int>(std::min<std::size_t>(waiting, INT32_MAX)));
}
