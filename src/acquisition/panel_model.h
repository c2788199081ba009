#pragma once
// The four KELVO panel models and everything that differs between them, in
// one table. "No model chosen" is an empty std::optional<PanelModel>.

#include <array>
#include <optional>
#include <string_view>

namespace kelvo {

// In the order of the model selector and of the report's model codes 1..4.
enum class PanelModel { Kelvo7100, Kelvo7200, Kelvo7300, Kelvo7400 };

struct PanelModelTraits {
  PanelModel model;
  std::string_view name;            // "KELVO 7300"
  int code;                         // model code 1..4 (selector item index + 1)
  int number;                       // 7100 .. 7400
  std::string_view reportFileName;  // "kv7300zd.txt"
  bool testsChecksum;               // the trailer's checksum is tested (KELVO 7300 only)
  int lastEventCode;                // highest event code of the model's catalogue
  // Event lines put a "." after the three-digit number (KELVO 7300, 7400), so
  // their time stamps stand under the column header's; the other models' stand
  // one column to the left.
  bool separatorAfterNumber;
};

inline constexpr std::array<PanelModelTraits, 4> kPanelModelTraits = {{
    {PanelModel::Kelvo7100, "KELVO 7100", 1, 7100, "kv7100zd.txt", false, 52, false},
    {PanelModel::Kelvo7200, "KELVO 7200", 2, 7200, "kv7200zd.txt", false, 117, false},
    {PanelModel::Kelvo7300, "KELVO 7300", 3, 7300, "kv7300zd.txt", true, 121, true},
    {PanelModel::Kelvo7400, "KELVO 7400", 4, 7400, "kv7400zd.txt", false, 256, true},
}};

// Every model, in selector order.
inline constexpr std::array<PanelModel, 4> kAllPanelModels = {
    PanelModel::Kelvo7100, PanelModel::Kelvo7200, PanelModel::Kelvo7300, PanelModel::Kelvo7400};

constexpr const PanelModelTraits& Traits(PanelModel model) {
  return kPanelModelTraits[static_cast<std::size_t>(model)];
}

// Item index 0..3 of the model selector.
constexpr int SelectorIndex(PanelModel model) {
  return static_cast<int>(model);
}

// The report's model code: 1..4, or 0 when no model is chosen.
constexpr int ModelCode(std::optional<PanelModel> model) {
  return model ? Traits(*model).code : 0;
}

// Lookups; any other value gives no model.
std::optional<PanelModel> PanelModelFromCode(int code);            // 1..4
std::optional<PanelModel> PanelModelFromNumber(int number);        // 7100, 7200, 7300, 7400
std::optional<PanelModel> PanelModelFromSelectorIndex(int index);  // 0..3 (-1: nothing selected)
std::optional<PanelModel> PanelModelFromNumber(std::string_view number);  // "7100" .. "7400"

}  // namespace kelvo
