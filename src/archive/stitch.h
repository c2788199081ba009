#pragma once
// Stitching readings of one panel into its continuous history.
//
// A panel keeps only its last 512 events and sends no sequence numbers, so
// the history is built by overlap: each event is identified by its 8 record
// bytes, and a reading continues the history where its first events repeat
// the history's last ones.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "acquisition/record_store.h"
#include "insight/timeline.h"

namespace kelvo::archive {

// An event record as one 64-bit key: byte i of the record is bits 8i..8i+7,
// so the event code is the lowest byte. Stored as a signed 64-bit column.
using RecordKey = std::uint64_t;

RecordKey KeyOf(const TEventRecord& record);
TEventRecord RecordOf(RecordKey key);
inline int CodeOf(RecordKey key) {
  return static_cast<int>(key & 0xFF);
}
std::int64_t ToColumn(RecordKey key);
RecordKey FromColumn(std::int64_t column);

// The largest L >= 1 such that the first L events of `reading` equal the last
// L events of `history`, or 0 when there is none. Linear in the lengths.
std::size_t Overlap(std::span<const RecordKey> history, std::span<const RecordKey> reading);

// The kinds of gap are the history's own (insight sits below the archive);
// the archive stores them by these names.
using GapKind = insight::GapKind;
std::string_view GapKindName(GapKind kind);  // "overflow", "discontinuity"
// The kind a stored name stands for: "overflow", else a discontinuity.
GapKind GapKindFromName(std::string_view name);

// What stitching one reading onto a history adds.
struct StitchStep {
  std::size_t overlap = 0;  // L: events of the reading already at the history's end
  bool gap = false;         // a gap goes before the new events
  GapKind gapKind = GapKind::Discontinuity;
  std::size_t newEvents = 0;  // events appended after the gap, if any
};

// A reading's events (oldest first) stitched onto a history: with an overlap
// L the events after the first L are appended; with none on a non-empty
// history a gap comes first, `overflow` when the reading holds a full ring
// (512 events: events may have been lost between the readings) and
// `discontinuity` otherwise (memory cleared, or another panel). A reading
// with no events adds nothing, not even a gap.
StitchStep PlanStitch(std::span<const RecordKey> history, std::span<const RecordKey> reading);

// A whole history built in memory from readings in their stitching order.
struct HistoryEvent {
  RecordKey key = 0;
  std::int64_t reading = 0;  // the reading that first brought the event
};
struct HistoryGap {
  std::size_t afterSeq = 0;  // number of events before the gap (seq of the last one)
  GapKind kind = GapKind::Discontinuity;
  std::int64_t reading = 0;
};
struct StitchedHistory {
  std::vector<HistoryEvent> events;  // seq = index + 1
  std::vector<HistoryGap> gaps;

  // Stitches one more reading on; returns what it added.
  StitchStep Append(std::int64_t readingId, std::span<const RecordKey> reading);
  // The keys of the last `count` events (fewer when the history is shorter).
  std::vector<RecordKey> Tail(std::size_t count) const;
};

}  // namespace kelvo::archive
