#pragma once
// Program-wide state of a reception.

#include <cstdint>
#include <optional>

#include "acquisition/panel_model.h"

namespace kelvo {

// Model codes: 0 = none chosen, then the order of the model selector
// (ModelCode() of the model table).
inline constexpr int kNoModel = ModelCode(std::nullopt);
inline constexpr int kModel7100 = ModelCode(PanelModel::Kelvo7100);
inline constexpr int kModel7200 = ModelCode(PanelModel::Kelvo7200);
inline constexpr int kModel7300 = ModelCode(PanelModel::Kelvo7300);
inline constexpr int kModel7400 = ModelCode(PanelModel::Kelvo7400);

inline constexpr int kProgressMax = 18000;

struct ReceptionState {
  std::uint8_t modelCode = kNoModel;   // written only by the model selection
  std::uint8_t frameComplete = 0;      // 1 after a capture of a sound frame
  std::uint8_t transmissionError = 0;  // 1 while a failed reception awaits acknowledgement
  int progress = 0;                    // last value given to the progress bar
};

}  // namespace kelvo
