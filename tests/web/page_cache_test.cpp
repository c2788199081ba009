// The kept panel pages: one making per key and generation however many ask
// at once, nothing kept from a failed making, the bytes bounded with the
// least recently used pages going first.

#include "web/page_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kelvo::web {
namespace {

PageCache::Parts Page(const std::string& text, std::size_t size = 0) {
  return {text, std::string(size, 'x')};
}

TEST(PageCache, KeptPerKeyAndGenerationAndNeverOlder) {
  PageCache cache(1 << 20);
  int made = 0;
  const auto get = [&](const std::string& key, std::uint64_t generation) {
    return cache
        .Get(key, generation,
             [&] {
               ++made;
               return Page(key + "@" + std::to_string(generation));
             })
        ->front();
  };
  EXPECT_EQ(get("1 office", 5), "1 office@5");
  EXPECT_EQ(get("1 office", 5), "1 office@5");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(get("1 viewer", 5), "1 viewer@5") << "another key: its own page";
  EXPECT_EQ(made, 2);
  EXPECT_EQ(get("1 office", 6), "1 office@6") << "the archive moved: made again";
  EXPECT_EQ(made, 3);
  // A request that read the generation before it moved gets a page of its
  // own; the newer one stays kept.
  EXPECT_EQ(get("1 office", 5), "1 office@5");
  EXPECT_EQ(get("1 office", 6), "1 office@6");
  EXPECT_EQ(made, 4);
  EXPECT_EQ(cache.Pages(), 2u);
}

TEST(PageCache, KeepsAtMostItsBytesDroppingTheLeastRecentlyUsed) {
  PageCache probe(1 << 20);
  probe.Get("a", 1, [] { return Page("a", 900); });
  const std::size_t one = probe.Bytes();  // a page's bytes and its entry's
  PageCache cache(3 * one + one / 2);     // three fit
  int made = 0;
  const auto get = [&](const std::string& key) {
    cache.Get(key, 1, [&] {
      ++made;
      return Page(key, 900);
    });
  };
  get("a");
  get("b");
  get("a");  // a used after b
  get("c");  // over the bound with four: b goes
  get("d");
  EXPECT_EQ(cache.Bytes(), 3 * one);
  EXPECT_EQ(made, 4);
  get("a");
  EXPECT_EQ(made, 4) << "a, used last but two, stays";
  get("b");
  EXPECT_EQ(made, 5) << "b, used least recently, went";
  // A page larger than the whole bound is given out and kept alone.
  cache.Get("huge", 1, [&] { return Page("huge", 4 * one); });
  EXPECT_EQ(cache.Pages(), 1u);
}

TEST(PageCache, OneMakingForRequestsAtOnceAndNothingKeptOfAFailure) {
  PageCache cache(1 << 20);
  std::atomic<int> made{0};
  const auto ask = [&](bool fail, std::vector<std::string>& answers) {
    std::vector<std::thread> threads;
    std::mutex m;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        std::string answer;
        try {
          answer = cache
                       .Get("7 office", 1,
                            [&] {
                              ++made;
                              std::this_thread::sleep_for(std::chrono::milliseconds(200));
                              if (fail) throw std::runtime_error("the archive went away");
                              return Page("page");
                            })
                       ->front();
        } catch (const std::runtime_error& e) {
          answer = e.what();
        }
        std::lock_guard lock(m);
        answers.push_back(answer);
      });
    for (std::thread& t : threads) t.join();
  };
  std::vector<std::string> failed, fine;
  ask(true, failed);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(failed, std::vector<std::string>(8, "the archive went away"));
  EXPECT_EQ(cache.Pages(), 0u);
  ask(false, fine);
  EXPECT_EQ(made, 2) << "made again after the failure, once";
  EXPECT_EQ(fine, std::vector<std::string>(8, "page"));
}

}  // namespace
}  // namespace kelvo::web
