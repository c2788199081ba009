// The category table: every code of every catalogue has one category, the
// categories follow the texts' leading words except for the listed decisions,
// and the reviewed listing of all codes stays as reviewed.

#include "report/event_category.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/codepage.h"
#include "common/text_fold.h"
#include "report/catalogue.h"

namespace kelvo {
namespace {

using enum EventCategory;

constexpr int kModelNumbers[] = {0, 7100, 7200, 7300, 7400};

int LastCode(int model) {
  return TEventCatalogue::ForModel(model).LastCode();
}

// The catalogue text in UTF-8 without its leading space and its trailing dots
// and spaces.
std::string ShortText(int model, int code) {
  std::string text = Cp1250ToUtf8(TEventCatalogue::ForModel(model).Text(code));
  const std::size_t end = text.find_last_not_of(" .");
  text.erase(end == std::string::npos ? 0 : end + 1);
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

TEST(EventCategoryTable, EveryCodeOfEveryModelHasACategory) {
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastCode(model); ++code) {
      EXPECT_TRUE(CategoryTableEntry(model, code).has_value())
          << "KELVO " << kModelNumbers[model] << " code " << code << " \"" << ShortText(model, code)
          << "\" has no category";
    }
    // Nothing beyond the catalogue: a code there would be a typing error.
    EXPECT_FALSE(CategoryTableEntry(model, LastCode(model) + 1).has_value()) << model;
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
  if (first.empty() || startsWith(first, "---")) return kOther;
  if (first == "alarm") return kAlarm;
  if (startsWith(first, "uszk") || first == "doziemienie" || first == "brak") return kFault;
  if (startsWith(first, "usuni")) return kFaultCleared;
  if ((first == "wlaczenie" || first == "wylaczenie") && startsWith(second, "testowania")) {
    return kTest;
  }
  if (first == "testowanie") return kTest;
  if (first == "wylaczenie" || first == "blokowanie") return kDisablement;
  if (first == "wlaczenie" || startsWith(first, "odblokowani")) return kEnablement;
  if (first == "zadzialanie") return kActivation;
  for (std::string_view word :
       {"kasowanie", "potwierdzenie", "start", "stop", "restart", "przel", "zmiana", "wpis",
        "otwarcie", "zamkniecie", "obsluga", "tryb", "wznowienie"}) {
    if (startsWith(first, word)) return kOperation;
  }
  return std::nullopt;
}

struct TDecision {
  int model;
  int code;
  EventCategory category;
};

// Texts whose category is not the one their leading word gives, decided by
// their meaning.
constexpr TDecision kDecisions[] = {
    // "WŁĄCZENIE strefy 2" at the place of zone 2's disablement (code 6 disables
    // zone 1, codes 38 and 39 enable zones 1 and 2).
    {1, 7, kDisablement},
    // The alarm relay operating and releasing: an output, like the KELVO 7300's
    // ZADZIAŁANIE PRZEKAŹNIKÓW ALARMU and its KASOWANIE,ZWOLNIENIE.
    {1, 20, kActivation},
    {1, 52, kActivation},
    {2, 45, kActivation},
    {2, 109, kActivation},
    {3, 109, kActivation},
    {4, 45, kActivation},
    {4, 173, kActivation},
    // Relays of the extinguishing panel releasing after their ZADZIAŁANIE.
    {3, 68, kActivation},
    {3, 69, kActivation},
    {3, 71, kActivation},
    {3, 78, kActivation},
    {3, 79, kActivation},
    // UWOLNIENIE ŚRODKA GAŚNICZEGO: the extinguishant is released.
    {3, 55, kActivation},
    // BRAK USZKODZEŃ (SYSTEMOWYCH): the end of a fault, not a fault.
    {1, 49, kFaultCleared},
    {2, 105, kFaultCleared},
    {4, 169, kFaultCleared},
    {4, 183, kFaultCleared},
    // WŁĄCZENIE CENTRALI LUB RESET: the panel starting.
    {2, 49, kOperation},
    {4, 49, kOperation},
    // WŁĄCZENIE / WYŁĄCZENIE 2 POZIOMU DOSTĘPU: the operator's access level.
    {3, 40, kOperation},
    {3, 104, kOperation},
};

TEST(EventCategoryTable, FollowsLeadingWordsExceptForTheDecisions) {
  std::map<std::pair<int, int>, EventCategory> decisions;
  for (const TDecision& d : kDecisions) decisions[{d.model, d.code}] = d.category;
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastCode(model); ++code) {
      const std::string text = ShortText(model, code);
      const std::optional<EventCategory> byWord = ByLeadingWord(text);
      const auto decision = decisions.find({model, code});
      const std::string where = "KELVO " + std::to_string(kModelNumbers[model]) + " code " +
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
    for (int code = 1; code <= LastCode(model); ++code) {
      char head[32];
      std::snprintf(head, sizeof head, "%d %3d %-14s", kModelNumbers[model], code,
                    std::string(CategoryKey(CategoryOf(model, code))).c_str());
      actual << head << ShortText(model, code) << '\n';
    }
  }
  std::ifstream file(KELVO_CATEGORY_LISTING, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << KELVO_CATEGORY_LISTING;
  std::stringstream expected;
  expected << file.rdbuf();
  if (expected.str() == actual.str()) return;

  std::istringstream a(actual.str()), e(expected.str());
  std::string lineA, lineE;
  int differences = 0;
  while (static_cast<bool>(std::getline(a, lineA)) | static_cast<bool>(std::getline(e, lineE))) {
    if (lineA != lineE && ++differences <= 20) {
      ADD_FAILURE() << "reviewed: " << lineE << "\n  now:      " << lineA;
    }
    lineA.clear();
    lineE.clear();
  }
  std::ofstream("event_categories.actual.txt", std::ios::binary) << actual.str();
  ADD_FAILURE() << differences << " lines differ; the whole listing is in "
                << "event_categories.actual.txt of the test's working folder";
}

TEST(EventCategory, CodesOutsideTheCatalogueAreOther) {
  struct Case {
    int model;
    int code;
    EventCategory category;
  };
  for (const Case& c :
       {Case{1, 0, kOther}, Case{1, 53, kOther}, Case{1, 255, kOther}, Case{2, 118, kOther},
        Case{3, 122, kOther}, Case{4, 0, kOther}, Case{4, 255, kDisablement}, Case{3, 121, kTest},
        Case{1, -1, kOther}, Case{4, 1000, kOther}}) {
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
      {kAlarm, "alarm", "Alarmy"},
      {kFault, "fault", "Uszkodzenia"},
      {kFaultCleared, "fault-cleared", "Usunięcia uszkodzeń"},
      {kDisablement, "disablement", "Wyłączenia i blokady"},
      {kEnablement, "enablement", "Włączenia i odblokowania"},
      {kTest, "test", "Testy"},
      {kActivation, "activation", "Zadziałania"},
      {kOperation, "operation", "Obsługa"},
      {kOther, "other", "Inne"},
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
