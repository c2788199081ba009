// Pushing: every reading another archive lacks copied into it, in batches.

#include "archive/archive_impl.h"

#include <algorithm>
#include <future>
#include <set>
#include <utility>

namespace kelvo::archive {

// Batches as import's: a panel's history end is read once per batch. The
// first batches are small, so that a push that fails early has kept what
// came before it.
PushProgress Archive::PushTo(Archive& target,
                             const std::function<void(const PushProgress&)>& afterEach) {
  constexpr std::size_t kLargestBatch = 1000;
  PushProgress progress;
  std::set<std::pair<std::string, int>> present;
  Watched(*target.impl_, Deadline::Lookup, [&] {
    target.impl_->ForEachRow(sql::push::kPresent, [&](soci::row& r) {
      present.emplace(Impl::Text(r, 0), static_cast<int>(Impl::Int(r, 1)));
    });
    return 0;
  });
  // Panel by panel, each panel's readings in the order they were received:
  // a batch then continues few histories, each end read once. The panels
  // by name and the readings of none by SHA-256, as import stores them:
  // every writer takes their locks in one order.
  std::vector<ReadingInfo> readings = Readings();
  std::stable_sort(readings.begin(), readings.end(),
                   [](const ReadingInfo& a, const ReadingInfo& b) {
                     if (a.panel != b.panel) return a.panel < b.panel;
                     return !a.panel && a.sha256 < b.sha256;
                   });
  // The next batch's readings, from `from` on, read from this archive
  // while the target stores the batch before (nothing else uses this
  // archive meanwhile).
  struct Gathered {
    std::vector<Capture> captures;
    std::vector<std::string> digests;
    PushProgress skipped;  // the target has them, or they are damaged here
    std::size_t next = 0;
  };
  const auto gather = [this, &readings, &present](std::size_t from, std::size_t size) {
    Gathered g;
    std::size_t i = from;
    for (; i < readings.size() && g.captures.size() < size; ++i) {
      const ReadingInfo& info = readings[i];
      if (present.count({info.sha256, info.model}) > 0) {
        ++g.skipped.present;
        continue;
      }
      Capture capture;
      try {
        capture.raw = *Raw(info.id);
      } catch (const DamagedReading& error) {
        // A damaged reading stays behind, said; the others go on.
        g.skipped.refusals.push_back(std::string(error.what()) + "; not copied");
        continue;
      }
      capture.model = ModelOfNumber(info.model);
      capture.receivedUtc = info.receivedUtc;
      capture.device = info.device;
      capture.programVersion = info.programVersion;
      capture.panel = info.panel;
      g.captures.push_back(std::move(capture));
      g.digests.push_back(info.sha256);  // Raw checked the bytes against it
    }
    g.next = i;
    return g;
  };
  std::size_t done = 0;
  std::future<Gathered> next = std::async(std::launch::async, gather, 0, std::size_t{1});
  while (true) {
    Gathered g = next.get();
    progress.present += g.skipped.present;
    progress.refusals.insert(progress.refusals.end(), g.skipped.refusals.begin(),
                             g.skipped.refusals.end());
    const bool last = g.next >= readings.size();
    const std::size_t following = std::min(kLargestBatch, done + g.captures.size());
    if (!last) next = std::async(std::launch::async, gather, g.next, following);
    if (!g.captures.empty()) {
      PushProgress batch;  // what the batch did
      target.StoreBatch(
          g.captures,
          [&](std::size_t, const StoreResult& result) {
            if (result.isNew)
              ++batch.copied;
            else
              ++batch.present;
            if (!result.refusal.empty()) batch.refusals.push_back(result.refusal);
          },
          [&] { batch = {}; }, g.digests);
      progress.copied += batch.copied;
      progress.present += batch.present;
      progress.refusals.insert(progress.refusals.end(), batch.refusals.begin(),
                               batch.refusals.end());
      done += g.captures.size();
      if (afterEach) afterEach(progress);
    }
    if (last) break;
  }
  return progress;
}

}  // namespace kelvo::archive
