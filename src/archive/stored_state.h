#pragma once
// The state the archive keeps per panel (table panel_states): the running
// state at the end of the panel's history (insight/running_state.h) with the
// receive time of the reading it stands at, as one compact JSON text, and
// beside it what tells whether it is still the history's (the role table's
// version, the events and readings of the history it was made from) and
// which kinds it holds open (so that state --all reads only those).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "insight/running_state.h"

namespace kelvo::archive {

struct StoredState {
  insight::RunningState running;
  std::string readingReceived;  // the receive time of running.reading as stored (FormatUtc)
};

std::string EncodeState(const StoredState& state);
// None when the text is no state this program wrote.
std::optional<StoredState> DecodeState(std::string_view text);

// Bit (1 << kind) for every kind open in the state.
unsigned KindsOpen(const insight::RunningState& state);
unsigned KindsMask(const std::vector<insight::ConditionKind>& kinds);  // every kind when empty

// A panel's state as state --all lists it: `kept` when the stored state is
// that of the panel's history as it stands and of the program's role table;
// otherwise the history is to be replayed.
struct PanelStateEntry {
  std::string panel;
  int model = 0;
  bool fresh = false;               // the stored state is the history's
  unsigned kinds = 0;               // the kinds it holds open (when fresh)
  std::optional<StoredState> kept;  // fresh, and holding a kind asked for
};

}  // namespace kelvo::archive
