// The HTTP server over real loopback sockets: requests and forms reach the
// handler, answers carry their headers, and open event streams wait as
// suspended connections, so that far more of them than the server has
// threads stay open while ordinary requests are still answered.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/run_captured.h"
#include "support/test_files.h"
#include "web/http_server.h"

namespace kelvo::web {
namespace {

// Runs HttpServer on a loopback port, sends it hand-written request bytes and checks the raw
// answer text. Each server is given port 0, so the system picks a free one and Port() tells which.
// The handler is a lambda or RouterLike and runs on the server's side, so what it shares with the
// test body is guarded by a mutex. Socket collects all it receives in one growing string, so its
// read methods return everything since the connection began, not just the latest answer.
class Socket {
 public:
  explicit Socket(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Socket() { close(fd_); }
  bool Connected() const { return connected_; }
  // ASSERT_TRUE returns from Send alone: a failed send marks the test as failed, but the test body
  // carries on.
  void Send(const std::string& text) { ASSERT_TRUE(TrySend(text)); }
  // False once the server has closed the connection.
  bool TrySend(const std::string& text) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program. A partial send counts as failure too.
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Reads until `until` has arrived, the peer closed, or 10 s passed.
  std::string ReadUntil(const std::string& until) {
    // 200 rounds of at most 50 ms make the 10 s. A round ends as soon as data arrives, so a peer
    // that sends many small pieces uses the rounds up sooner.
    for (int i = 0; i < 200 && received_.find(until) == std::string::npos && !closed_; ++i)
      ReadSome(50);
    return received_;
  }
  // Reads what has arrived within `ms`; notes whether the peer closed.
  void ReadSome(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout leaves closed_ as it was: silence is not a close.
    if (poll(&p, 1, ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    // 0 is an orderly close and -1 an error such as a reset; both mean that nothing more will
    // come.
    if (n <= 0)
      closed_ = true;
    else
      received_.append(buffer, static_cast<std::size_t>(n));
  }
  // Reads until the peer closed (at most 10 s).
  std::string ReadToEnd() {
    for (int i = 0; i < 200 && !closed_; ++i) ReadSome(50);
    return received_;
  }
  bool Closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// Answers as the web's router does: GET of /page and /stream, POST of /page
// (its body echoed), 405 for any other method.
Response RouterLike(const Request& request) {
  Response r;
  r.Set("Content-Type", "text/plain");
  if (request.method == "GET" && request.path == "/stream") {
    r.Set("Content-Type", "text/event-stream");
    // Setting attach is what makes the answer an event stream. The stream handed over is dropped
    // here; a test that needs to push to it puts its own attach in place.
    r.attach = [](std::shared_ptr<EventStream>) {};
  } else if (request.method == "GET" && request.path == "/page") {
    r.Set("X-Page", "yes");
    r.body = "page body";
  } else if (request.method == "POST" && request.path == "/page") {
    r.body = "posted " + request.Form("a");
  } else {
    r.status = 405;
    r.body = "Niedozwolona metoda\n";
  }
  return r;
}

// The answer's header lines without the Date line, and what follows them.
std::pair<std::string, std::string> SplitAnswer(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {answer, {}};
  std::string head;
  std::size_t at = 0;
  // The last header's line break is the start of the blank line, so the loop takes that header and
  // stops. With "A: 1\r\n\r\n" end is 4, eol is 4 and at becomes 6.
  while (at < end) {
    const std::size_t eol = answer.find("\r\n", at);
    const std::string line = answer.substr(at, eol - at);
    // Two answers being compared may be made in different seconds, so their Date lines may differ.
    if (!line.starts_with("Date:")) head += line + "\n";
    at = eol + 2;
  }
  return {head, answer.substr(end + 4)};
}

TEST(HttpServerTest, ManyOpenStreamsHoldNoThreadAndEachGetsItsPushes) {
  // Declared before the server and so destroyed after it, since the handler and the attach
  // callbacks hold references to both.
  std::mutex mutex;
  std::vector<std::shared_ptr<EventStream>> streams;
  HttpServer server(
      {"127.0.0.1", 0},
      [&](const Request& request) {
        Response r;
        if (request.path == "/stream") {
          r.Set("Content-Type", "text/event-stream");
          r.attach = [&](std::shared_ptr<EventStream> s) {
            std::lock_guard lock(mutex);
            streams.push_back(std::move(s));
          };
          return r;
        }
        r.Set("Content-Type", "text/plain");
        // Puts what the server parsed into one header: "%20" and "+" must both come out as a space
        // and "%21" as "!". cookies.at throws when the cookie is absent, so a request that gets
        // this far must send c.
        r.Set("X-Echo", request.method + " " + request.path + " " + request.Query("q") + " " +
                            request.Form("field") + " " + request.cookies.at("c"));
        r.body = "ok";
        return r;
      },
      {}, {}, 2);
  ASSERT_GT(server.Port(), 0);

  // 60 open streams on a server of 2 threads.
  constexpr int kStreams = 60;
  std::vector<std::unique_ptr<Socket>> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<Socket>(server.Port()));
    ASSERT_TRUE(clients.back()->Connected());
    clients.back()->Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (auto& c : clients) EXPECT_NE(c->ReadUntil("\r\n\r\n").find("200 OK"), std::string::npos);

  // An ordinary request is still answered, its query, form and cookie read.
  Socket plain(server.Port());
  // Content-Length 13 covers the whole of "field=x+y%21&", its trailing "&" included.
  plain.Send(
      "POST /form?q=a%20b HTTP/1.1\r\nHost: x\r\nCookie: c=1; d=2\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nContent-Length: 13\r\nConnection: close\r\n\r\n"
      "field=x+y%21&");
  const std::string answer = plain.ReadUntil("ok");
  EXPECT_NE(answer.find("X-Echo: POST /form a b x y! 1"), std::string::npos) << answer;

  // Every stream gets what is pushed to it, and ends when closed.
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(streams.size(), static_cast<std::size_t>(kStreams));
    for (std::size_t i = 0; i < streams.size(); ++i)
      EXPECT_TRUE(streams[i]->Push("data: " + std::to_string(i) + "\n\n"));
  }
  std::vector<std::string> seen;
  // The headers end in "\r\n\r\n", which does not contain "\n\n", so this waits for the end of the
  // pushed event and not for the end of the headers.
  for (auto& c : clients) seen.push_back(c->ReadUntil("\n\n"));
  int got = 0;
  // Compares every client with every number, since the order in which streams were attached need
  // not be that of the clients. The newlines in the pattern keep "data: 1" from matching "data:
  // 11".
  for (const std::string& s : seen)
    for (int i = 0; i < kStreams; ++i)
      if (s.find("data: " + std::to_string(i) + "\n\n") != std::string::npos) ++got;
  EXPECT_EQ(got, kStreams) << "each stream its own push, once";
  {
    std::lock_guard lock(mutex);
    for (auto& s : streams) s->Close();
  }
  // A closed stream ends its chunked answer.
  EXPECT_NE(clients.front()->ReadUntil("0\r\n\r\n").find("0\r\n\r\n"), std::string::npos);
  server.Stop();
}

TEST(HttpServerTest, SlowWorkWaitsOffTheServersThreads) {
  // Answers whose work waits until released (as password hashes take their
  // time): more of them than the server has threads, and a plain request is
  // still answered meanwhile.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  HttpServer server(
      {"127.0.0.1", 0},
      [&](const Request& request) {
        Response r;
        r.body = "plain";
        if (request.path == "/slow")
          r.later = [&] {
            std::unique_lock lock(mutex);
            // The predicate lets work that starts only after notify_all see release already set
            // and go straight on.
            released.wait(lock, [&] { return release; });
            Response done;
            done.body = "slow done";
            return done;
          };
        return r;
      },
      {}, {}, 2);
  std::vector<std::unique_ptr<Socket>> slow;
  // Six waiting answers against two threads: if the waits held the server's threads, the plain
  // request below would get no answer before the release, and its read would give up after 10 s.
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Socket>(server.Port()));
    slow.back()->Send("GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  Socket plain(server.Port());
  plain.Send("GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(plain.ReadUntil("plain").find("plain"), std::string::npos);
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so that no waiter can miss the notification between testing release and
    // going to sleep.
    release = true;
  }
  released.notify_all();
  for (auto& s : slow) EXPECT_NE(s->ReadUntil("slow done").find("slow done"), std::string::npos);
}

TEST(HttpServerTest, HeadIsAnsweredWhereverGetIs) {
  HttpServer server({"127.0.0.1", 0}, &RouterLike, {}, {}, 2);
  // RouterLike has no HEAD branch and would answer 405, so a HEAD of /page matching its GET shows
  // that the server puts it to the handler as a GET and leaves out the body. /nowhere compares the
  // 405 answers in the same way.
  for (const std::string path : {"/page", "/nowhere"}) {
    Socket get(server.Port()), head(server.Port());
    // "Connection: close" lets ReadToEnd finish as soon as the answer is complete instead of
    // waiting out its 10 s.
    get.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    head.Send("HEAD " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto [getHead, getBody] = SplitAnswer(get.ReadToEnd());
    const auto [headHead, headBody] = SplitAnswer(head.ReadToEnd());
    EXPECT_EQ(headHead, getHead) << path << ": the same status and headers";
    EXPECT_EQ(headBody, "") << path << ": no body";
    EXPECT_TRUE(head.Closed()) << path;
    if (path == "/page") {
      EXPECT_TRUE(getHead.starts_with("HTTP/1.1 200 ")) << getHead;
      EXPECT_EQ(getBody, "page body");
    }
  }
  // An event stream's HEAD gets its headers and ends: no stream is opened.
  Socket stream(server.Port());
  stream.Send("HEAD /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string answer = stream.ReadToEnd();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_NE(answer.find("text/event-stream"), std::string::npos) << answer;
  EXPECT_TRUE(stream.Closed());
}

TEST(HttpServerTest, RefusesRequestsWhoseHostOrLengthIsMissingOrTwofold) {
  HttpServer server({"127.0.0.1", 0}, &RouterLike, {}, {}, 2);
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  // Ends without the blank line, so that each case can add its own Content-Length lines before
  // closing the headers.
  const std::string post =
      "POST /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n";
  const Case cases[] = {
      {"no Host in HTTP/1.1", "GET /page HTTP/1.1\r\nConnection: close\r\n\r\n", "400"},
      {"two Host lines", "GET /page HTTP/1.1\r\nHost: x\r\nHost: y\r\nConnection: close\r\n\r\n",
       "400"},
      {"HTTP/1.0 needs no Host", "GET /page HTTP/1.0\r\n\r\n", "200"},
      {"one Content-Length", post + "Content-Length: 3\r\n\r\na=1", "200"},
      {"two equal Content-Length", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\na=1",
       "400"},
      {"two Content-Length", post + "Content-Length: 3\r\nContent-Length: 13\r\n\r\na=1", "400"},
  };
  for (const Case& c : cases) {
    Socket client(server.Port());
    client.Send(c.request);
    const std::string answer = client.ReadToEnd();
    // Cuts the status out of the first line: "HTTP/1.1 400" is 12 characters, and from the ninth
    // on "400" remains.
    EXPECT_EQ(answer.substr(0, 12).substr(9), c.status) << c.what << "\n" << answer;
    if (std::string(c.status) == "200" && c.request.starts_with("POST")) {
      EXPECT_NE(answer.find("posted 1"), std::string::npos) << c.what;
    }
  }
}

TEST(HttpServerTest, ADeclaredBodyTooLargeIsRefusedBeforeItIsSent) {
  HttpServer server({"127.0.0.1", 0}, &RouterLike, {}, {}, 2);
  // The second round asks for leave to send the body. The server must go straight to 413, as a
  // "100 Continue" would invite the 10 MiB it is about to refuse.
  for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
    Socket client(server.Port());
    client.Send(
        "POST /page HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded"
        "\r\nContent-Length: 10485760\r\n" +
        expect + "\r\n");
    // Not a byte of the body is sent: the answer comes anyway.
    const std::string answer = client.ReadUntil("\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << expect << answer;
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
  }
}

TEST(HttpServerTest, HeadersThatTrickleInAreCutOffAtTheDeadline) {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::vector<std::shared_ptr<EventStream>> streams;
  HttpServer server(
      {"127.0.0.1", 0},
      [&](const Request& request) {
        // Keeps RouterLike's answers and swaps attach only where one is set, so that the stream
        // stays within the test's reach.
        Response r = RouterLike(request);
        if (r.attach)
          r.attach = [&](std::shared_ptr<EventStream> s) {
            std::lock_guard lock(mutex);
            streams.push_back(std::move(s));
          };
        return r;
      },
      {}, {}, 2, std::chrono::milliseconds(1000));
  // Ten clients send one header line every 200 ms and never end their headers.
  std::vector<std::unique_ptr<Socket>> slow;
  // No blank line follows, so these headers stay unfinished. The lines added later keep each
  // connection active, so a timeout on silence alone would not close it.
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<Socket>(server.Port()));
    slow.back()->Send("GET /page HTTP/1.1\r\nHost: x\r\n");
  }
  // A keep-alive connection whose requests each come quickly, but the second
  // one after the deadline has passed since the connection began.
  Socket keepAlive(server.Port());
  keepAlive.Send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(keepAlive.ReadUntil("page body").find("page body"), std::string::npos);
  // An event stream, its headers in at once, stays open past the deadline.
  Socket stream(server.Port());
  stream.Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(stream.ReadUntil("\r\n\r\n").find("200 OK"), std::string::npos);
  const Clock::time_point start = Clock::now();
  // -1 marks a client still open; any measured time is 0 or more.
  std::vector<double> closedAfter(slow.size(), -1);
  while (Clock::now() - start < std::chrono::seconds(8)) {
    bool open = false;
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (closedAfter[i] >= 0) continue;
      // TrySend, because the server may close the connection at any moment here and a failed send
      // is no error.
      slow[i]->TrySend("X-Slow: 1\r\n");
      // Up to 20 ms for each of ten clients gives the 200 ms between two lines of the same client.
      slow[i]->ReadSome(20);
      if (slow[i]->Closed())
        closedAfter[i] = std::chrono::duration<double>(Clock::now() - start).count();
      else
        open = true;
    }
    if (!open) break;
  }
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_GE(closedAfter[i], 0) << "client " << i << " still open";
    // The deadline given to the server is 1 s; the wide margin allows for a slow machine.
    EXPECT_LT(closedAfter[i], 4) << "client " << i;
    // Once a socket is closed, ReadUntil reads no more and returns what was gathered, so this
    // looks at the answer sent before the close.
    EXPECT_TRUE(slow[i]->ReadUntil("").starts_with("HTTP/1.1 408 ")) << slow[i]->ReadUntil("");
  }
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams.front()->Push("data: still here\n\n"));
  }
  EXPECT_NE(stream.ReadUntil("still here").find("still here"), std::string::npos);
  EXPECT_FALSE(stream.Closed());
  streams.front()->Close();
  keepAlive.Send("GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string both = keepAlive.ReadToEnd();
  // The text still holds the first answer, so the search starts again one past the first "page
  // body" to find the second.
  EXPECT_NE(both.find("page body", both.find("page body") + 1), std::string::npos) << both;
}

