/*
 * Pins the fixed facts of the four panel models and the lookups that lead back to a model from its
 * code, number or selector index. One table of ModelCase rows drives both parameterised tests, so
 * traits and lookups are held to the same values. The last test gives the lookups values that
 * belong to no model and expects an empty result.
 */
#include "acquisition/panel_model.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kelvo {
namespace {

struct ModelCase {
  PanelModel model;
  const char* name;
  int code;
  int number;
  int selectorIndex;
  const char* file;
  bool testsChecksum;
  int lastEventCode;
  bool separator;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << c.name;
}

class PanelModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(PanelModelTest, TraitsHoldTheModelsFacts) {
  const ModelCase& c = GetParam();
  const PanelModelTraits& t = Traits(c.model);
  EXPECT_EQ(t.model, c.model);
  EXPECT_EQ(t.name, c.name);
  EXPECT_EQ(t.code, c.code);
  EXPECT_EQ(ModelCode(c.model), c.code);
  EXPECT_EQ(t.number, c.number);
  EXPECT_EQ(SelectorIndex(c.model), c.selectorIndex);
  EXPECT_EQ(t.reportFileName, c.file);
  EXPECT_EQ(t.testsChecksum, c.testsChecksum);
  EXPECT_EQ(t.lastEventCode, c.lastEventCode);
  EXPECT_EQ(t.separatorAfterNumber, c.separator);
  // kAllPanelModels has to stay in selector order, because a selector index is used directly as
  // its subscript.
  EXPECT_EQ(kAllPanelModels[static_cast<std::size_t>(c.selectorIndex)], c.model);
}

TEST_P(PanelModelTest, EveryLookupFindsTheModel) {
  const ModelCase& c = GetParam();
  EXPECT_EQ(PanelModelFromCode(c.code), c.model);
  EXPECT_EQ(PanelModelFromNumber(c.number), c.model);
  EXPECT_EQ(PanelModelFromNumber(std::to_string(c.number)), c.model);
  EXPECT_EQ(PanelModelFromSelectorIndex(c.selectorIndex), c.model);
}

// Codes start at 1 and selector indexes at 0, so 3 means Kelvo7300 as a code but Kelvo7400 as an
// index. The last event code 256 does not fit in one byte, so that trait needs a wider type.
INSTANTIATE_TEST_SUITE_P(Models, PanelModelTest,
                         ::testing::Values(ModelCase{PanelModel::Kelvo7100, "KELVO 7100", 1, 7100,
                                                     0, "kv7100zd.txt", false, 52, false},
                                           ModelCase{PanelModel::Kelvo7200, "KELVO 7200", 2, 7200,
                                                     1, "kv7200zd.txt", false, 117, false},
                                           ModelCase{PanelModel::Kelvo7300, "KELVO 7300", 3, 7300,
                                                     2, "kv7300zd.txt", true, 121, true},
                                           ModelCase{PanelModel::Kelvo7400, "KELVO 7400", 4, 7400,
                                                     3, "kv7400zd.txt", false, 256, true}),
                         [](const auto& info) { return std::to_string(info.param.number); });

TEST(PanelModelLookup, OtherValuesGiveNoModel) {
  for (int code : {-1, 0, 5, 7100}) EXPECT_EQ(PanelModelFromCode(code), std::nullopt) << code;
  for (int number : {0, 1, 3, 7000, 7150, 7500, 8100}) {
    EXPECT_EQ(PanelModelFromNumber(number), std::nullopt) << number;
  }
  for (int index : {-1, 4, 100}) {
    EXPECT_EQ(PanelModelFromSelectorIndex(index), std::nullopt) << index;
  }
  // The text has to be the bare four digits, without leading zero, blank, sign or suffix. "3" is a
  // valid code, but not a number.
  for (const char* text :
       {"", "7", "07100", "7100 ", " 7100", "+7100", "7100x", "KELVO 7100", "kv7100zd.txt", "3"}) {
    EXPECT_EQ(PanelModelFromNumber(std::string(text)), std::nullopt) << '"' << text << '"';
  }
  // 0 stands for no model, which is why the code lookup above must find nothing for it.
  EXPECT_EQ(ModelCode(std::nullopt), 0);
}

}  // namespace
}  // namespace kelvo
