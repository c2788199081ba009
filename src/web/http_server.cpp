#include "web/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kelvo::web {
namespace {

// Longest request body taken (the forms are small).
constexpr std::size_t kMaxBody = 64 * 1024;
// A connection on which nothing arrives this long is closed.
constexpr unsigned kIdleSeconds = 60;

// GnuTLS's priorities for direct TLS, as Mozilla's "intermediate"
// recommendation: TLS 1.3, and TLS 1.2 with ECDHE and AES-GCM or
// ChaCha20-Poly1305 only.
constexpr const char* kTlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-RSA:+ECDHE-ECDSA:%SERVER_PRECEDENCE";
// Two years, as HTTPS is the only way the pages are served.
constexpr const char* kHsts = "max-age=63072000";

// An event stream: what is pushed waits in `pending`; while nothing waits
// the connection is suspended, and a push resumes it.
class SuspendedStream : public EventStream {
 public:
  // The connection is borrowed from the library, which frees it; Gone marks the moment from which
  // it must not be touched.
  explicit SuspendedStream(MHD_Connection* connection) : connection_(connection) {}

  bool Push(std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // The size is tested before the append, so the buffer may pass 1 MiB by one push; the push
    // after that closes the stream and its text is dropped.
    if (pending_.size() > 1024 * 1024) {  // a reader that takes nothing
      CloseLocked();
      return false;
    }
    pending_ += text;
    WakeLocked();
    return true;
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    CloseLocked();
  }
  bool Closed() const override {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The library asks for the next bytes.
  ssize_t Read(char* buffer, std::size_t max) {
    // Waiting bytes go out before the closed flag is looked at, so text pushed before Close still
    // reaches the reader. With 10,000 bytes waiting and room for 4,096, three calls deliver 4,096,
    // 4,096 and 1,808.
    std::lock_guard lock(mutex_);
    if (!pending_.empty()) {
      const std::size_t n = std::min(max, pending_.size());
      std::memcpy(buffer, pending_.data(), n);
      pending_.erase(0, n);
      return static_cast<ssize_t>(n);
    }
    if (closed_) return MHD_CONTENT_READER_END_OF_STREAM;
    // Nothing to send: the connection waits without a thread until a push.
    suspended_ = true;
    // The mutex is held over the suspension: a push from another thread can't see suspended_ set
    // and resume the connection before it is really suspended. Returning 0 means "no bytes yet",
    // not the end.
    MHD_suspend_connection(connection_);
    return 0;
  }
  // The connection is gone.
  void Gone() {
    // Whoever pushes may hold the stream longer than the connection lives. After this, Push
    // returns false and WakeLocked no longer resumes a connection that was freed.
    std::lock_guard lock(mutex_);
    closed_ = true;
    gone_ = true;
  }

 private:
  void CloseLocked() {
    closed_ = true;
    WakeLocked();
  }
  // Call with mutex_ held. Clearing suspended_ first makes one suspension lead to one resume,
  // however many pushes follow before the next Read.
  void WakeLocked() {
    if (suspended_ && !gone_) {
      suspended_ = false;
      MHD_resume_connection(connection_);
    }
  }

  mutable std::mutex mutex_;
  MHD_Connection* connection_;
  std::string pending_;
  bool suspended_ = false;
  bool closed_ = false;
  bool gone_ = false;
};

// The library keeps a plain pointer, so a shared_ptr is wrapped in a heap object for it. The
// handle is one owner of the stream; the receiver of `attach` may be another.
struct StreamHandle {
  std::shared_ptr<SuspendedStream> stream;
};

ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
  return static_cast<StreamHandle*>(cls)->stream->Read(buffer, max);
}

// Runs when the library drops the reply, which ends the connection's use of the stream. Gone comes
// before the delete, because other owners may still push.
void FreeStream(void* cls) {
  auto* handle = static_cast<StreamHandle*>(cls);
  handle->stream->Gone();
  delete handle;
}

// A name without a value, as in "?a", arrives as null and is kept as an empty string. Repeated
// names are all kept.
MHD_Result AddValue(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* map = static_cast<std::multimap<std::string, std::string>*>(cls);
  map->emplace(key, value ? value : "");
  return MHD_YES;
}

// Names are folded to lower case because Request::Header looks them up that way. When a header is
// repeated, emplace keeps the first value and ignores the later ones.
MHD_Result AddHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  std::string name(key);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static_cast<std::map<std::string, std::string>*>(cls)->emplace(name, value ? value : "");
  return MHD_YES;
}

std::string AddressText(const sockaddr* address) {
  if (address == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  return text;
}

std::string PeerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info == nullptr ? std::string() : AddressText(info->client_addr);
}

}  // namespace

