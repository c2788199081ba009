// The state a history leaves: small histories of each model through the role
// table (open, close, reopen, general clears, restarts, the procedure's
// reset, gaps), the durations on the panel's clock, the stale limits and what
// the history tells of the panel's clock.

#include "insight/panel_state.h"
#include "insight/running_state.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "timeline_builder.h"

namespace kelvo::insight {
namespace {

using namespace std::chrono_literals;
using test::Bad;
using test::Build;
using test::E;
using test::G;
using test::R;
using test::Step;

// An open condition flattened to text and numbers, so that the tables can spell out what they
// expect as literals and a mismatch prints readably. since is the seq of the opening event, not a
// time.
struct Open {
  std::string kind;
  std::string subject;
  std::int64_t since;
  bool certain;

  // Compares all four fields, so a condition with the right opening but the wrong certainty fails.
  friend bool operator==(const Open&, const Open&) = default;
  // GoogleTest prints values through this operator when a comparison of Open lists fails.
  friend std::ostream& operator<<(std::ostream& os, const Open& o) {
    return os << o.kind << " \"" << o.subject << "\" since " << o.since
              << (o.certain ? "" : " uncertain");
  }
};

// Keeps the order of state.open, so comparing two results also checks the order in which the
// conditions are listed. Durations and staleness are not carried over; they have checks of their
// own below.
std::vector<Open> OpenOf(const PanelState& state) {
  std::vector<Open> open;
  for (const OpenCondition& c : state.open)
    open.push_back({std::string(KindKey(c.kind)), SubjectName(c.subject), c.since.seq, c.certain});
  return open;
}

// A history and the conditions it must leave open. steps only refers to its elements, and the
// copies made by ValuesIn still point at those of the table, so a case has to live at namespace
// scope like kCases; one built from a temporary would leave steps dangling.
struct StateCase {
  const char* name;
  int model;
  std::initializer_list<Step> steps;
  std::vector<Open> open;
  // The seq of the event to stop at; left out, the whole history counts.
  std::optional<std::int64_t> at = std::nullopt;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the raw
// bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) {
  *os << c.name;
}

const StateCase kCases[] = {
    {"Opens",
     7300,
     {R("2024-03-02 18:00:00"), E(8, "24.03.02 17:40:00")},
     {{"fault", "linia 1", 1, true}}},
    {"OpensAndCloses",
     7300,
     {R("2024-03-02 18:10:00"), E(8, "24.03.02 17:40:00"), E(72, "24.03.02 18:05:00")},
     {}},
    {"CloseOfWhatNeverOpenedChangesNothing",
     7300,
     {R("2024-03-02 18:10:00"), E(72, "24.03.02 18:05:00"), E(82, "24.03.02 18:06:00")},
     {{"disablement", "linia 1", 2, true}}},
    {"ReopenedCountsFromItsNewOpening",
     7300,
     {R("2024-03-03 00:00:00"), E(8, "24.03.02 17:40:00"), E(72, "24.03.02 18:05:00"),
      E(8, "24.03.02 20:00:00")},
     {{"fault", "linia 1", 3, true}}},
    {"ReportedAgainWhileOpenKeepsTheFirstOpening",
     7300,
     {R("2024-03-03 00:00:00"), E(82, "24.03.02 10:00:00"), E(82, "24.03.02 11:00:00")},
     {{"disablement", "linia 1", 1, true}}},
    {"EachSubjectApart",
     7200,
     {R("2024-03-03 00:00:00"), E(88, "24.03.02 10:00:00"), E(89, "24.03.02 10:01:00"),
      E(24, "24.03.02 10:02:00"), E(16, "24.03.02 10:03:00"), E(43, "24.03.02 10:04:00"),
      E(1, "24.03.02 10:05:00"), E(65, "24.03.02 10:06:00")},
     {{"disablement", "strefa 2", 2, true},
      {"test", "strefa 1", 4, true},
      {"alarm", "strefa 1", 5, true}}},
    {"ZoneTwoDisabledByTheCodeWhoseTextSaysEnabled",
     7100,
     {R("2024-03-03 00:00:00"), E(7, "24.03.02 10:00:00"), E(6, "24.03.02 10:01:00"),
      E(38, "24.03.02 10:02:00")},
     {{"disablement", "strefa 2", 1, true}}},
    {"BareBrakUszkodzenClearsEveryFaultAndTheFaultRelay",
     7400,
     {R("2024-03-03 00:00:00"), E(56, "24.03.02 10:00:00"), E(57, "24.03.02 10:01:00"),
      E(38, "24.03.02 10:02:00"), E(55, "24.03.02 10:02:01"), E(82, "24.03.02 10:03:00"),
      E(233, "24.03.02 10:04:00"), E(183, "24.03.02 10:05:00")},
     {{"test", "strefa 3", 5, true}, {"disablement", "strefa 2", 6, true}}},
    {"SystemFaultsClearedEndOnlyTheSystemFault",
     7400,
     {R("2024-03-03 00:00:00"), E(41, "24.03.02 10:00:00"), E(56, "24.03.02 10:01:00"),
      E(169, "24.03.02 10:02:00")},
     {{"fault", "strefa 1", 2, true}}},
    {"ResetOfTheAlarmStateEndsEveryAlarm",
     7400,
     {R("2024-03-03 00:00:00"), E(2, "24.03.02 10:00:00"), E(3, "24.03.02 10:01:00"),
      E(45, "24.03.02 10:01:30"), E(26, "24.03.02 10:02:00"), E(25, "24.03.02 10:03:00")},
     {{"activation", "przekaźnik alarmu", 3, true}, {"alarm", "strefa 24", 5, true}}},
    {"RestartEndsAlarmsAndOutputsLeavesFaultsUncertainKeepsDisablements",
     7300,
     {R("2024-03-03 00:00:00"), E(1, "24.03.02 10:00:00"), E(4, "24.03.02 10:00:10"),
      E(13, "24.03.02 10:00:20"), E(8, "24.03.02 10:00:30"), E(82, "24.03.02 10:00:40"),
      E(40, "24.03.02 10:00:50"), E(16, "24.03.02 10:00:55"), E(49, "24.03.02 10:01:00")},
     {{"fault", "linia 1", 4, false},
      {"disablement", "linia 1", 5, true},
      {"mode", "2 poziom dostępu", 6, false},
      {"test", "linia 1", 7, false}}},
    {"FaultReportedAgainAfterARestartIsCertainFromItsFirstOpening",
     7400,
     {R("2024-03-03 00:00:00"), E(56, "24.03.02 10:00:00"), E(49, "24.03.02 10:01:00"),
      E(56, "24.03.02 10:01:05")},
     {{"fault", "strefa 1", 1, true}}},
    {"EvacuationAlarmAndReleaseStayUntilTheProcedureReset",
     7300,
     {R("2024-03-03 00:00:00"), E(13, "24.03.02 10:00:00"), E(55, "24.03.02 10:00:30"),
      E(64, "24.03.02 10:01:00"), E(65, "24.03.02 10:02:00"), E(36, "24.03.02 10:03:00"),
      E(109, "24.03.02 10:04:00")},
     {{"alarm", "alarm ewakuacyjny", 1, true},
      {"activation", "uwolnienie środka gaśniczego", 2, true}}},
    {"ProcedureResetEndsThem",
     7300,
     {R("2024-03-03 00:00:00"), E(13, "24.03.02 10:00:00"), E(55, "24.03.02 10:00:30"),
      E(1, "24.03.02 10:00:40"), E(77, "24.03.02 10:01:00")},
     {{"alarm", "linia 1", 3, true}}},
    {"StandardConfigurationLeavesDisablementsUncertain",
     7200,
     {R("2024-03-03 00:00:00"), E(88, "24.03.02 10:00:00"), E(8, "24.03.02 10:00:30"),
      E(52, "24.03.02 10:01:00")},
     {{"disablement", "strefa 1", 1, false}, {"fault", "strefa 1", 2, true}}},
    {"OverflowKeepsWhatWasOpenButUncertain",
     7300,
     {R("2024-03-03 00:00:00"), E(82, "24.03.02 10:00:00"), E(8, "24.03.02 10:01:00"),
      R("2024-04-03 00:00:00"), G(GapKind::Overflow), E(36, "24.04.02 10:00:00")},
     {{"disablement", "linia 1", 1, false}, {"fault", "linia 1", 2, false}}},
    {"ClearedMemoryReenablesNoLine",
     7300,
     {R("2024-03-03 00:00:00"), E(82, "24.03.02 10:00:00"), E(46, "24.03.02 10:01:00"),
      R("2024-04-03 00:00:00"), G(GapKind::Discontinuity), E(36, "24.04.02 10:00:00")},
     {{"disablement", "linia 1", 1, false}}},
    {"OpenedAgainAfterAGapCountsFromTheNewOpening",
     7300,
     {R("2024-03-03 00:00:00"), E(8, "24.03.02 10:00:00"), R("2024-04-03 00:00:00"),
      G(GapKind::Overflow), E(8, "24.04.02 10:00:00")},
     {{"fault", "linia 1", 2, true}}},
    {"ClosedAfterAGap",
     7300,
     {R("2024-03-03 00:00:00"), E(82, "24.03.02 10:00:00"), R("2024-04-03 00:00:00"),
      G(GapKind::Discontinuity), E(18, "24.04.02 10:00:00")},
     {}},
    {"OpenedAfterTheGapIsCertain",
     7100,
     {R("2024-03-03 00:00:00"), E(6, "24.03.02 10:00:00"), R("2024-04-03 00:00:00"),
      G(GapKind::Overflow), E(7, "24.04.02 10:00:00")},
     {{"disablement", "strefa 1", 1, false}, {"disablement", "strefa 2", 2, true}}},
    {"EventWithoutAValidTimeStillActs",
     7300,
     {R("2024-03-03 00:00:00"), E(82, "24.03.02 10:00:00"), Bad(18), Bad(83)},
     {{"disablement", "linia 2", 3, true}}},
    {"AtAnEarlierEvent",
     7300,
     {R("2024-03-03 00:00:00"), E(8, "24.03.02 10:00:00"), E(72, "24.03.02 11:00:00")},
     {{"fault", "linia 1", 1, true}},
     1},
    {"AtAnEventBeforeAGap",
     7300,
     {R("2024-03-03 00:00:00"), E(8, "24.03.02 10:00:00"), R("2024-04-03 00:00:00"),
      G(GapKind::Overflow), E(36, "24.04.02 10:00:00")},
     {{"fault", "linia 1", 1, true}},
     1},
    {"NoEvents", 7400, {R("2024-03-03 00:00:00")}, {}},
    {"UnknownModelOpensNothing", 7500, {R("2024-03-03 00:00:00"), E(8, "24.03.02 10:00:00")}, {}},
};

// The state the archive keeps (carried forward event by event) against the
// replay of the whole history: all that state --all prints.
void ExpectKeptStateIsTheReplayed(const PanelTimeline& timeline) {
  // Both sides start from the same timeline with default options, so a difference can only come
  // from the way the state is reached. A rule changed for the replay has to be changed for the
  // running state too, or the tables fail here.
  const PanelState replayed = StateOf(timeline);
  const PanelState kept = RunningStateOf(timeline).State();
  // Comes before the size check so that a differing list is printed in full. The loop then
  // compares what Open leaves out.
  EXPECT_EQ(OpenOf(kept), OpenOf(replayed));
  // Guards the indexing below. ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(kept.open.size(), replayed.open.size());
  for (std::size_t i = 0; i < kept.open.size(); ++i) {
    // The seq was compared above; this compares the opening event's whole record, and the next
    // line the reading that brought it.
    EXPECT_EQ(kept.open[i].since.record, replayed.open[i].since.record) << i;
    EXPECT_EQ(kept.open[i].since.reading, replayed.open[i].since.reading) << i;
    EXPECT_EQ(kept.open[i].openFor, replayed.open[i].openFor) << i;
    EXPECT_EQ(kept.open[i].untilReset, replayed.open[i].untilReset) << i;
    EXPECT_EQ(kept.open[i].stale, replayed.open[i].stale) << i;
  }
  EXPECT_EQ(kept.events, replayed.events);
  EXPECT_EQ(kept.atSeq, replayed.atSeq);
  EXPECT_EQ(kept.asOf, replayed.asOf);
  // Presence is compared first and the ids only when both exist, because dereferencing an empty
  // optional is undefined.
  EXPECT_EQ(kept.reading.has_value(), replayed.reading.has_value());
  if (kept.reading && replayed.reading) {
    EXPECT_EQ(kept.reading->id, replayed.reading->id);
  }
  // Comparing the optionals themselves also accepts the case where neither side claims a lead.
  EXPECT_EQ(kept.clock.aheadByAtLeast, replayed.clock.aheadByAtLeast);
  // The loop indexes both lists, so their lengths must agree first.
  ASSERT_EQ(kept.clock.setBack.size(), replayed.clock.setBack.size());
  for (std::size_t i = 0; i < kept.clock.setBack.size(); ++i) {
    EXPECT_EQ(kept.clock.setBack[i].afterSeq, replayed.clock.setBack[i].afterSeq);
    EXPECT_EQ(kept.clock.setBack[i].from, replayed.clock.setBack[i].from);
    EXPECT_EQ(kept.clock.setBack[i].to, replayed.clock.setBack[i].to);
  }
}

class StateTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateTable, OpenConditions) {
  const StateCase& c = GetParam();
  StateOptions options;
  // An empty at passes through as an empty atSeq, which asks for the state at the end of the
  // history.
  options.atSeq = c.at;
  EXPECT_EQ(OpenOf(StateOf(Build(c.model, c.steps), options)), c.open);
  // The running state is taken at the end of the timeline, so cases that stop at an earlier event
  // have nothing to compare with it.
  if (!c.at) ExpectKeptStateIsTheReplayed(Build(c.model, c.steps));
}

// The case's name becomes part of the test's name, so names must be unique within the table and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Histories, StateTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(State, StandsAtTheLastReadingOrThatOfTheEventAsked) {
  // Three readings but two events: the last reading brings none, which separates the newest
  // reading from the reading of the newest event.
  const PanelTimeline t =
      Build(7300, {R("2024-03-02 12:00:00"), E(8, "24.03.02 11:00:00"), R("2024-03-09 12:00:00"),
                   E(72, "24.03.09 11:00:00"), R("2024-03-10 12:00:00")});  // nothing new
  const PanelState end = StateOf(t);
  ASSERT_TRUE(end.reading.has_value());
  // The state stands at reading 3 although its last event, 2, came with reading 2.
  EXPECT_EQ(end.reading->id, 3);
  EXPECT_EQ(end.atSeq, 2);
  EXPECT_EQ(end.events, 2u);
  EXPECT_EQ(end.roleTableVersion, kRoleTableVersion);
  StateOptions at;
  at.atSeq = 1;
  const PanelState first = StateOf(t, at);
  ASSERT_TRUE(first.reading.has_value());
  // Asked for event 1, the state goes back to the reading that brought it, and asOf to that
  // event's stamp on 2 March.
  EXPECT_EQ(first.reading->id, 1);
  EXPECT_EQ(first.atSeq, 1);
  ASSERT_TRUE(first.asOf.has_value());
  EXPECT_EQ(first.asOf->day, 2);
  // Seq 0 lies before the first event, so the state has neither a reading nor events, even though
  // the timeline has both.
  at.atSeq = 0;
  EXPECT_FALSE(StateOf(t, at).reading.has_value());
  EXPECT_EQ(StateOf(t, at).events, 0u);
}

