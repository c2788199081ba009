/*
 * Resolves codes, numbers and selector positions to a model by scanning the traits table or
 * indexing the model list, giving an empty optional when nothing matches.
 */
#include "acquisition/panel_model.h"

namespace kelvo {

std::optional<PanelModel> PanelModelFromCode(int code) {
  for (const PanelModelTraits& t : kPanelModelTraits) {
    if (t.code == code) return t.model;
  }
  return std::nullopt;
}

std::optional<PanelModel> PanelModelFromNumber(int number) {
  for (const PanelModelTraits& t : kPanelModelTraits) {
    if (t.number == number) return t.model;
  }
  return std::nullopt;
}

std::optional<PanelModel> PanelModelFromSelectorIndex(int index) {
  if (index < 0 || index >= static_cast<int>(kAllPanelModels.size())) return std::nullopt;
  return kAllPanelModels[static_cast<std::size_t>(index)];
}

std::optional<PanelModel> PanelModelFromNumber(std::string_view number) {
  // Exactly the digits of the model's name, "KELVO 7300" -> "7300".
  for (const PanelModelTraits& t : kPanelModelTraits) {
    // The space in "KELVO 7300" is at 5, so the text from 6 on, "7300", must match whole; "730"
    // finds nothing.
    if (t.name.substr(t.name.find(' ') + 1) == number) return t.model;
  }
  return std::nullopt;
}

}  // namespace kelvo
