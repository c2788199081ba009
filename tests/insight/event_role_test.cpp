// The role table: every code of every catalogue has a role, every condition a
// code opens can be closed (and every close has its opening), the roles agree
// with the codes' categories, a numbered subject carries its text's number,
// and the reviewed listing of all codes stays as reviewed.

#include "insight/event_role.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "report/catalogue.h"
#include "report/event_category.h"
#include "reviewed_listing.h"

namespace kelvo::insight {
namespace {

using test::kListedModels;
using test::LastListedCode;
using test::ListedText;

std::string Where(int model, int code) {
  return "KELVO " + std::to_string(kListedModels[model]) + " code " + std::to_string(code) + " \"" +
         ListedText(model, code) + "\"";
}

TEST(EventRoleTable, EveryCodeOfEveryModelHasARole) {
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastListedCode(model); ++code)
      EXPECT_TRUE(RoleTableCovers(model, code)) << Where(model, code) << " has no role";
    // Nothing beyond the catalogue: a code there would be a typing error.
    EXPECT_FALSE(RoleTableCovers(model, LastListedCode(model) + 1)) << model;
    EXPECT_FALSE(RoleTableCovers(model, 0)) << model;
  }
}

// Every condition a model's codes open is closed by one of its codes (by its
// subject or all of its kind at once), or by a reset when it stays open until
// one; every close closes what some code opens.
TEST(EventRoleTable, EveryOpenedConditionCanCloseAndEveryCloseHasItsOpening) {
  for (int model = 1; model <= 4; ++model) {
    std::set<std::pair<ConditionKind, SubjectId>> opened, closed;
    std::set<ConditionKind> closedEvery;
    bool resets = false;
    std::vector<std::tuple<int, ConditionKind, SubjectId>> untilReset;
    for (int code = 1; code <= LastListedCode(model); ++code) {
      for (const EventEffect& e : RoleOf(model, code)) {
        if (e.action == EffectAction::Opens) opened.insert({e.kind, e.subject});
        if (e.action == EffectAction::OpensUntilReset)
          untilReset.emplace_back(code, e.kind, e.subject);
        if (e.action == EffectAction::Closes) closed.insert({e.kind, e.subject});
        if (e.action == EffectAction::ClosesEvery) closedEvery.insert(e.kind);
        if (e.action == EffectAction::Resets) resets = true;
      }
    }
    for (const auto& [kind, subject] : opened)
      EXPECT_TRUE(closed.count({kind, subject}) > 0 || closedEvery.count(kind) > 0)
          << "KELVO " << kListedModels[model] << ": nothing closes " << KindKey(kind) << " \""
          << SubjectName(subject) << "\"";
    for (const auto& [kind, subject] : closed)
      EXPECT_TRUE(opened.count({kind, subject}) > 0)
          << "KELVO " << kListedModels[model] << ": nothing opens " << KindKey(kind) << " \""
          << SubjectName(subject) << "\" that a code closes";
    for (const auto& [code, kind, subject] : untilReset) {
      EXPECT_TRUE(resets) << Where(model, code) << " stays open until a reset the model lacks";
      EXPECT_EQ(closed.count({kind, subject}), 0u)
          << Where(model, code) << " has a close of its own: no need to wait for a reset";
    }
  }
}

// The category a role's first effect goes with.
EventCategory CategoryOfRole(const EventEffect& e) {
  const bool opens = e.action == EffectAction::Opens || e.action == EffectAction::OpensUntilReset;
  switch (e.kind) {
    case ConditionKind::Fault:
      return opens ? EventCategory::Fault : EventCategory::FaultCleared;
    case ConditionKind::Disablement:
      return opens ? EventCategory::Disablement : EventCategory::Enablement;
    case ConditionKind::Test:
      return EventCategory::Test;
    case ConditionKind::Alarm:
      return opens ? EventCategory::Alarm : EventCategory::Operation;
    case ConditionKind::Mode:
      return EventCategory::Operation;
    case ConditionKind::Activation:
      return EventCategory::Activation;
  }
  return EventCategory::Other;
}

TEST(EventRoleTable, RolesAgreeWithTheCategories) {
  const std::set<EventCategory> stateful = {EventCategory::Alarm,        EventCategory::Fault,
                                            EventCategory::FaultCleared, EventCategory::Disablement,
                                            EventCategory::Enablement,   EventCategory::Test,
                                            EventCategory::Activation};
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastListedCode(model); ++code) {
      const auto effects = RoleOf(model, code);
      const EventCategory category = CategoryOf(model, code);
      if (effects.empty()) {
        EXPECT_EQ(stateful.count(category), 0u)
            << Where(model, code) << " of category " << CategoryKey(category) << " has no role";
        continue;
      }
      const EventEffect& first = effects.front();
      const bool general = first.action == EffectAction::ClosesEvery ||
                           first.action == EffectAction::Resets ||
                           first.action == EffectAction::MakesUncertain;
      // A general effect goes with the text that announces it: a reset or a
      // restart is operation, "BRAK USZKODZEŃ" a fault cleared.
      const EventCategory expected = !general ? CategoryOfRole(first)
                                     : first.kind == ConditionKind::Fault
                                         ? EventCategory::FaultCleared
                                         : EventCategory::Operation;
      EXPECT_EQ(CategoryKey(category), CategoryKey(expected))
          << Where(model, code) << ": " << DescribeRole(effects);
    }
  }
}