// Closes connections whose request's headers have not all arrived in time.
// The library only knows an idle timeout, which a client sending a header
// line now and then never meets. A thread of its own watches the deadlines;
// the library's threads tell it when a connection starts, when a request
// line and when the request's headers have arrived, when a request ended and
// when the connection closes (before its socket is closed, so the socket the
// watch shuts down is still the connection's own).
class HttpServer::Deadlines {
 public:
  using Clock = std::chrono::steady_clock;

  Deadlines(std::chrono::milliseconds limit, bool tls)
      : limit_(limit), tls_(tls), thread_([this] { Run(); }) {}
  ~Deadlines() { Stop(); }

  void Started(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) return;
    std::lock_guard lock(mutex_);
    const Entry& entry = entries_[connection] = Entry{Clock::now() + limit_, info->connect_fd};
    Wake(entry.due);
  }
  // A request line arrived. The first request's deadline runs from the
  // connection's start; a later one's from its request line.
  void RequestLine(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    if (entry.afterRequest) entry.due = Clock::now() + limit_;
    entry.requestLine = true;
    entry.awaiting = true;
    Wake(entry.due);
  }
  // The request's headers are all there; false when its deadline has
  // already ended the connection.
  bool HeadersArrived(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it == entries_.end()) return true;
    if (it->second.expired) return false;
    it->second.awaiting = false;
    return true;
  }
  // A request ended: the connection may wait for its next request line as
  // long as an idle connection may.
  void Completed(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(connection);
    if (it == entries_.end() || it->second.expired) return;
    it->second = Entry{Clock::now() + std::chrono::seconds(kIdleSeconds), it->second.fd};
    it->second.afterRequest = true;
  }
  void Closed(MHD_Connection* connection) {
    std::lock_guard lock(mutex_);
    entries_.erase(connection);
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Entry {
    Clock::time_point due;
    int fd = -1;
    bool awaiting = true;       // the headers (or the request line) are awaited
    bool requestLine = false;   // the request line has arrived
    bool afterRequest = false;  // a request on the connection has ended
    bool expired = false;       // closed by its deadline
  };

  // A deadline earlier than the one the watch sleeps towards wakes it.
  void Wake(Clock::time_point due) {
    if (sleepingIdle_ || due < sleepUntil_) changed_.notify_one();
  }

  void Run() {
    static const std::string kBody = "Zapytanie nie nadeszło w porę\n";
    static const std::string kTimeout =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
        std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> next;
      for (auto& [connection, entry] : entries_) {
        if (!entry.awaiting || entry.expired) continue;
        if (entry.due > now) {
          if (!next || entry.due < *next) next = entry.due;
          continue;
        }
        // The library reads the socket and writes nothing to it until the
        // headers are in: the answer goes out whole, then the socket is
        // shut, and the library, reading its end, closes the connection.
        entry.expired = true;
        if (entry.requestLine && !tls_)
          (void)send(entry.fd, kTimeout.data(), kTimeout.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(entry.fd, SHUT_RDWR);
      }
      sleepingIdle_ = !next;
      sleepUntil_ = next.value_or(Clock::time_point::max());
      if (next)
        changed_.wait_until(lock, *next);
      else
        changed_.wait(lock);
      sleepingIdle_ = false;
    }
  }

  const std::chrono::milliseconds limit_;
  const bool tls_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<MHD_Connection*, Entry> entries_;
  bool stop_ = false;
  bool sleepingIdle_ = false;
  Clock::time_point sleepUntil_ = Clock::time_point::max();
  std::thread thread_;
};

// The open connections of each peer address: a peer at its limit is not
// accepted (the trusted proxy aside), so that one peer cannot take every
// connection the server has.
class HttpServer::Peers {
 public:
  explicit Peers(ConnectionLimits limits) : limits_(std::move(limits)) {}
  bool MayConnect(const sockaddr* address) {
    const std::string peer = AddressText(address);
    if (!limits_.unlimitedPeer.empty() && peer == limits_.unlimitedPeer) return true;
    std::lock_guard lock(mutex_);
    const auto it = open_.find(peer);
    return it == open_.end() || it->second < limits_.perPeer;
  }
  void Opened(const std::string& peer) {
    std::lock_guard lock(mutex_);
    ++open_[peer];
  }
  void Closed(const std::string& peer) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(peer);
    if (it != open_.end() && --it->second == 0) open_.erase(it);
  }

 private:
  const ConnectionLimits limits_;
  std::mutex mutex_;
  std::map<std::string, unsigned> open_;
};

struct HttpServer::Call {
  std::string body;
  bool tooLarge = false;
  bool refused = false;              // answered before its body was read
  bool waiting = false;              // suspended while its `later` work runs
  std::optional<Response> finished;  // that work's answer
};

