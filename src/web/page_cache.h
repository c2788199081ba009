#pragma once
// Pages kept until the archive changes: each kept under a key (what the page
// shows depends on: the panel, the viewer's role, the query) with the
// archive's generation it was made at, and given out only while the archive
// is still at that generation. At most a given number of bytes are kept; the
// pages used least recently go first. Requests that ask at the same time for
// a page not kept wait for one making of it.

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvo::web {

class PageCache {
 public:
  using Parts = std::vector<std::string>;
  using Value = std::shared_ptr<const Parts>;

  explicit PageCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // The parts kept under `key` made at `generation`, else the parts `make`
  // gives, kept for later requests at that generation. A page kept for an
  // older generation is dropped; one for a newer generation (this request
  // read the generation before another saw the archive move) is left, and
  // this request's page is made for it alone. Throws what `make` throws, to
  // every request that waited for that making; nothing is kept then.
  Value Get(const std::string& key, std::uint64_t generation, const std::function<Parts()>& make);

  std::size_t Bytes();
  std::size_t Pages();

 private:
  struct Entry {
    std::uint64_t generation = 0;
    std::uint64_t serial = 0;  // which making it is
    std::shared_future<Value> value;
    bool ready = false;
    std::size_t bytes = 0;
    std::list<std::string>::iterator used;  // its place in used_
  };
  void Drop(std::unordered_map<std::string, Entry>::iterator it);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> used_;  // the keys, the most recently used first
  std::size_t bytes_ = 0;
  std::size_t maxBytes_;
  std::uint64_t serials_ = 0;
};

}  // namespace kelvo::web
