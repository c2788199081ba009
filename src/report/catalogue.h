#pragma once
// Per panel model: the report header line and the Polish event texts by event
// code. All texts are Windows-1250 bytes.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/panel_model.h"
#include "acquisition/reading.h"

namespace kelvo {

inline constexpr std::size_t kEventTextBytes = 54;

class TEventCatalogue {
 public:
  // The catalogue of model code 1..4 (KELVO 7100 .. KELVO 7400). Throws
  // std::out_of_range for any other model code.
  static const TEventCatalogue& ForModel(int modelCode);

  // The model header line (66 or 67 characters, without line end).
  const std::string& Header() const { return header_; }
  // The 54-character event text of an event code 0..255. Codes above the
  // model's last code (and code 0, which marks an empty slot) give 54 spaces.
  const std::string& Text(int eventCode) const;
  // The highest event code the model defines.
  int LastCode() const { return static_cast<int>(texts_.size()); }

  TEventCatalogue(std::string header, std::vector<std::string> texts)
      : header_(std::move(header)), texts_(std::move(texts)) {}

 private:
  std::string header_;
  std::vector<std::string> texts_;  // texts_[code - 1]
};

// The catalogue of a model.
const TEventCatalogue& CatalogueFor(PanelModel model);

// The 54-character text a report shows for an event of a reading of `model`.
const std::string& EventText(const Event& event, PanelModel model);

// How many of `reading`'s events have a code to which `model`'s catalogue
// gives no text (their report lines show a blank text).
std::size_t EventsWithoutText(const Reading& reading, PanelModel model);

// Whether the model chosen for a reading is in doubt: so many of its events
// have no text in that model's catalogue (at least 5, and at least a quarter
// of them) that the dump is likely another model's. The report is written
// as it is all the same; the window asks whether the right model was chosen.
bool ModelInDoubt(const Reading& reading, PanelModel model);

// Windows-1250 text of a reading of `model` as it is shown, printed or
// exported. The KELVO 7400 writes its own bytes 0xA8 ("¨") and 0xE0 ("ŕ") in
// a few names where the others have "Ę" and "Ó" ("USUNI¨CIE",
// "AKUMULATORŕW"); for that model those bytes become the letters meant, before
// the text is converted from its code page. Report files keep the bytes as
// the panel sent them; other models' texts are returned unchanged.
std::string ShownText(std::optional<PanelModel> model, std::string text);

}  // namespace kelvo
