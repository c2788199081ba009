#pragma once
// The HTTP server (libmicrohttpd): a few threads over epoll serve every
// connection; an event stream waits as a suspended connection, holding no
// thread, until something is pushed to it. Requests and answers are handed
// over as Request and Response (http.h); nothing else sees the library.
//
// Over what the library does itself, the server answers HEAD wherever GET is
// answered (the headers of the GET, no body); refuses with 400 an HTTP/1.1
// request without Host, and any with two Host or two Content-Length lines;
// answers 413 before a body declared longer than it takes is sent; gives a
// request's headers a deadline (408, then the connection is closed); and
// over TLS speaks TLS 1.2 (forward-secret AEAD ciphers) or 1.3 only, with
// Strict-Transport-Security on every answer.

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "web/config.h"
#include "web/http.h"

struct MHD_Daemon;

namespace kelvo::web {

class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a request's headers may take: from the connection's start for its
// first request, from the request line for each later one on the connection.
inline constexpr std::chrono::milliseconds kHeaderDeadline = std::chrono::seconds(15);

// How many connections the server keeps open: in all, and from one peer
// address. The trusted proxy is one peer for all the clients behind it: it
// has no limit of its own (the web counts its clients' streams by the
// addresses it forwards).
struct ConnectionLimits {
  unsigned total = 2000;
  unsigned perPeer = 300;
  std::string unlimitedPeer;  // the trusted proxy's address, if any
};

class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  // Listens at once; throws ServerError when it cannot (address in use, bad
  // certificate). Port 0 takes a free port (Port() tells which).
  // `tlsCert`/`tlsKey`: PEM texts, both empty for plain HTTP.
  HttpServer(const ListenAddress& address, Handler handler, const std::string& tlsCert = {},
             const std::string& tlsKey = {}, unsigned threads = 4,
             std::chrono::milliseconds headerDeadline = kHeaderDeadline,
             ConnectionLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  void Stop();

  struct Call;  // one request being received
  Handler& Handle() { return handler_; }
  // Runs a response's `later` work on the server's own workers.
  void Defer(std::function<void()> job);
  bool Tls() const { return !tlsCert_.empty(); }
  class Deadlines;  // the connections whose request's headers are awaited
  Deadlines& HeaderDeadlines() { return *deadlines_; }
  class Peers;  // the open connections by peer address
  Peers& OpenPeers() { return *peers_; }

 private:
  Handler handler_;
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::string tlsCert_, tlsKey_;  // kept while the server runs
  class Workers;
  std::unique_ptr<Workers> workers_;
  std::unique_ptr<Deadlines> deadlines_;
  std::unique_ptr<Peers> peers_;
};

}  // namespace kelvo::web
