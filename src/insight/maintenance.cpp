/*
 * Builds the list for a service visit from a single replay of the history, which the state, the
 * tests, the recurring conditions and the read-again estimate share, so that all four speak of the
 * same events. The replay ends with the event options.atSeq names, and the state's asOf then
 * serves as the present when a test's age is judged.
 */
#include "insight/maintenance.h"

#include <algorithm>
#include <map>

#include "acquisition/panel_model.h"

namespace kelvo::insight {
namespace {

using namespace std::chrono;

// The moment three calendar months before `t` (the last day of a month that
// is shorter).
local_seconds QuarterBefore(const CalendarTime& t) {
  year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                      day{static_cast<unsigned>(t.day)}};
  // Taking months off keeps the day number: 31 May becomes 31 February, which is not ok() and is
  // turned into the last day of February.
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
  // The list gets its final size before bySubject takes pointers into it; growing it later would
  // leave them dangling.
  tests.resize(TestableSubjects(Traits(*model).code).size());
  for (std::size_t i = 0; i < tests.size(); ++i) {
    tests[i].subject = TestableSubjects(Traits(*model).code)[i];
    bySubject[tests[i].subject] = &tests[i];
  }
  for (const Episode& e : replay.episodes) {
    if (e.kind != ConditionKind::Test) continue;
    const auto it = bySubject.find(e.subject);
    if (it == bySubject.end()) continue;
    SubjectTest& test = *it->second;
    if (e.end == Episode::End::Open) test.testingNow = true;
    // Episodes come in the order of their opening, so the latest closed test overwrites earlier
    // ones. A Lost test has no end event and must not set the dates.
    if (e.end != Episode::End::Closed) continue;
    test.lastStart = timeline.events[e.opened];
    test.lastEnd = timeline.events[e.closed];
  }
  for (SubjectTest& test : tests) {
    if (!test.lastEnd || !asOf) continue;
    const auto end = TimeOf(*test.lastEnd);
    // An end without a valid time leaves this false; an end exactly three months back still
    // counts.
    test.withinQuarter = end && end->LocalSeconds() >= QuarterBefore(*asOf);
  }
  return tests;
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
