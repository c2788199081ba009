#pragma once
// A request and its answer as the web's pages see them, apart from the
// HTTP library (http_server.h carries them over the wire), so that the
// router, the authorization and the pages can be driven in a test without
// sockets.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::web {

struct Request {
  std::string method = "GET";
  std::string path = "/";
  std::multimap<std::string, std::string> query;  // decoded
  std::multimap<std::string, std::string> form;   // decoded POST form fields
  std::map<std::string, std::string> headers;     // names in lower case
  std::map<std::string, std::string> cookies;
  std::string peer;  // the connecting address

  std::string Query(const std::string& key) const {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  }
  std::vector<std::string> QueryAll(const std::string& key) const {
    std::vector<std::string> out;
    for (auto [it, end] = query.equal_range(key); it != end; ++it) out.push_back(it->second);
    return out;
  }
  std::string Form(const std::string& key) const {
    const auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
  }
  std::string Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A stream of Server-Sent Events kept open after the answer's headers: the
// server sends what is pushed, and ends it when closed.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Queues text (whole "event: ...\ndata: ...\n\n" blocks); false once closed.
  virtual bool Push(std::string_view text) = 0;
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // An event stream instead of a body: the server calls `attach` with the
  // stream once the headers are sent.
  std::function<void(std::shared_ptr<EventStream>)> attach;
  // Slow work (a password's hash) that gives the real answer: the server
  // runs it off its own threads while the connection waits suspended.
  std::function<Response()> later;

  void Set(std::string name, std::string value) {
    for (auto& [n, v] : headers)
      if (n == name) {
        v = std::move(value);
        return;
      }
    headers.emplace_back(std::move(name), std::move(value));
  }
  std::string Get(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return {};
  }
};

// Splits "a=1&b=x%20y" into decoded pairs ('+' is a space).
std::multimap<std::string, std::string> ParseUrlEncoded(std::string_view text);
std::string UrlDecode(std::string_view text);
std::string UrlEncode(std::string_view text);
// The cookies of a Cookie header.
std::map<std::string, std::string> ParseCookies(std::string_view header);

}  // namespace kelvo::web