// Durations run on the panel's own clock, up to its last event; a clock set
// back does not shorten them, a stamp that is no valid time adds nothing.
TEST(State, HowLongOpenOnThePanelsClock) {
  // The running time adds up the forward steps between valid stamps: 10:00 to 12:00 gives 2 h, the
  // step back to 11:00 and the invalid stamp give nothing, and 11:00 to 11:30 gives 30 min.
  // Subtracting the first stamp from the last would give only 1 h 30 min.
  const PanelTimeline t =
      Build(7300, {R("2024-03-05 00:00:00"), E(82, "24.03.02 10:00:00"), E(36, "24.03.02 12:00:00"),
                   E(36, "24.03.02 11:00:00"),  // set back an hour
                   Bad(36), E(36, "24.03.02 11:30:00")});
  const PanelState state = StateOf(t);
  ASSERT_EQ(state.open.size(), 1u);
  EXPECT_EQ(state.open[0].openFor, 2h + 30min);
  ASSERT_TRUE(state.asOf.has_value());
  // asOf is the stamp of the last event, 11:30, not the latest time seen, which was 12:00.
  EXPECT_EQ(state.asOf->hour, 11);
  EXPECT_EQ(state.asOf->minute, 30);
}

// code opens the one condition of the history and since is its stamp on the panel's clock; stale
// is the verdict expected at the last event.
struct StaleCase {
  int model;
  int code;
  const char* since;
  bool stale;
};

