#include "session/guidance.h"

namespace kelvo {
namespace {

constexpr TLabelChange K = TLabelChange::Keep;
constexpr TLabelChange S = TLabelChange::Show;
constexpr TLabelChange H = TLabelChange::Hide;
constexpr TLabelChange G = TLabelChange::Grey;

// "I CZEKAJ  18s" (wait 18 s) shares its line with "I NACIŚNIJ PRZYCISK
// \" WYJŚCIE \"" (press WYJŚCIE): the error guidance hides it, and either
// acknowledgement brings it back with the other instructions.
// clang-format off
//                                  hold  key  wait  wait-end  press-exit  disturbed  repeat
constexpr TGuidanceRow kStart{               H, H, H, H, H, H, H};
constexpr TGuidanceRow kPortChosen{          S, S, S, K, K, K, K};
constexpr TGuidanceRow kCaptureStarts{       K, G, K, K, K, H, H};
constexpr TGuidanceRow kChecksumFailure{     H, H, H, S, S, S, S};
constexpr TGuidanceRow kTimeoutWithoutFrame{ H, H, H, S, S, S, K};
constexpr TGuidanceRow kExitPressedWithError{S, S, S, H, H, H, H};
constexpr TGuidanceRow kExitMenuWithError{   S, S, S, H, H, H, H};
// clang-format on

}  // namespace

const TGuidanceRow& GuidanceRow(TGuidanceEvent event) {
  switch (event) {
    case TGuidanceEvent::Start:
      return kStart;
    case TGuidanceEvent::PortChosen:
      return kPortChosen;
    case TGuidanceEvent::CaptureStarts:
      return kCaptureStarts;
    case TGuidanceEvent::ChecksumFailure:
      return kChecksumFailure;
    case TGuidanceEvent::TimeoutWithoutFrame:
      return kTimeoutWithoutFrame;
    case TGuidanceEvent::ExitPressedWithError:
      return kExitPressedWithError;
    case TGuidanceEvent::ExitMenuWithError:
      return kExitMenuWithError;
  }
  return kStart;
}

}  // namespace kelvo
