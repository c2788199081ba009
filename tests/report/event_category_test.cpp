// The category table: every code of every catalogue has one category, the
// categories follow the texts' leading words except for the listed decisions,
// and the reviewed listing of all codes stays as reviewed.

#include "report/event_category.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/text_fold.h"
#include "report/catalogue.h"
#include "reviewed_listing.h"

namespace kelvo {
namespace {

using test::kListedModels;
using test::LastListedCode;
using test::ListedText;

TEST(EventCategoryTable, EveryCodeOfEveryModelHasACategory) {
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastListedCode(model); ++code) {
      EXPECT_TRUE(CategoryTableEntry(model, code).has_value())
          << "KELVO " << kListedModels[model] << " code " << code << " \""
          << ListedText(model, code) << "\" has no category";
    }
    // Nothing beyond the catalogue: a code there would be a typing error.
    EXPECT_FALSE(CategoryTableEntry(model, LastListedCode(model) + 1).has_value()) << model;
    EXPECT_FALSE(CategoryTableEntry(model, 0).has_value()) << model;
  }
}

// The category a text's leading word gives it, as the categories are defined;
// nullopt for a leading word no category names.
std::optional<EventCategory> ByLeadingWord(const std::string& utf8Text) {
  const std::string folded = FoldForSearch(utf8Text);
  std::istringstream words(folded);
  std::string first, second;
  words >> first >> second;
  auto startsWith = [](const std::string& word, std::string_view prefix) {
    return word.compare(0, prefix.size(), prefix) == 0;
  };
  if (first.empty() || startsWith(first, "---")) return EventCategory::Other;
  if (first == "alarm") return EventCategory::Alarm;
  if (startsWith(first, "uszk") || first == "doziemienie" || first == "brak")
    return EventCategory::Fault;
  if (startsWith(first, "usuni")) return EventCategory::FaultCleared;
  if ((first == "wlaczenie" || first == "wylaczenie") && startsWith(second, "testowania")) {
    return EventCategory::Test;
  }
  if (first == "testowanie") return EventCategory::Test;
  if (first == "wylaczenie" || first == "blokowanie") return EventCategory::Disablement;
  if (first == "wlaczenie" || startsWith(first, "odblokowani")) return EventCategory::Enablement;
  if (first == "zadzialanie") return EventCategory::Activation;
  for (std::string_view word :
       {"kasowanie", "potwierdzenie", "start", "stop", "restart", "przel", "zmiana", "wpis",
        "otwarcie", "zamkniecie", "obsluga", "tryb", "wznowienie"}) {
    if (startsWith(first, word)) return EventCategory::Operation;
  }
  return std::nullopt;
}

struct CategoryDecision {
  int model;
  int code;
  EventCategory category;
};

// Texts whose category is not the one their leading word gives, decided by
// their meaning.
constexpr CategoryDecision kDecisions[] = {
    // "WŁĄCZENIE strefy 2" at the place of zone 2's disablement (code 6 disables
    // zone 1, codes 38 and 39 enable zones 1 and 2).
    {1, 7, EventCategory::Disablement},
    // The alarm relay operating and releasing: an output, like the KELVO 7300's
    // ZADZIAŁANIE PRZEKAŹNIKÓW ALARMU and its KASOWANIE,ZWOLNIENIE.
    {1, 20, EventCategory::Activation},
    {1, 52, EventCategory::Activation},
    {2, 45, EventCategory::Activation},
    {2, 109, EventCategory::Activation},
    {3, 109, EventCategory::Activation},
    {4, 45, EventCategory::Activation},
    {4, 173, EventCategory::Activation},
    // Relays of the extinguishing panel releasing after their ZADZIAŁANIE.
    {3, 68, EventCategory::Activation},
    {3, 69, EventCategory::Activation},
    {3, 71, EventCategory::Activation},
    {3, 78, EventCategory::Activation},
    {3, 79, EventCategory::Activation},
    // UWOLNIENIE ŚRODKA GAŚNICZEGO: the extinguishant is released.
    {3, 55, EventCategory::Activation},
    // BRAK USZKODZEŃ (SYSTEMOWYCH): the end of a fault, not a fault.
    {1, 49, EventCategory::FaultCleared},
    {2, 105, EventCategory::FaultCleared},
    {4, 169, EventCategory::FaultCleared},
    {4, 183, EventCategory::FaultCleared},
    // WŁĄCZENIE CENTRALI LUB RESET: the panel starting.
    {2, 49, EventCategory::Operation},
    {4, 49, EventCategory::Operation},
    // WŁĄCZENIE / WYŁĄCZENIE 2 POZIOMU DOSTĘPU: the operator's access level.
    {3, 40, EventCategory::Operation},
    {3, 104, EventCategory::Operation},
};

