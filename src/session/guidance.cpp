#include "session/guidance.h"

namespace kelvo {
namespace {

constexpr LabelChange K = LabelChange::Keep;
constexpr LabelChange S = LabelChange::Show;
constexpr LabelChange H = LabelChange::Hide;
constexpr LabelChange G = LabelChange::Grey;

// "I CZEKAJ  18s" (wait 18 s) shares its line with "I NACIŚNIJ PRZYCISK
// \" WYJŚCIE \"" (press WYJŚCIE): the error guidance hides it, and either
// acknowledgement brings it back with the other instructions.
// clang-format off
//                                  hold  key  wait  wait-end  press-exit  disturbed  repeat
constexpr GuidanceChanges kStart{               H, H, H, H, H, H, H};
constexpr GuidanceChanges kPortChosen{          S, S, S, K, K, K, K};
constexpr GuidanceChanges kCaptureStarts{       K, G, K, K, K, H, H};
constexpr GuidanceChanges kChecksumFailure{     H, H, H, S, S, S, S};
constexpr GuidanceChanges kTimeoutWithoutFrame{ H, H, H, S, S, S, K};
constexpr GuidanceChanges kExitPressedWithError{S, S, S, H, H, H, H};
constexpr GuidanceChanges kExitMenuWithError{   S, S, S, H, H, H, H};
// clang-format on

}  // namespace

const GuidanceChanges& GuidanceRow(GuidanceEvent event) {
  switch (event) {
    case GuidanceEvent::Start:
      return kStart;
    case GuidanceEvent::PortChosen:
      return kPortChosen;
    case GuidanceEvent::CaptureStarts:
      return kCaptureStarts;
    case GuidanceEvent::ChecksumFailure:
      return kChecksumFailure;
    case GuidanceEvent::TimeoutWithoutFrame:
      return kTimeoutWithoutFrame;
    case GuidanceEvent::ExitPressedWithError:
      return kExitPressedWithError;
    case GuidanceEvent::ExitMenuWithError:
      return kExitMenuWithError;
  }
  return kStart;
}

}  // namespace kelvo
