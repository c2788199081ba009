// Event filters: dates, categories and search words, alone and together.

#include "report/event_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo {
namespace {

using std::chrono::year_month_day;

// Checks the parts of an event filter from the inside out. First come the two ways to a calendar
// date, from typed text and from an event's time, and both must give nothing for a day that does
// not exist. Then a table of filters is tried on single catalogue events, each condition alone and
// all of them together. Conditions that are not set let everything pass; those that are set must
// all hold. The end covers PassesAll and the folded text that the search words are looked up in.
year_month_day Date(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

struct DateCase {
  const char* name;
  const char* text;
  // nullopt stands for a text that must be refused; there is no separate error value.
  std::optional<year_month_day> date;
};

// Prints the case's name on a failure; GoogleTest finds it through the namespace of DateCase.
void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseFilterDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(ParseFilterDateTest, ReadsOnlyRealDates) {
  EXPECT_EQ(ParseFilterDate(GetParam().text), GetParam().date);
}

// The text must be exactly four, two and two digits with dashes between them, with nothing before
// or after. "2024-+1-05" has the right length and its dashes in the right places, so only a check
// of every character refuses it; a number parser that allows a sign would read month 1. 2100 is
// divisible by 100 but not by 400 and has no 29 February, while 2000 has one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFilterDateTest,
    testing::Values(DateCase{"Plain", "2024-06-15", Date(2024, 6, 15)},
                    DateCase{"LeapDay", "2024-02-29", Date(2024, 2, 29)},
                    DateCase{"CenturyLeapDay", "2000-02-29", Date(2000, 2, 29)},
                    DateCase{"NoLeapDay", "2023-02-29", std::nullopt},
                    DateCase{"CenturyNoLeapDay", "2100-02-29", std::nullopt},
                    DateCase{"April31", "2024-04-31", std::nullopt},
                    DateCase{"Month13", "2024-13-01", std::nullopt},
                    DateCase{"Month0", "2024-00-10", std::nullopt},
                    DateCase{"Day0", "2024-01-00", std::nullopt},
                    DateCase{"OneDigitFields", "2024-1-5", std::nullopt},
                    DateCase{"TwoDigitYear", "24-01-05", std::nullopt},
                    DateCase{"Slashes", "2024/01/05", std::nullopt},
                    DateCase{"WithTime", "2024-01-05T00:00", std::nullopt},
                    DateCase{"LeadingSpace", " 2024-01-05", std::nullopt},
                    DateCase{"SignInField", "2024-+1-05", std::nullopt},
                    DateCase{"Letters", "abcd-ef-gh", std::nullopt},
                    DateCase{"Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<DateCase>& info) { return std::string(info.param.name); });

// A time as decoded from an event and the date it must give. The fields of the time may be out of
// range, and the time itself may be missing.
struct CalendarCase {
  const char* name;
  std::optional<CalendarTime> time;
  std::optional<year_month_day> date;
};

void PrintTo(const CalendarCase& c, std::ostream* os) {
  *os << c.name;
}

class CalendarDateTest : public testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarDateTest, GivesOnlyRealDates) {
  EXPECT_EQ(CalendarDate(GetParam().time), GetParam().date);
  // The same time inside an event must give the same date. Only the time is set, as the date
  // depends on nothing else in the event.
  Event event;
  event.time = GetParam().time;
  EXPECT_EQ(EventDate(event), GetParam().date);
}

// The hour plays no part: one second before midnight on 14 June is still 14 June. A wrong day is
// not carried over into the next month, so 31 April gives no date and not 1 May.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalendarDateTest,
    testing::Values(CalendarCase{"LastSecondOfDay", CalendarTime{2024, 6, 14, 23, 59, 59},
                                 Date(2024, 6, 14)},
                    CalendarCase{"LeapDay", CalendarTime{2024, 2, 29, 0, 0, 0}, Date(2024, 2, 29)},
                    CalendarCase{"NoLeapDay", CalendarTime{2023, 2, 29, 12, 0, 0}, std::nullopt},
                    CalendarCase{"April31", CalendarTime{2024, 4, 31, 12, 0, 0}, std::nullopt},
                    CalendarCase{"Month13", CalendarTime{2024, 13, 15, 12, 0, 0}, std::nullopt},
                    CalendarCase{"Month0", CalendarTime{2024, 0, 15, 12, 0, 0}, std::nullopt},
                    CalendarCase{"Day0", CalendarTime{2024, 6, 0, 12, 0, 0}, std::nullopt},
                    CalendarCase{"NoTime", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<CalendarCase>& info) { return std::string(info.param.name); });

// One event: model code, event code and calendar date (nullopt: no valid time).
struct EventSpec {
  // Model code 1 to 4 as the catalogue functions take it, not the model's number.
  int model;
  // May lie beyond the model's catalogue; such an event has category Other.
  int code;
  std::optional<year_month_day> date;
};

// One filter, one event and whether the event must pass. The filter is built in the table by the
// helpers below, which leave every condition they are not named for unset.
struct FilterCase {
  const char* name;
  EventFilter filter;
  EventSpec event;
  bool matches;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name;
}

// Either end may be nullopt, which leaves that side open; both set to the same date mean a single
// day.
EventFilter Between(std::optional<year_month_day> from, std::optional<year_month_day> to) {
  EventFilter f;
  f.from = from;
  f.to = to;
  return f;
}

// An event passes if its category is any one of the list. An empty list is no condition at all,
// not a filter that refuses everything.
EventFilter InCategories(std::vector<EventCategory> categories) {
  EventFilter f;
  f.categories = std::move(categories);
  return f;
}

// SearchWords splits and folds the typed text, so a filter never holds the raw input; the tests
// take the same way as a user's search.
EventFilter WithWords(const char* words) {
  EventFilter f;
  f.words = SearchWords(words);
  return f;
}

// Sets all the conditions at once, for the cases where just one of them fails.
EventFilter All(year_month_day from, year_month_day to, std::vector<EventCategory> categories,
                const char* words) {
  EventFilter f = Between(from, to);
  f.categories = std::move(categories);
  f.words = SearchWords(words);
  return f;
}

// The ranges mostly run from the 15th to the 16th; the 14th and the 17th are the nearest days
// outside, where a limit wrong by one day shows.
const year_month_day kJune14 = Date(2024, 6, 14);
const year_month_day kJune15 = Date(2024, 6, 15);
const year_month_day kJune16 = Date(2024, 6, 16);
const year_month_day kJune17 = Date(2024, 6, 17);

class EventFilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(EventFilterTest, Matches) {
  const FilterCase& c = GetParam();
  // The event is given by its codes and date, without a dump or a reading, so codes outside the
  // catalogue can be tried as well.
  EXPECT_EQ(c.filter.MatchesCatalogueEvent(c.event.model, c.event.code, c.event.date), c.matches);
}

// Most conditions are tried from both sides, so a filter that passes or refuses everything fails.
// Categories are joined by "or": code 184 of model 4 is a cleared fault and passes with {Alarm,
// FaultCleared}, but not with {Alarm, Fault, Test}. Words are joined by "and": code 43 of model 1
// has "usuniecie" and "sieci", but not "baterii", so "usuniecie baterii" fails. The last three
// cases each change a single thing in AllHold: the day, the categories or the line number searched
// for.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventFilterTest,
    testing::Values(
        FilterCase{"EmptyFilterPassesTimedEvent", EventFilter{}, {3, 1, kJune15}, true},
        FilterCase{"EmptyFilterPassesUntimedEvent", EventFilter{}, {3, 1, std::nullopt}, true},
        // Dates: both ends inclusive, whole days.
        FilterCase{"OnFromDay", Between(kJune15, kJune16), {3, 1, kJune15}, true},
        FilterCase{"OnToDay", Between(kJune15, kJune16), {3, 1, kJune16}, true},
        FilterCase{"DayBeforeFrom", Between(kJune15, kJune16), {3, 1, kJune14}, false},
        FilterCase{"DayAfterTo", Between(kJune15, kJune16), {3, 1, kJune17}, false},
        FilterCase{"SingleDay", Between(kJune15, kJune15), {3, 1, kJune15}, true},
        FilterCase{"SingleDayNextDay", Between(kJune15, kJune15), {3, 1, kJune16}, false},
        FilterCase{
            "FromOnlyLater", Between(kJune15, std::nullopt), {3, 1, Date(2079, 12, 31)}, true},
        FilterCase{"FromOnlyEarlier", Between(kJune15, std::nullopt), {3, 1, kJune14}, false},
        FilterCase{"ToOnlyEarlier", Between(std::nullopt, kJune15), {3, 1, Date(1980, 1, 1)}, true},
        FilterCase{"ToOnlyLater", Between(std::nullopt, kJune15), {3, 1, kJune16}, false},
        FilterCase{"AcrossCenturies",
                   Between(Date(1999, 12, 31), Date(2000, 1, 1)),
                   {3, 1, Date(2000, 1, 1)},
                   true},
        FilterCase{
            "ReversedRangeMatchesNothing", Between(kJune16, kJune14), {3, 1, kJune15}, false},
        // No valid time never matches a date filter, however wide.
        FilterCase{"UntimedWithFrom",
                   Between(Date(1900, 1, 1), std::nullopt),
                   {3, 1, std::nullopt},
                   false},
        FilterCase{"UntimedWithTo",
                   Between(std::nullopt, Date(9999, 12, 31)),
                   {3, 1, std::nullopt},
                   false},
        FilterCase{"UntimedWithCategoryOnly",
                   InCategories({EventCategory::Alarm}),
                   {3, 1, std::nullopt},
                   true},
        // Categories.
        FilterCase{"OneCategoryHit", InCategories({EventCategory::Alarm}), {2, 43, kJune15}, true},
        FilterCase{
            "OneCategoryMiss", InCategories({EventCategory::Fault}), {2, 43, kJune15}, false},
        FilterCase{"SeveralCategoriesSecondHits",
                   InCategories({EventCategory::Alarm, EventCategory::FaultCleared}),
                   {4, 184, kJune15},
                   true},
        FilterCase{"SeveralCategoriesNoneHits",
                   InCategories({EventCategory::Alarm, EventCategory::Fault, EventCategory::Test}),
                   {4, 184, kJune15},
                   false},
        FilterCase{
            "OtherForSeparator", InCategories({EventCategory::Other}), {1, 21, kJune15}, true},
        FilterCase{"OtherForCodeBeyondCatalogue",
                   InCategories({EventCategory::Other}),
                   {1, 200, kJune15},
                   true},
        FilterCase{
            "DecidedCategory", InCategories({EventCategory::Disablement}), {1, 7, kJune15}, true},
        // Words: case and Polish diacritics ignored, every word must occur.
        FilterCase{"WordsWithoutDiacritics", WithWords("usuniecie sieci"), {1, 43, kJune15}, true},
        FilterCase{"WordsWithDiacritics", WithWords("WŁĄCZENIE strefy"), {1, 38, kJune15}, true},
        FilterCase{"WordsAnyCase", WithWords("Przekaźnika ALARMU"), {2, 45, kJune15}, true},
        FilterCase{"OneWordMissing", WithWords("usuniecie baterii"), {1, 43, kJune15}, false},
        FilterCase{"PanelBytesSearchedAsLetters",
                   WithWords("usunięcie kontrolnej 2"),
                   {4, 161, kJune15},
                   true},
        FilterCase{
            "PanelByteOSearchedAsLetter", WithWords("akumulatorow"), {4, 165, kJune15}, true},
        FilterCase{"DotsAreNoWords", WithWords("alarm ....."), {1, 1, kJune15}, true},
        FilterCase{"BlankTextMatchesNoWord", WithWords("a"), {4, 40, kJune15}, false},
        // All together: every part must hold.
        FilterCase{"AllHold",
                   All(kJune15, kJune16, {EventCategory::Fault, EventCategory::Alarm}, "linii 2"),
                   {3, 9, kJune16},
                   true},
        FilterCase{"AllButDate",
                   All(kJune15, kJune16, {EventCategory::Fault, EventCategory::Alarm}, "linii 2"),
                   {3, 9, kJune17},
                   false},
        FilterCase{"AllButCategory",
                   All(kJune15, kJune16, {EventCategory::Alarm}, "linii 2"),
                   {3, 9, kJune16},
                   false},
        FilterCase{"AllButWords",
                   All(kJune15, kJune16, {EventCategory::Fault, EventCategory::Alarm}, "linii 1"),
                   {3, 9, kJune16},
                   false}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// PassesAll must be true only when the filter can refuse no event, or a caller that relies on it
// would show events that should be hidden.
TEST(EventFilter, PassesAllOnlyWithoutAnyCondition) {
  EXPECT_TRUE(EventFilter{}.PassesAll());
  // Spaces alone give no search words, so a search field with only blanks in it counts as empty.
  EXPECT_TRUE(WithWords("  ").PassesAll());
  EXPECT_FALSE(Between(kJune15, std::nullopt).PassesAll());
  EXPECT_FALSE(Between(std::nullopt, kJune15).PassesAll());
  // Other is a category like the rest; asking for it is a condition and must not be taken for "no
  // category chosen".
  EXPECT_FALSE(InCategories({EventCategory::Other}).PassesAll());
  EXPECT_FALSE(WithWords("a").PassesAll());
}

TEST(CatalogueSearchText, IsTheFoldedCatalogueText) {
  // Folded letters keep the text's width: dots to column 51, then spaces.
  EXPECT_EQ(CatalogueSearchText(1, 7), " wlaczenie strefy 2" + std::string(32, '.') + "   ");
  // The panel's own byte in this text is folded to "e", the same letter that a typed Ę becomes.
  // Without that, a search for "usuniecie" would miss the event.
  EXPECT_EQ(CatalogueSearchText(4, 160).substr(0, 12), " usuniecie u");
  // Codes without a text give a blank of the full width, 54 characters as above (19 + 32 + 3), and
  // no error. No search word can be found in it.
  EXPECT_EQ(CatalogueSearchText(4, 0), std::string(54, ' '));
  EXPECT_EQ(CatalogueSearchText(1, 255), std::string(54, ' '));
  // A wrong model, unlike a wrong code, is an error of the caller and throws; 0 and 5 are the
  // values just outside 1 to 4.
  EXPECT_THROW(CatalogueSearchText(0, 1), std::out_of_range);
  EXPECT_THROW(CatalogueSearchText(5, 1), std::out_of_range);
}

}  // namespace
}  // namespace kelvo