TEST(EventCategoryTable, FollowsLeadingWordsExceptForTheDecisions) {
  std::map<std::pair<int, int>, EventCategory> decisions;
  for (const CategoryDecision& d : kDecisions) decisions[{d.model, d.code}] = d.category;
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastListedCode(model); ++code) {
      const std::string text = ListedText(model, code);
      const std::optional<EventCategory> byWord = ByLeadingWord(text);
      const auto decision = decisions.find({model, code});
      const std::string where = "KELVO " + std::to_string(kListedModels[model]) + " code " +
                                std::to_string(code) + " \"" + text + "\"";
      if (decision == decisions.end()) {
        ASSERT_TRUE(byWord.has_value()) << where << ": leading word of no category, decide";
        EXPECT_EQ(CategoryKey(CategoryOf(model, code)), CategoryKey(*byWord)) << where;
      } else {
        EXPECT_EQ(CategoryKey(CategoryOf(model, code)), CategoryKey(decision->second)) << where;
        EXPECT_NE(byWord, decision->second) << where << ": no decision needed";
      }
    }
  }
}

// Every code with its category and text, as reviewed; a change to the table or
// to a catalogue shows here line by line.
TEST(EventCategoryTable, ListingOfEveryCodeAsReviewed) {
  std::ostringstream actual;
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastListedCode(model); ++code) {
      char head[32];
      std::snprintf(head, sizeof head, "%d %3d %-14s", kListedModels[model], code,
                    std::string(CategoryKey(CategoryOf(model, code))).c_str());
      actual << head << ListedText(model, code) << '\n';
    }
  }
  test::ExpectAsReviewed(actual.str(), KELVO_CATEGORY_LISTING, "event_categories.actual.txt");
}

TEST(EventCategory, CodesOutsideTheCatalogueAreOther) {
  struct Case {
    int model;
    int code;
    EventCategory category;
  };
  for (const Case& c : {Case{1, 0, EventCategory::Other}, Case{1, 53, EventCategory::Other},
                        Case{1, 255, EventCategory::Other}, Case{2, 118, EventCategory::Other},
                        Case{3, 122, EventCategory::Other}, Case{4, 0, EventCategory::Other},
                        Case{4, 255, EventCategory::Disablement}, Case{3, 121, EventCategory::Test},
                        Case{1, -1, EventCategory::Other}, Case{4, 1000, EventCategory::Other}}) {
    EXPECT_EQ(CategoryOf(c.model, c.code), c.category) << c.model << " " << c.code;
  }
}

TEST(EventCategory, UnknownModelCodeThrows) {
  for (int model : {-1, 0, 5}) {
    EXPECT_THROW(CategoryOf(model, 1), std::out_of_range) << model;
    EXPECT_THROW(CategoryTableEntry(model, 1), std::out_of_range) << model;
  }
}

TEST(EventCategory, KeysAndLabels) {
  struct Case {
    EventCategory category;
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {EventCategory::Alarm, "alarm", "Alarmy"},
      {EventCategory::Fault, "fault", "Uszkodzenia"},
      {EventCategory::FaultCleared, "fault-cleared", "Usunięcia uszkodzeń"},
      {EventCategory::Disablement, "disablement", "Wyłączenia i blokady"},
      {EventCategory::Enablement, "enablement", "Włączenia i odblokowania"},
      {EventCategory::Test, "test", "Testy"},
      {EventCategory::Activation, "activation", "Zadziałania"},
      {EventCategory::Operation, "operation", "Obsługa"},
      {EventCategory::Other, "other", "Inne"},
  };
  ASSERT_EQ(std::size(cases), kAllEventCategories.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(kAllEventCategories[i], c.category) << c.key;
    EXPECT_EQ(CategoryKey(c.category), c.key);
    EXPECT_EQ(CategoryLabel(c.category), c.label) << c.key;
    EXPECT_EQ(CategoryFromKey(c.key), c.category) << c.key;
  }
  for (const char* notAKey : {"", "Alarm", "ALARM", "alarms", "fault_cleared", " test"}) {
    EXPECT_EQ(CategoryFromKey(notAKey), std::nullopt) << '"' << notAKey << '"';
  }
}

}  // namespace
}  // namespace kelvo