// The limit itself is not yet stale: a disablement from 03-03 12:00 is open exactly 7 days at
// 03-10 12:00 and passes, one second more is too long. For faults the rows lie a minute either
// side of 24 hours: 11:59 on the day before gives 24 h 1 min, 12:01 gives 23 h 59 min.
TEST(State, StaleBeyondTheKindsLimit) {
  // The last event of each history is on 2024-03-10 at 12:00.
  const StaleCase cases[] = {
      {7300, 82, "24.03.03 11:59:59", true},   // disablement open 7 days and a second
      {7300, 82, "24.03.03 12:00:00", false},  // exactly 7 days
      {7300, 16, "24.03.03 11:00:00", true},   // test
      {7300, 8, "24.03.09 11:59:00", true},    // fault beyond 24 hours
      {7300, 8, "24.03.09 12:01:00", false},
      {7300, 1, "24.01.01 00:00:00", false},    // alarms have no limit
      {7300, 111, "24.01.01 00:00:00", false},  // nor modes
  };
  for (const StaleCase& c : cases) {
    // Code 36 opens nothing here; it only moves the panel's clock on to 03-10 12:00, which fixes
    // how long the condition has been open.
    const PanelTimeline t =
        Build(c.model, {R("2024-03-11 00:00:00"), E(c.code, c.since), E(36, "24.03.10 12:00:00")});
    const PanelState state = StateOf(t);
    // Exactly one condition may be open, or open[0] might not be the one the row means. The code
    // and stamp are streamed because the loop gives no other hint of the row.
    ASSERT_EQ(state.open.size(), 1u) << c.code << " " << c.since;
    EXPECT_EQ(state.open[0].stale, c.stale) << c.code << " " << c.since;
  }
  StateOptions none;
  // Default-constructed limits set none, so a disablement open for 69 days is not stale; the
  // limits tested above come from the defaults of StateOptions.
  none.stale = StaleLimits{};
  const PanelTimeline t = Build(7300, {E(82, "24.01.01 00:00:00"), E(36, "24.03.10 12:00:00")});
  // at(0) throws when nothing is open, which fails the test instead of reading past the end.
  EXPECT_FALSE(StateOf(t, none).open.at(0).stale);
}

