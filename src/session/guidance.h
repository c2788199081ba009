#pragma once
// Operator guidance: which instruction and error texts of the main window
// each event of a reception session shows, hides or greys.

#include <array>
#include <cstddef>

namespace kelvo {

// The guidance labels, in the column order of the table below.
enum class TGuidanceLabel : std::size_t {
  Label7,   // "NACIŚNIJ W CENTRALCE (przez czas >5s)  PRZYCISK  "
  Label8,   // "\" POTWIERDZENIE \""
  Label16,  // "I CZEKAJ  18s"
  Label5,   // "POCZEKAJ DO ZAKOŃCZENIA TRANSMISJI "
  Label12,  // "I NACIŚNIJ PRZYCISK \" WYJŚCIE \""
  Label1,   // "ZAKŁÓCONA TRANSMISJA "
  Label18,  // " powtorz odczyt"
};
inline constexpr std::size_t kGuidanceLabels = 7;

enum class TLabelChange { Keep, Show, Hide, Grey };

enum class TGuidanceEvent {
  Start,                 // construction and FormCreate
  PortChosen,            // a port picked in the port selector
  CaptureStarts,         // first characters of a dump
  ChecksumFailure,       // a dump whose checksum is wrong
  TimeoutWithoutFrame,   // reception timeout with no good frame
  ExitPressedWithError,  // "WYJŚCIE" pressed with an error pending
  ExitMenuWithError,     // "Wyjscie" chosen with an error pending
};

using TGuidanceRow = std::array<TLabelChange, kGuidanceLabels>;

// The changes an event makes to the seven guidance labels.
const TGuidanceRow& GuidanceRow(TGuidanceEvent event);

}  // namespace kelvo
