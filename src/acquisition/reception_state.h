#pragma once
// Program-wide state of a reception.

#include <cstdint>

namespace kelvo {

// Model codes: 0 = none chosen, then the order of the model selector.
inline constexpr int kNoModel = 0;
inline constexpr int kModel7100 = 1;
inline constexpr int kModel7200 = 2;
inline constexpr int kModel7300 = 3;
inline constexpr int kModel7400 = 4;

inline constexpr int kProgressMax = 18000;

struct TReceptionState {
  std::uint8_t modelCode = kNoModel;   // written only by the model selection
  std::uint8_t frameComplete = 0;      // 1 after a capture of a sound frame
  std::uint8_t transmissionError = 0;  // 1 while a failed reception awaits acknowledgement
  int progress = 0;                    // last value given to the progress bar
};

}  // namespace kelvo