TEST(State, OpenOfChosenKinds) {
  const PanelState state = StateOf(Build(
      7300, {E(82, "24.03.02 10:00:00"), E(8, "24.03.02 10:01:00"), E(83, "24.03.02 10:02:00")}));
  // An empty list of kinds selects everything, not nothing.
  EXPECT_EQ(OpenOfKinds(state, {}).size(), 3u);
  const auto disabled = OpenOfKinds(state, {ConditionKind::Disablement});
  ASSERT_EQ(disabled.size(), 2u);
  EXPECT_EQ(SubjectName(disabled[1].subject), "linia 2");
  EXPECT_TRUE(OpenOfKinds(state, {ConditionKind::Alarm}).empty());
}

// The expected findings on the clock. aheadSeconds is the lead still claimed at the end,
// aheadReadings the ids of the readings that showed one, and setBackAfter the seqs of the events
// just before a step back. The first may be empty while the second is not, since a later setting
// back voids the lead but keeps its evidence.
struct ClockCase {
  const char* name;
  std::initializer_list<Step> steps;
  std::optional<std::int64_t> aheadSeconds;
  std::vector<std::int64_t> aheadReadings;
  std::vector<std::int64_t> setBackAfter;
};
void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << c.name;
}

// A lead is the newest event's stamp minus the reading's time: 2 minutes are tolerated, 5 are
// reported. A stamp is compared with the last valid one before it, not with the latest ever: in
// SetBack 09:45 follows 09:30 and adds no second finding, though it is before 10:00. In
// AheadAfterASettingBackCounts reading 1 leads by 3600 s, the step from 13:00 to 12:40 voids that,
// and 14:30 against 14:00 leaves 1800.
const ClockCase kClockCases[] = {
    {"OnTime", {R("2024-03-02 12:00:00"), E(36, "24.03.02 11:59:00")}, std::nullopt, {}, {}},
    {"AheadWithinTheTolerance",
     {R("2024-03-02 12:00:00"), E(36, "24.03.02 12:02:00")},
     std::nullopt,
     {},
     {}},
    {"Ahead",
     {R("2024-03-02 12:00:00"), E(36, "24.03.02 12:00:00"), E(36, "24.03.02 12:10:00")},
     600,
     {1},
     {}},
    {"AheadTheLargestLeadCounts",
     {R("2024-03-02 12:00:00"), E(36, "24.03.02 12:10:00"), R("2024-03-09 12:00:00"),
      E(36, "24.03.09 12:05:00")},
     600,
     {1, 2},
     {}},
    {"ReadingWithNothingNewComparesItsLastEvent",
     {R("2024-03-02 12:00:00"), E(36, "24.03.02 11:00:00"), R("2024-03-02 10:00:00")},
     3600,
     {2},
     {}},
    {"SetBack",
     {R("2024-03-03 12:00:00"), E(36, "24.03.02 10:00:00"), E(36, "24.03.02 09:30:00"),
      E(36, "24.03.02 09:45:00")},
     std::nullopt,
     {},
     {1}},
    {"BackByAMinuteOrLessIsNoSettingBack",
     {R("2024-03-03 12:00:00"), E(36, "24.03.02 10:00:00"), E(36, "24.03.02 09:59:00")},
     std::nullopt,
     {},
     {}},
    {"SetBackAcrossAGap",
     {R("2024-03-03 12:00:00"), E(36, "24.03.02 10:00:00"), R("2024-04-03 12:00:00"),
      G(GapKind::Discontinuity), E(36, "24.02.01 10:00:00")},
     std::nullopt,
     {},
     {1}},
    {"InvalidStampsAreSkipped",
     {R("2024-03-03 12:00:00"), E(36, "24.03.02 10:00:00"), Bad(36), E(36, "24.03.02 09:00:00")},
     std::nullopt,
     {},
     {1}},
    {"AheadBeforeASettingBackIsForgotten",
     {R("2024-03-02 12:00:00"), E(36, "24.03.02 13:00:00"), R("2024-03-02 14:00:00"),
      E(36, "24.03.02 12:40:00")},
     std::nullopt,
     {1},
     {1}},
    {"AheadAfterASettingBackCounts",
     {R("2024-03-02 12:00:00"), E(36, "24.03.02 13:00:00"), R("2024-03-02 14:00:00"),
      E(36, "24.03.02 12:40:00"), E(36, "24.03.02 14:30:00")},
     1800,
     {1, 2},
     {1}},
};

