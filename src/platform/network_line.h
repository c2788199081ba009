#pragma once
// The network side of the serial component: a serial server reached over
// TCP (raw bytes), Telnet with RFC 2217's COM-PORT-OPTION (the line settings
// sent to the server) or TLS. It hands on the line's bytes as they come, with
// the Telnet commands taken out, and says when the connection is gone.

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/network_address.h"

class QTcpSocket;

// The line settings the serial component asks of an RFC 2217 server.
struct LineSettings {
  std::uint32_t baud = 2400;
  std::uint8_t dataBits = 8;
  std::uint8_t parity = 1;    // RFC 2217: 1 none
  std::uint8_t stopBits = 1;  // RFC 2217: 1 one stop bit
};

class NetworkLine : public QObject {
  Q_OBJECT

 public:
  // `caFile`: the PEM file of the certificates a TLS server's certificate
  // must lead to; empty: the system's store.
  NetworkLine(kelvo::NetworkAddress address, QString caFile, QObject* parent = nullptr);
  ~NetworkLine() override;

  // Connects (and, by the scheme, completes the TLS handshake or sets the
  // line up over RFC 2217), waiting at most `timeout`. 0 when the line is
  // ready, else the system's error number for the failure, with one Polish
  // line for the technician in `hint`.
  int Open(std::chrono::milliseconds timeout, std::string& hint);
  void Close();

  std::size_t BytesAvailable() const { return input_.size(); }
  // Takes up to `max` waiting bytes.
  std::size_t Read(std::uint8_t* out, std::size_t max);
  void ClearInput() { input_.clear(); }

  // What the RFC 2217 server answered to the settings asked (zero where it
  // did not answer).
  const LineSettings& Acknowledged() const { return acknowledged_; }

 signals:
  // Bytes of the line are waiting.
  void ReadyRead();
  // The connection is gone (closed by the server, the network failed); the
  // system's error number for it. Bytes that came before it are waiting.
  void Lost(int code);

 private:
  void OnSocketReadyRead();
  void OnSocketGone();
  // Moves the socket's bytes into the input, answering Telnet commands.
  void Consume();
  void Feed(std::uint8_t byte);
  void OnOption(std::uint8_t command, std::uint8_t option);
  void OnSubnegotiation();
  void SendCommand(std::uint8_t command, std::uint8_t option);
  void SendComPortOption(std::uint8_t command, const std::vector<std::uint8_t>& value);
  void SendLineSettings();
  bool Acknowledging() const;
  std::string Where() const;

  kelvo::NetworkAddress address_;
  QString caFile_;
  std::unique_ptr<QTcpSocket> socket_;
  std::vector<std::uint8_t> input_;
  bool telnet_ = false;
  bool gone_ = false;
  // Telnet parser.
  enum class State { Data, Iac, Option, Sub, SubIac } state_ = State::Data;
  std::uint8_t command_ = 0;
  std::vector<std::uint8_t> sub_;
  // RFC 2217.
  bool comPortAccepted_ = false;
  bool comPortRefused_ = false;
  bool settingsSent_ = false;
  LineSettings acknowledged_{0, 0, 0, 0};
  std::vector<std::uint8_t> weWill_;  // options agreed to in either direction
  std::vector<std::uint8_t> theyWill_;
};
