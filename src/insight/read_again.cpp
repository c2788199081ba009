/*
 * Estimates from the rate of events how many days pass until unread ones fill the panel's memory.
 * The readings are asked first, and the clock callback runs only when they give no rate.
 * ReadAgainOf supplies both from a replay and adds the readings with loss; ReadingUrgent compares
 * the resulting day with today.
 */
#include "insight/read_again.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace kelvo::insight {

using namespace std::chrono;

std::optional<PanelClockSpan> PanelClockSpanOf(const ReplayResult& replay) {
  if (replay.count < 2) return std::nullopt;
  // With 600 events replayed, first is 88: the span holds the 511 events after it, up to index
  // 599.
  const std::size_t first = replay.count - std::min<std::size_t>(replay.count, kMemoryEvents);
  return PanelClockSpan{replay.count - 1 - first,
                        replay.elapsed[replay.count - 1] - replay.elapsed[first]};
}

ReadAgain EstimateReadAgain(std::span<const ReadingBrought> readings,
                            const std::function<std::optional<PanelClockSpan>()>& clock) {
  ReadAgain again;
  const std::size_t recent = std::min(readings.size(), kRateReadings);
  if (recent >= 2) {
    const ReadingBrought& first = readings[readings.size() - recent];
    const ReadingBrought& last = readings.back();
    const auto span = last.reading.receivedUtc - first.reading.receivedUtc;
    if (span > seconds::zero()) {
      std::size_t events = 0;
      // The oldest reading only starts the time span, and its own events came before that, so the
      // sum begins with the next one. 40 and 60 events over two days give 50 a day, and 512 / 50
      // rounds down to 10 days.
      for (std::size_t i = readings.size() - recent + 1; i < readings.size(); ++i)
        events += readings[i].brought;
      again.basis = ReadAgain::Basis::Readings;
      again.eventsPerDay =
          static_cast<double>(events) * 86400.0 / static_cast<double>(span.count());
    }
  }
  // A rate of 0 from the readings is still a rate: the clock is not asked, and days and by stay
  // empty.
  if (!again.eventsPerDay && clock) {
    if (const std::optional<PanelClockSpan> span = clock(); span && span->seconds > 0) {
      again.basis = ReadAgain::Basis::PanelClock;
      again.eventsPerDay =
          static_cast<double>(span->events) * 86400.0 / static_cast<double>(span->seconds);
    }
  }
  if (again.eventsPerDay && *again.eventsPerDay > 0) {
    // The cap keeps the quotient of a very small rate within the range of int before the cast.
    again.days =
        static_cast<int>(std::min(std::floor(kMemoryEvents / *again.eventsPerDay), 100000.0));
    if (!readings.empty())
      again.by = floor<days>(readings.back().reading.receivedLocal) + days{*again.days};
  }
  return again;
}

ReadAgain ReadAgainOf(const PanelTimeline& timeline, const ReplayResult& replay) {
  std::vector<ReadingBrought> readings;
  for (const ReadingReach& reach : ReadingsReaching(timeline, replay.count))
    readings.push_back({reach.reading, reach.brought});
  ReadAgain again = EstimateReadAgain(readings, [&] { return PanelClockSpanOf(replay); });
  // A gap counts when the events after it are among those replayed.
  const std::int64_t lastSeq = replay.count > 0 ? timeline.events[replay.count - 1].seq : 0;
  // A set, so that a reading named by several gaps counts once.
  std::set<std::int64_t> lossy;
  for (const TimelineGap& gap : timeline.gaps)
    if (gap.kind == GapKind::Overflow && gap.afterSeq < lastSeq) lossy.insert(gap.reading);
  again.readingsWithLoss = static_cast<int>(lossy.size());
  return again;
}

ReadAgain ReadAgainOf(const PanelTimeline& timeline) {
  return ReadAgainOf(timeline, Replay(timeline, timeline.events.size()));
}

bool ReadingUrgent(const ReadAgain& again, std::chrono::local_days today) {
  // A day already past gives a negative difference and is urgent too; exactly kUrgentDays ahead is
  // not.
  return again.by && *again.by - today < days{kUrgentDays};
}

}  // namespace kelvo::insight
