/*
 * Checks the Polish noun form CountOf puts after a number. Each table row runs one count through
 * two nouns whose forms change at different numbers, and a separate test samples further nouns.
 */
#include "common/polish_plural.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using kelvo::CountOf;

// Both expected texts include the number itself.
struct PluralCase {
  std::uint64_t count;
  const char* events;  // kEventNoun
  const char* of;      // kOfEventsNoun
};

class PolishPluralTest : public testing::TestWithParam<PluralCase> {};

TEST_P(PolishPluralTest, FormFollowsTheNumber) {
  EXPECT_EQ(CountOf(GetParam().count, kelvo::kEventNoun), GetParam().events);
  EXPECT_EQ(CountOf(GetParam().count, kelvo::kOfEventsNoun), GetParam().of);
}

// With kEventNoun, 1 stands alone, and a last digit of 2 to 4 takes "zdarzenia" unless the number
// ends in 12 to 14: 22 and 124 do, 12 and 112 do not. Ending in 1 is not enough, as 21 and 101
// show. With kOfEventsNoun only 1 differs from the rest.
INSTANTIATE_TEST_SUITE_P(Table, PolishPluralTest,
                         testing::Values(PluralCase{0, "0 zdarzeń", "0 zdarzeń"},
                                         PluralCase{1, "1 zdarzenie", "1 zdarzenia"},
                                         PluralCase{2, "2 zdarzenia", "2 zdarzeń"},
                                         PluralCase{4, "4 zdarzenia", "4 zdarzeń"},
                                         PluralCase{5, "5 zdarzeń", "5 zdarzeń"},
                                         PluralCase{11, "11 zdarzeń", "11 zdarzeń"},
                                         PluralCase{12, "12 zdarzeń", "12 zdarzeń"},
                                         PluralCase{14, "14 zdarzeń", "14 zdarzeń"},
                                         PluralCase{21, "21 zdarzeń", "21 zdarzeń"},
                                         PluralCase{22, "22 zdarzenia", "22 zdarzeń"},
                                         PluralCase{101, "101 zdarzeń", "101 zdarzeń"},
                                         PluralCase{112, "112 zdarzeń", "112 zdarzeń"},
                                         PluralCase{124, "124 zdarzenia", "124 zdarzeń"},
                                         PluralCase{512, "512 zdarzeń", "512 zdarzeń"},
                                         PluralCase{1002, "1002 zdarzenia", "1002 zdarzeń"}));

// 13 and 23 share a last digit but not a form; in "nowe zdarzenia" the adjective changes with the
// noun.
TEST(PolishPlural, OtherNouns) {
  EXPECT_EQ(CountOf(1, kelvo::kReadingNoun), "1 odczyt");
  EXPECT_EQ(CountOf(3, kelvo::kReadingNoun), "3 odczyty");
  EXPECT_EQ(CountOf(13, kelvo::kReadingNoun), "13 odczytów");
  EXPECT_EQ(CountOf(23, kelvo::kNewEventNoun), "23 nowe zdarzenia");
}

}  // namespace
