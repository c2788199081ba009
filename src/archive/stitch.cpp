/*
 * Builds a panel's history out of overlapping readings by comparing events as 64-bit keys.
 * StitchedHistory::Append takes the history's tail, PlanStitch measures through Overlap how much
 * of the reading is already there, and Append records a gap if needed and then the remaining
 * events. PlanStitch changes nothing itself, so the same rule can serve a history held elsewhere.
 */
#include "archive/stitch.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelvo::archive {

RecordKey KeyOf(const TEventRecord& record) {
  RecordKey key = 0;
  // The byte is widened before the shift, as an int could not take shifts of up to 56 bits. Bytes
  // 0x12, 0x34 and then zeros give 0x3412.
  for (std::size_t i = 0; i < record.size(); ++i) key |= RecordKey{record[i]} << (8 * i);
  return key;
}

TEventRecord RecordOf(RecordKey key) {
  TEventRecord record{};
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<Byte>(key >> (8 * i));
  return record;
}

std::int64_t ToColumn(RecordKey key) {
  // Keeps all 64 bits, so a key with its top bit set becomes a negative column: the order of
  // columns is not the order of keys.
  return std::bit_cast<std::int64_t>(key);
}

RecordKey FromColumn(std::int64_t column) {
  return std::bit_cast<RecordKey>(column);
}

std::size_t Overlap(std::span<const RecordKey> history, std::span<const RecordKey> reading) {
  if (history.empty() || reading.empty()) return 0;
  // Knuth-Morris-Pratt: the prefix function of the reading, then the
  // reading's prefix matched along the history's tail; the state at the end
  // of the history is the longest prefix of the reading that ends it.
  const std::size_t n = reading.size();
  std::vector<std::size_t> fail(n, 0);
  for (std::size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && reading[i] != reading[k]) k = fail[k - 1];
    if (reading[i] == reading[k]) ++k;
    fail[i] = k;
  }
  // An overlap cannot be longer than the reading, so older events are skipped. Reading 1 2 1 3 on
  // history 9 1 2 1 2 starts at the first 1, reaches k = 3, falls back to 1 on the last 2 and ends
  // with 2.
  const std::size_t start = history.size() > n ? history.size() - n : 0;
  std::size_t k = 0;
  for (std::size_t i = start; i < history.size(); ++i) {
    while (k > 0 && (k == n || history[i] != reading[k])) k = fail[k - 1];
    if (history[i] == reading[k]) ++k;
  }
  return k;
}

std::string_view GapKindName(GapKind kind) {
  return kind == GapKind::Overflow ? "overflow" : "discontinuity";
}

GapKind GapKindFromName(std::string_view name) {
  return name == GapKindName(GapKind::Overflow) ? GapKind::Overflow : GapKind::Discontinuity;
}

StitchStep PlanStitch(std::span<const RecordKey> history, std::span<const RecordKey> reading) {
  StitchStep step;
  if (reading.empty()) return step;
  step.overlap = Overlap(history, reading);
  if (step.overlap == 0 && !history.empty()) {
    step.gap = true;
    step.gapKind = reading.size() == kRingRecords ? GapKind::Overflow : GapKind::Discontinuity;
  }
  step.newEvents = reading.size() - step.overlap;
  return step;
}

StitchStep StitchedHistory::Append(std::int64_t readingId, std::span<const RecordKey> reading) {
  const std::vector<RecordKey> tail = Tail(reading.size());
  const StitchStep step = PlanStitch(tail, reading);
  // Must come before the events are appended, since events.size() is still the seq of the last
  // event before the gap.
  if (step.gap) gaps.push_back({events.size(), step.gapKind, readingId});
  for (std::size_t i = step.overlap; i < reading.size(); ++i)
    events.push_back({reading[i], readingId});
  return step;
}

std::vector<RecordKey> StitchedHistory::Tail(std::size_t count) const {
  const std::size_t n = std::min(count, events.size());
  std::vector<RecordKey> keys;
  keys.reserve(n);
  for (std::size_t i = events.size() - n; i < events.size(); ++i) keys.push_back(events[i].key);
  return keys;
}

}  // namespace kelvo::archive