// Runs the answers' slow work (password hashes) off the server's threads.
class HttpServer::Workers {
 public:
  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            // Reached with an empty queue only when stopping, since the wait ends for no other
            // reason. Jobs still queued at Stop are therefore run first.
            if (jobs_.empty()) return;  // stopping, and nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
          }
          // Run without the lock, so the other worker can take a job and Add doesn't wait for a
          // slow one.
          job();
        }
      });
  }
  void Add(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }
  // Finishes every job taken, then ends the threads.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    // The joinable test lets Stop run twice: once from the server's Stop and again from the
    // destructor.
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  ~Workers() { Stop(); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

namespace {

MHD_Result Queue(HttpServer& server, MHD_Connection* connection, Response& response);

MHD_Result Answer(HttpServer& server, MHD_Connection* connection, const char* url,
                  const char* method, HttpServer::Call& call) {
  if (call.finished) return Queue(server, connection, *call.finished);
  // HEAD is answered as GET is; the library sends the headers only.
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  Request request;
  request.method = head ? MHD_HTTP_METHOD_GET : method;
  request.path = url;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &AddValue, &request.query);
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &AddHeader, &request.headers);
  request.cookies = ParseCookies(request.Header("cookie"));
  request.peer = PeerOf(connection);
  if (request.Header("content-type").starts_with("application/x-www-form-urlencoded"))
    request.form = ParseUrlEncoded(call.body);

  Response response;
  if (call.tooLarge) {
    response.status = 413;
    response.body = "Za duże zapytanie\n";
  } else {
    response = server.Handle()(request);
  }
  if (head) response.attach = nullptr;  // headers alone: no stream is opened
  if (response.later) {
    // The connection waits suspended, holding no thread, until the work is
    // done; then the library asks again and gets `finished`.
    call.waiting = true;
    MHD_suspend_connection(connection);
    server.Defer([connection, &call, work = std::move(response.later)] {
      call.finished = work();
      MHD_resume_connection(connection);
    });
    return MHD_YES;
  }
  return Queue(server, connection, response);
}

MHD_Result Queue(HttpServer& server, MHD_Connection* connection, Response& response) {
  MHD_Response* reply = nullptr;
  std::shared_ptr<SuspendedStream> stream;
  if (response.attach) {
    stream = std::make_shared<SuspendedStream>(connection);
    reply = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &ReadStream,
                                              new StreamHandle{stream}, &FreeStream);
  } else {
    reply = MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                            MHD_RESPMEM_MUST_COPY);
  }
  if (reply == nullptr) return MHD_NO;
  for (const auto& [name, value] : response.headers)
    MHD_add_response_header(reply, name.c_str(), value.c_str());
  if (server.Tls()) MHD_add_response_header(reply, "Strict-Transport-Security", kHsts);
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
  MHD_destroy_response(reply);
  if (stream && queued == MHD_YES) response.attach(stream);
  return queued;
}

}  // namespace

namespace {

struct HeaderCount {
  const char* name;
  int count = 0;
};

MHD_Result CountHeader(void* cls, MHD_ValueKind, const char* key, const char*) {
  auto* counted = static_cast<HeaderCount*>(cls);
  if (strcasecmp(key, counted->name) == 0) ++counted->count;
  return MHD_YES;
}

int CountOf(MHD_Connection* connection, const char* name) {
  HeaderCount counted{name};
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHeader, &counted);
  return counted.count;
}

// What a request's headers alone refuse: a request whose target or length
// two readers could take differently, a body longer than is taken.
std::optional<Response> RefuseHeaders(MHD_Connection* connection, const char* version) {
  std::optional<Response> refusal;
  const int hosts = CountOf(connection, MHD_HTTP_HEADER_HOST);
  const bool http11 = std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
  if (hosts > 1 || (hosts == 0 && http11)) {
    refusal.emplace();
    refusal->status = 400;
    refusal->body = hosts > 1 ? "Dwa nagłówki Host\n" : "Brak nagłówka Host\n";
  } else if (CountOf(connection, MHD_HTTP_HEADER_CONTENT_LENGTH) > 1) {
    refusal.emplace();
    refusal->status = 400;
    refusal->body = "Dwa nagłówki Content-Length\n";
  } else if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                              MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    std::uint64_t declared = 0;
    const char* end = length + std::strlen(length);
    const auto [stop, error] = std::from_chars(length, end, declared);
    if (error == std::errc::result_out_of_range || (error == std::errc() && declared > kMaxBody)) {
      refusal.emplace();
      refusal->status = 413;
      refusal->body = "Za duże zapytanie\n";
    }
  }
  if (refusal) {
    refusal->Set("Content-Type", "text/plain; charset=utf-8");
    refusal->Set("Connection", "close");
  }
  return refusal;
}

MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* uploadData, size_t* uploadSize,
                     void** callState) {
  auto* server = static_cast<HttpServer*>(self);
  if (*callState == nullptr) {
    // The headers are in: too late for them, or refused by them alone.
    if (!server->HeaderDeadlines().HeadersArrived(connection)) return MHD_NO;
    auto* call = new HttpServer::Call;
    *callState = call;
    if (std::optional<Response> refusal = RefuseHeaders(connection, version)) {
      call->refused = true;
      return Queue(*server, connection, *refusal);
    }
    return MHD_YES;
  }
  HttpServer::Call& call = *static_cast<HttpServer::Call*>(*callState);
  if (call.refused) {  // answered already; whatever body still comes is dropped
    *uploadSize = 0;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    if (call.body.size() + *uploadSize > kMaxBody)
      call.tooLarge = true;
    else
      call.body.append(uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  return Answer(*server, connection, url, method, call);
}

void OnCompleted(void* self, MHD_Connection* connection, void** callState,
                 MHD_RequestTerminationCode) {
  delete static_cast<HttpServer::Call*>(*callState);
  *callState = nullptr;
  static_cast<HttpServer*>(self)->HeaderDeadlines().Completed(connection);
}

void* OnRequestLine(void* self, const char*, MHD_Connection* connection) {
  static_cast<HttpServer*>(self)->HeaderDeadlines().RequestLine(connection);
  return nullptr;  // the request's own state is made once its headers are in
}

MHD_Result OnAccept(void* self, const sockaddr* address, socklen_t) {
  return static_cast<HttpServer*>(self)->OpenPeers().MayConnect(address) ? MHD_YES : MHD_NO;
}

// While a connection is open its peer address is counted and its request's
// headers are watched for their deadline.
void OnConnection(void* self, MHD_Connection* connection, void** socketState,
                  MHD_ConnectionNotificationCode code) {
  auto& server = *static_cast<HttpServer*>(self);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* peer = new std::string(PeerOf(connection));
    server.OpenPeers().Opened(*peer);
    *socketState = peer;
    server.HeaderDeadlines().Started(connection);
    return;
  }
  server.HeaderDeadlines().Closed(connection);
  if (*socketState != nullptr) {
    auto* peer = static_cast<std::string*>(*socketState);
    server.OpenPeers().Closed(*peer);
    delete peer;
    *socketState = nullptr;
  }
}

void LogError(void*, const char* format, va_list args) {
  // A page closed while its event stream waited is found out at the next
  // push: nothing to report.
  if (std::strstr(format, "Failed to send") != nullptr) return;
  std::fputs("kelvo-web: ", stderr);
  std::vfprintf(stderr, format, args);
}

}  // namespace

HttpServer::HttpServer(const ListenAddress& address, Handler handler, const std::string& tlsCert,
                       const std::string& tlsKey, unsigned threads,
                       std::chrono::milliseconds headerDeadline, ConnectionLimits limits)
    : handler_(std::move(handler)),
      tlsCert_(tlsCert),
      tlsKey_(tlsKey),
      workers_(std::make_unique<Workers>(2)),
      deadlines_(std::make_unique<Deadlines>(headerDeadline, !tlsCert.empty())),
      peers_(std::make_unique<Peers>(limits)) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                   MHD_USE_ERROR_LOG;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(address.port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(address.port));
    length = sizeof *v6;
    flags |= MHD_USE_IPv6;
  } else {
    throw ServerError("listen address \"" + address.host + "\" is no IP address");
  }
  (void)length;
  if (!tlsCert_.empty()) flags |= MHD_USE_TLS;
  std::vector<MHD_OptionItem> options{
      {MHD_OPTION_SOCK_ADDR, 0, &storage},
      {MHD_OPTION_THREAD_POOL_SIZE, threads, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, limits.total, nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&OnCompleted), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&OnConnection), this},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&OnRequestLine), this},
  };
  if (!tlsCert_.empty()) {
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tlsCert_.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tlsKey_.data()});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(address.port), &OnAccept, this,
                             &OnRequest, this, MHD_OPTION_EXTERNAL_LOGGER, &LogError, nullptr,
                             MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr)
    throw ServerError("cannot listen at " + address.host + ":" + std::to_string(address.port));
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : address.port;
}

HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::Defer(std::function<void()> job) {
  workers_->Add(std::move(job));
}

void HttpServer::Stop() {
  // Deferred work resumes its connections: it ends before the daemon.
  if (workers_) workers_->Stop();
  if (daemon_ != nullptr) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  // The daemon's connections are closed: nothing is watched any more.
  if (deadlines_) deadlines_->Stop();
}

}  // namespace kelvo::web
