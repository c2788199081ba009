// The log book's draft: what the last reading brought, by kind.

#include "insight/log_book.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "timeline_builder.h"

namespace kelvo::insight {
namespace {

using test::Build;
using test::E;
using test::G;
using test::R;

// One history with the draft it must yield. The outer vector of seqs needs one list for each entry
// of kLogBookKinds, in that order and empty where the kind has nothing, because the test indexes
// it by the kind's position without checking its size.
struct LogBookCase {
  const char* name;
  PanelTimeline timeline;
  // Ids of readings, counted from 1 in the order of the R steps; nullopt where the draft should
  // have none, as for the reading before the first.
  std::optional<std::int64_t> reading, previous;
  bool mayBeLost;
  // Per kind of kLogBookKinds (alarm, fault, test, disablement): the seqs.
  std::vector<std::vector<std::int64_t>> seqs;
};

class LogBookTest : public ::testing::TestWithParam<LogBookCase> {};

TEST_P(LogBookTest, EntriesOfTheLastReadingByKind) {
  const LogBookCase& c = GetParam();
  const LogBookDraft draft = LogBookSincePrevious(c.timeline);
  // Mapping to the id or nullopt lets one comparison cover both a wrong reading and a missing one.
  EXPECT_EQ(draft.reading ? std::optional(draft.reading->id) : std::nullopt, c.reading);
  EXPECT_EQ(draft.previous ? std::optional(draft.previous->id) : std::nullopt, c.previous);
  EXPECT_EQ(draft.eventsMayBeLost, c.mayBeLost);
  // Stops here on a wrong count, since the loop reads the groups by index.
  ASSERT_EQ(draft.groups.size(), kLogBookKinds.size());
  for (std::size_t k = 0; k < kLogBookKinds.size(); ++k) {
    SCOPED_TRACE(KindKey(kLogBookKinds[k]));
    EXPECT_EQ(draft.groups[k].kind, kLogBookKinds[k]);
    std::vector<std::int64_t> seqs;
    // Order counts as well as membership: in the first case the faults must come out as 4, 8,
    // while 3 and 7 (codes 72 and 36) appear in no group and 1 belongs to the reading before.
    for (const LogBookEntry& e : draft.groups[k].entries) seqs.push_back(e.event.seq);
    EXPECT_EQ(seqs, c.seqs[k]);
  }
}

// KELVO 7300: 1 ALARM 1 LINII, 8 USZKODZENIE LINII 1, 16 WŁĄCZENIE TESTOWANIA
// LINII 1, 36 POTWIERDZENIE, 38 USZKODZENIE ZASILANIA SIECIOWEGO, 72 USUNIĘCIE
// USZKODZENIA LINII 1, 82 BLOKOWANIE LINII 1.
const LogBookCase kCases[] = {
    {"OpeningsOfTheLastReadingOnly",
     Build(7300, {R("2024-03-01 12:00:00"), E(8, "24.03.01 08:00:00"), R("2024-03-05 12:00:00"),
                  E(1, "24.03.02 08:00:00"), E(72, "24.03.02 09:00:00"), E(8, "24.03.03 08:00:00"),
                  E(82, "24.03.03 09:00:00"), E(16, "24.03.04 08:00:00"),
                  E(36, "24.03.04 08:30:00"), E(38, "24.03.04 09:00:00")}),
     2,
     1,
     false,
     {{2}, {4, 8}, {6}, {5}}},
    {"AGapBeforeTheLastReading",
     Build(7300, {R("2024-03-01 12:00:00"), E(8, "24.03.01 08:00:00"), R("2024-03-05 12:00:00"),
                  G(GapKind::Overflow), E(1, "24.03.04 08:00:00")}),
     2,
     1,
     true,
     {{2}, {}, {}, {}}},
    {"TheFirstReading",
     Build(7300, {R("2024-03-01 12:00:00"), E(82, "24.03.01 08:00:00")}),
     1,
     std::nullopt,
     false,
     {{}, {}, {}, {1}}},
    {"NoReading", Build(7300, {}), std::nullopt, std::nullopt, false, {{}, {}, {}, {}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LogBookTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::insight
