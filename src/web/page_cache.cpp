/*
 * Hands out pages by key and generation and bounds the bytes they take. A request that finds no
 * entry leaves one holding a shared future, unlocks, makes the page and comes back to book its
 * size; requests arriving meanwhile wait on that future. The mutex guards the map, the recency
 * list and the byte total, which change together, and it is free while `make` runs.
 */
#include "web/page_cache.h"

#include <iterator>

namespace kelvo::web {

void PageCache::Drop(std::unordered_map<std::string, Entry>::iterator it) {
  // An entry still being made has 0 bytes here, so dropping it leaves the total right.
  bytes_ -= it->second.bytes;
  used_.erase(it->second.used);
  entries_.erase(it);
}

PageCache::Value PageCache::Get(const std::string& key, std::uint64_t generation,
                                const std::function<Parts()>& make) {
  std::unique_lock lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    Entry& entry = it->second;
    if (entry.generation == generation) {
      used_.splice(used_.begin(), used_, entry.used);
      const std::shared_future<Value> value = entry.value;
      lock.unlock();
      return value.get();  // waits while it is being made
    }
    if (entry.generation > generation) {
      lock.unlock();
      return std::make_shared<const Parts>(make());
    }
    Drop(it);
  }
  std::promise<Value> promise;
  const std::uint64_t serial = ++serials_;
  Entry fresh;
  fresh.generation = generation;
  fresh.serial = serial;
  fresh.value = promise.get_future().share();
  used_.push_front(key);
  fresh.used = used_.begin();
  entries_.emplace(key, std::move(fresh));
  lock.unlock();

  // While the lock was off, a newer generation may have replaced this entry; the serial tells them
  // apart, so the newer one is left alone.
  const auto mine = [&] {
    const auto it = entries_.find(key);
    return it != entries_.end() && it->second.serial == serial ? it : entries_.end();
  };
  Value value;
  try {
    value = std::make_shared<const Parts>(make());
  } catch (...) {
    promise.set_exception(std::current_exception());
    lock.lock();
    if (const auto it = mine(); it != entries_.end()) Drop(it);
    throw;
  }
  promise.set_value(value);
  std::size_t bytes = key.size() + sizeof(Entry);
  for (const std::string& part : *value) bytes += part.size();
  lock.lock();
  if (const auto it = mine(); it != entries_.end()) {
    it->second.ready = true;
    it->second.bytes = bytes;
    bytes_ += bytes;
    // The least recently used pages go (never one still being made, nor
    // this one), until the rest fit.
    auto old = used_.end();
    while (bytes_ > maxBytes_ && old != used_.begin()) {
      --old;
      const auto victim = entries_.find(*old);
      if (victim->second.serial == serial || !victim->second.ready) continue;
      // Dropping erases the list node, so its successor is taken first and the walk goes on from
      // there.
      const auto next = std::next(old);
      Drop(victim);
      old = next;
    }
  }
  return value;
}

std::size_t PageCache::Bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t PageCache::Pages() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kelvo::web