TEST(HttpServerTest, TlsOnlyFromVersion1_2WithForwardSecretAeadCiphers) {
  test::TempDir dir;
  const std::string cert = (dir.Path() / "cert.pem").string(),
                    key = (dir.Path() / "key.pem").string();
  // Makes a self-signed certificate for this run. The key is RSA because the ECDHE-RSA suites
  // below need one, and -nodes leaves it without a passphrase. ASSERT, since nothing after it
  // works without the two files.
  ASSERT_EQ(
      test::RunCaptured({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                         "-keyout", key, "-out", cert, "-subj", "/CN=localhost", "-days", "2"},
                        dir.Path())
          .status,
      0);
  HttpServer server({"127.0.0.1", 0}, &RouterLike, test::ReadBytes(cert), test::ReadBytes(key), 2);
  const std::string request = (dir.Path() / "request").string();
  test::WriteBytes(request, "GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  struct Case {
    std::string options;
    bool accepted;
  };
  // "@SECLEVEL=0" lowers the client's own OpenSSL limits so that it really offers the old
  // versions, and the refusal is the server's. The two refused TLS 1.2 suites with ECDHE have
  // forward secrecy but no AEAD cipher.
  const Case cases[] = {
      {"-tls1 -cipher ECDHE-RSA-AES256-SHA:@SECLEVEL=0", false},
      {"-tls1 -cipher DEFAULT:@SECLEVEL=0", false},
      {"-tls1_1 -cipher ECDHE-RSA-AES256-SHA:@SECLEVEL=0", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", false},
      {"-tls1_2 -cipher AES128-GCM-SHA256", false},  // no forward secrecy
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"-tls1_3", true},
  };
  for (const Case& c : cases) {
    // The shell is there for the input redirection and to split the options into words; exec makes
    // the exit status that of openssl. With -ign_eof the client keeps reading after the request
    // file ends, until the server closes.
    const test::Captured run = test::RunCaptured(
        {"/bin/sh", "-c",
         "exec /usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string(server.Port()) +
             " -servername localhost -ign_eof " + c.options + " < " + request},
        dir.Path());
    const bool answered = run.out.find("HTTP/1.1 200 ") != std::string::npos;
    EXPECT_EQ(answered, c.accepted) << c.options << "\n" << run.out << run.err;
    EXPECT_EQ(run.status == 0, c.accepted) << c.options << ": the handshake";
    if (c.accepted) {
      // 63072000 seconds are 730 days.
      EXPECT_NE(run.out.find("Strict-Transport-Security: max-age=63072000"), std::string::npos)
          << c.options << "\n"
          << run.out;
    }
  }
  // Plain HTTP sends no such header: it would bind nobody.
  HttpServer plain({"127.0.0.1", 0}, &RouterLike, {}, {}, 2);
  Socket client(plain.Port());
  client.Send("GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.ReadToEnd().find("Strict-Transport-Security"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::web
