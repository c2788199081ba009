#pragma once
// Operator guidance: which instruction and error texts of the main window
// each event of a reception session shows, hides or greys.

#include <array>
#include <cstddef>

namespace kelvo {

// The window's seven guidance texts, in the column order of a row:
//   0 hold the panel's key ("NACIŚNIJ W CENTRALCE (przez czas >5s)  PRZYCISK  ")
//   1 the key's name ("\" POTWIERDZENIE \"")
//   2 wait 18 s ("I CZEKAJ  18s")
//   3 wait for the end of the transmission ("POCZEKAJ DO ZAKOŃCZENIA TRANSMISJI ")
//   4 then press WYJŚCIE ("I NACIŚNIJ PRZYCISK \" WYJŚCIE \"")
//   5 the transmission was disturbed ("ZAKŁÓCONA TRANSMISJA ")
//   6 repeat the reading (" powtorz odczyt")
inline constexpr std::size_t kGuidanceLabels = 7;

enum class LabelChange { Keep, Show, Hide, Grey };

enum class GuidanceEvent {
  Start,                 // construction and FormCreate
  PortChosen,            // a port picked in the port selector
  CaptureStarts,         // first characters of a dump
  ChecksumFailure,       // a dump whose checksum is wrong
  TimeoutWithoutFrame,   // reception timeout with no good frame
  ExitPressedWithError,  // "WYJŚCIE" pressed with an error pending
  ExitMenuWithError,     // "Wyjscie" chosen with an error pending
};

using GuidanceChanges = std::array<LabelChange, kGuidanceLabels>;

// The changes an event makes to the seven guidance labels.
const GuidanceChanges& GuidanceRow(GuidanceEvent event);

}  // namespace kelvo
