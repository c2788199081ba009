/*
 * Loads a panel's facts and derives its end state from their timeline; an unknown panel gives
 * nullopt.
 */
#include "archive/panel_facts.h"

namespace kelvo::archive {

std::optional<insight::PanelState> PanelStateNow(Archive& archive, const std::string& panel) {
  const std::optional<PanelFacts> facts = LoadPanel(archive, panel);
  if (!facts) return std::nullopt;
  return insight::StateOf(facts->timeline);
}

}  // namespace kelvo::archive