class ClockTable : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTable, Findings) {
  const ClockCase& c = GetParam();
  const ClockFindings clock = StateOf(Build(7300, c.steps)).clock;
  if (c.aheadSeconds) {
    // The value is dereferenced next, so a missing lead has to end the test here.
    ASSERT_TRUE(clock.aheadByAtLeast.has_value());
    EXPECT_EQ(clock.aheadByAtLeast->count(), *c.aheadSeconds);
  } else {
    // The streamed count is evaluated only when the check fails, which is when a value exists.
    EXPECT_FALSE(clock.aheadByAtLeast.has_value()) << clock.aheadByAtLeast->count();
  }
  std::vector<std::int64_t> readings, setBack;
  for (const ClockAhead& a : clock.ahead) readings.push_back(a.reading);
  for (const ClockSetBack& s : clock.setBack) setBack.push_back(s.afterSeq);
  // Lists are compared whole, so a surplus finding fails just as a missing one does.
  EXPECT_EQ(readings, c.aheadReadings);
  EXPECT_EQ(setBack, c.setBackAfter);
  // The clock histories also go through the running state, which must forget a lead at a setting
  // back exactly as the replay does.
  ExpectKeptStateIsTheReplayed(Build(7300, c.steps));
}

INSTANTIATE_TEST_SUITE_P(Histories, ClockTable, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The evidence: which reading, its newest event, both times.
TEST(Clock, EvidenceOfTheFindings) {
  // Reading 1 was received at 12:00:00 and its newest event is stamped 12:07:30, a lead of 450 s.
  // The event of reading 2 lies two hours before its reception, so it adds no entry.
  const ClockFindings clock =
      StateOf(Build(7300, {R("2024-03-02 12:00:00"), E(36, "24.03.02 11:00:00"),
                           E(36, "24.03.02 12:07:30"), R("2024-03-09 12:00:00"),
                           E(36, "24.03.09 10:00:00")}))
          .clock;
  // Must hold before ahead[0] is read below.
  ASSERT_EQ(clock.ahead.size(), 1u);
  EXPECT_EQ(clock.ahead[0].reading, 1);
  // The evidence names the newest event of the reading, 2, not its first.
  EXPECT_EQ(clock.ahead[0].seq, 2);
  EXPECT_EQ(clock.ahead[0].lead, 450s);
  EXPECT_EQ(clock.ahead[0].receivedLocal, test::LocalAt("2024-03-02 12:00:00"));
  EXPECT_EQ(clock.ahead[0].eventTime.minute, 7);
  // The stamps only move forward, 03-02 to 03-09, so being behind the second reading's time does
  // not count as a setting back.
  ASSERT_EQ(clock.setBack.size(), 0u);
}

}  // namespace
}  // namespace kelvo::insight
