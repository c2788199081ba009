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

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "web/http_server.h"

namespace kelvo::web {
namespace {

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
  void Send(const std::string& text) {
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads until `until` has arrived, the peer closed, or 10 s passed.
  std::string ReadUntil(const std::string& until) {
    for (int i = 0; i < 200 && received_.find(until) == std::string::npos; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

TEST(HttpServerTest, ManyOpenStreamsHoldNoThreadAndEachGetsItsPushes) {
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
  for (auto& c : clients) seen.push_back(c->ReadUntil("\n\n"));
  int got = 0;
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
            released.wait(lock, [&] { return release; });
            Response done;
            done.body = "slow done";
            return done;
          };
        return r;
      },
      {}, {}, 2);
  std::vector<std::unique_ptr<Socket>> slow;
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<Socket>(server.Port()));
    slow.back()->Send("GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  Socket plain(server.Port());
  plain.Send("GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(plain.ReadUntil("plain").find("plain"), std::string::npos);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  for (auto& s : slow) EXPECT_NE(s->ReadUntil("slow done").find("slow done"), std::string::npos);
}

}  // namespace
}  // namespace kelvo::web
