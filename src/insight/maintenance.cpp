/*
 * Builds the service report from a single replay of the history, so that the state, the tests, the
 * chattering conditions and the advice on reading again stand at the same event. Stale and
 * chattering conditions are picked out of the panel state and the recurring conditions. Test dates
 * come from the replay's episodes, and the advice comes from the rate at which events arrive, set
 * against the size of the panel's memory.
 */
#include "insight/maintenance.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "acquisition/panel_model.h"

namespace kelvo::insight {
namespace {

using namespace std::chrono;

// The moment three calendar months before `t` (the last day of a month that
// is shorter).
local_seconds QuarterBefore(const CalendarTime& t) {
  year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                      day{static_cast<unsigned>(t.day)}};
  // Taking months off keeps the day number, so 31 May becomes 31 February. That is no date, and
  // the next line makes it 28 or 29 February; converted as it stands, it would run over into
  // March.
  date -= months{3};
  if (!date.ok()) date = date.year() / date.month() / last;
  return local_days(date) + hours{t.hour} + minutes{t.minute} + seconds{t.second};
}

std::vector<SubjectTest> Tests(const PanelTimeline& timeline, const ReplayResult& replay,
                               const std::optional<CalendarTime>& asOf) {
  std::vector<SubjectTest> tests;
  const std::optional<PanelModel> model = PanelModelFromNumber(timeline.model);
  if (!model) return tests;
  std::map<SubjectId, SubjectTest*> bySubject;
  tests.resize(TestableSubjects(Traits(*model).code).size());
  for (std::size_t i = 0; i < tests.size(); ++i) {
    tests[i].subject = TestableSubjects(Traits(*model).code)[i];
    // The map points into the vector, which already has its full size; letting it grow after this
    // could move the elements and leave the pointers dangling.
    bySubject[tests[i].subject] = &tests[i];
  }
  for (const Episode& e : replay.episodes) {
    if (e.kind != ConditionKind::kTest) continue;
    const auto it = bySubject.find(e.subject);
    if (it == bySubject.end()) continue;
    SubjectTest& test = *it->second;
    if (e.end == Episode::End::kOpen) test.testingNow = true;
    // A lost episode has no event that ended it, so it gives no test date. Episodes come in the
    // order of their opening, so a later finished test overwrites an earlier one.
    if (e.end != Episode::End::kClosed) continue;
    test.lastStart = timeline.events[e.opened];
    test.lastEnd = timeline.events[e.closed];
  }
  for (SubjectTest& test : tests) {
    if (!test.lastEnd || !asOf) continue;
    const auto end = TimeOf(*test.lastEnd);
    // The limit itself counts: at 15 May 10:00, a test that ended on 15 February at 10:00 is still
    // within the quarter.
    test.withinQuarter = end && end->LocalSeconds() >= QuarterBefore(*asOf);
  }
  return tests;
}

ReadAgain ReadAgainOf(const PanelTimeline& timeline, const ReplayResult& replay) {
  ReadAgain again;
  const std::vector<ReadingReach> reached = ReadingsReaching(timeline, replay.count);
  // A gap counts when the events after it are among those replayed.
  const std::int64_t lastSeq = replay.count > 0 ? timeline.events[replay.count - 1].seq : 0;
  std::set<std::int64_t> lossy;
  for (const TimelineGap& gap : timeline.gaps)
    if (gap.kind == GapKind::kOverflow && gap.afterSeq < lastSeq) lossy.insert(gap.reading);
  again.readingsWithLoss = static_cast<int>(lossy.size());

  const std::size_t recent = std::min(reached.size(), kRateReadings);
  if (recent >= 2) {
    const ReadingReach& first = reached[reached.size() - recent];
    const ReadingReach& last = reached.back();
    const auto span = last.reading.receivedUtc - first.reading.receivedUtc;
    if (span > seconds::zero()) {
      // The first reading only marks where the span begins, so its own events are left out. If the
      // later ones brought 40 events over ten days, the rate is 4 a day.
      std::size_t events = 0;
      for (std::size_t i = reached.size() - recent + 1; i < reached.size(); ++i)
        events += reached[i].brought;
      again.basis = ReadAgain::Basis::kReadings;
      again.eventsPerDay =
          static_cast<double>(events) * 86400.0 / static_cast<double>(span.count());
    }
  }
  if (!again.eventsPerDay && replay.count >= 2) {
    // With 600 events, first is 88: the last 512 are used, and they have 511 steps between them.
    const std::size_t first = replay.count - std::min<std::size_t>(replay.count, kMemoryEvents);
    const std::int64_t span = replay.elapsed.back() - replay.elapsed[first];
    if (span > 0) {
      again.basis = ReadAgain::Basis::kPanelClock;
      again.eventsPerDay =
          static_cast<double>(replay.count - 1 - first) * 86400.0 / static_cast<double>(span);
    }
  }
  if (again.eventsPerDay && *again.eventsPerDay > 0) {
    // At 4 events a day the memory lasts 128 days. The cap comes before the cast because a tiny
    // rate could give a number too large for an int.
    again.days =
        static_cast<int>(std::min(std::floor(kMemoryEvents / *again.eventsPerDay), 100000.0));
    if (!reached.empty())
      again.by = floor<days>(reached.back().reading.receivedLocal) + days{*again.days};
  }
  return again;
}

}  // namespace

MaintenanceReport MaintenanceOf(const PanelTimeline& timeline, const StateOptions& options) {
  MaintenanceReport report;
  const ReplayResult replay = Replay(timeline, EventsUpTo(timeline, options.atSeq));
  const PanelState state = StateOf(timeline, replay, options);
  for (const OpenCondition& c : state.open)
    if (c.stale) report.stale.push_back(c);
  report.tests = Tests(timeline, replay, state.asOf);
  for (const RecurringCondition& r : Recurring(timeline, replay))
    if (r.Chatters()) report.chattering.push_back(r);
  report.readAgain = ReadAgainOf(timeline, replay);
  return report;
}

}  // namespace kelvo::insight