// The numbers in a text, in order ("LINII KONTR.CIŚNIENIA, MASY (Z.9-10)":
// 9, 10).
std::vector<std::string> Numbers(const std::string& text) {
  std::vector<std::string> numbers;
  std::string digits;
  for (char c : text + " ") {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (!digits.empty()) {
      numbers.push_back(digits);
      digits.clear();
    }
  }
  return numbers;
}

// A numbered subject names its event's number ("USZKODZENIE 5 STREFY" is
// "strefa 5"), so that a range of codes shifted by one shows.
TEST(EventRoleTable, SubjectsCarryTheNumbersOfTheirTexts) {
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastListedCode(model); ++code) {
      const std::vector<std::string> inText = Numbers(ListedText(model, code));
      for (const EventEffect& e : RoleOf(model, code)) {
        if (e.action != EffectAction::Opens && e.action != EffectAction::OpensUntilReset &&
            e.action != EffectAction::Closes)
          continue;
        const std::vector<std::string> inSubject = Numbers(SubjectName(e.subject));
        const bool found =
            inSubject.empty() || std::search(inText.begin(), inText.end(), inSubject.begin(),
                                             inSubject.end()) != inText.end();
        EXPECT_TRUE(found) << Where(model, code) << ": subject \"" << SubjectName(e.subject)
                           << "\"";
      }
    }
  }
}

// Every code with its role and text, as reviewed; a change to the table or to
// a catalogue shows here line by line.
TEST(EventRoleTable, ListingOfEveryCodeAsReviewed) {
  std::ostringstream actual;
  for (int model = 1; model <= 4; ++model) {
    for (int code = 1; code <= LastListedCode(model); ++code) {
      char head[32];
      std::snprintf(head, sizeof head, "%d %3d | ", kListedModels[model], code);
      actual << head << DescribeRole(RoleOf(model, code)) << " | " << ListedText(model, code)
             << '\n';
    }
  }
  test::ExpectAsReviewed(actual.str(), KELVO_ROLE_LISTING, "event_roles.actual.txt");
}

TEST(EventRole, CodesOutsideTheCatalogueHaveNone) {
  for (const auto& [model, code] :
       {std::pair{1, 0}, std::pair{1, 53}, std::pair{2, 118}, std::pair{3, 122}, std::pair{3, 255},
        std::pair{4, 0}, std::pair{4, 257}, std::pair{1, -1}})
    EXPECT_TRUE(RoleOf(model, code).empty()) << model << " " << code;
  for (int model : {-1, 0, 5}) {
    EXPECT_THROW(RoleOf(model, 1), std::out_of_range) << model;
    EXPECT_THROW(RoleTableCovers(model, 1), std::out_of_range) << model;
    EXPECT_THROW(TestableSubjects(model), std::out_of_range) << model;
  }
}

TEST(EventRole, KindKeysAndLabels) {
  struct Case {
    ConditionKind kind;
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {ConditionKind::Fault, "fault", "uszkodzenie"},
      {ConditionKind::Disablement, "disablement", "wyłączenie"},
      {ConditionKind::Test, "test", "test"},
      {ConditionKind::Alarm, "alarm", "alarm"},
      {ConditionKind::Mode, "mode", "tryb"},
      {ConditionKind::Activation, "activation", "zadziałanie"},
  };
  ASSERT_EQ(std::size(cases), kAllConditionKinds.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(kAllConditionKinds[i], cases[i].kind);
    EXPECT_EQ(KindKey(cases[i].kind), cases[i].key);
    EXPECT_EQ(KindLabel(cases[i].kind), cases[i].label);
    EXPECT_EQ(KindFromKey(cases[i].key), cases[i].kind);
  }
  for (const char* notAKey : {"", "Fault", "faults", "fault-cleared", "enablement"})
    EXPECT_EQ(KindFromKey(notAKey), std::nullopt) << notAKey;
}

// The subjects with a test mode, per model, in the order of their codes.
TEST(EventRole, TestableSubjects) {
  auto names = [](int model) {
    std::vector<std::string> list;
    for (SubjectId s : TestableSubjects(model)) list.push_back(SubjectName(s));
    return list;
  };
  EXPECT_EQ(names(1), (std::vector<std::string>{"strefa 1", "strefa 2"}));
  EXPECT_EQ(names(2).size(), 8u);
  EXPECT_EQ(names(3), (std::vector<std::string>{"linia 1", "linia 2", "przyciski START, STOP"}));
  ASSERT_EQ(names(4).size(), 24u);
  EXPECT_EQ(names(4).front(), "strefa 1");
  EXPECT_EQ(names(4).back(), "strefa 24");
}

}  // namespace
}  // namespace kelvo::insight
