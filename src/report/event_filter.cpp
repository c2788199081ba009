/*
 * Decides whether an event passes a filter of dates, categories and search words. The Matches
 * overload for events and MatchesCatalogueEvent look up the date, category and folded text, then
 * hand them to the Matches overload that does the testing. The folded texts come from a table
 * shared by all filters, built once for the four catalogues.
 */
#include "report/event_filter.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "report/catalogue.h"

namespace kelvo {
namespace {

// The caller must make sure that pos + count stays within the text. On failure, value holds only
// the digits read so far.
bool ReadDigits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

constexpr int kCodes = 256;
using SearchTexts = std::array<std::string, kCodes>;

// Folds each code's text once, so that matching an event later costs a lookup instead of a
// conversion.
SearchTexts BuildSearchTexts(int modelCode) {
  const TEventCatalogue& catalogue = TEventCatalogue::ForModel(modelCode);
  SearchTexts texts;
  for (int code = 0; code < kCodes; ++code) {
    // Searched as shown: the panel's own bytes of a few names read as letters.
    texts[static_cast<std::size_t>(code)] =
        FoldCp1250ForSearch(ShownText(PanelModelFromCode(modelCode), catalogue.Text(code)));
  }
  return texts;
}

}  // namespace

std::optional<std::chrono::year_month_day> ParseFilterDate(std::string_view text) {
  int year, month, day;
  // The length is tested first, which keeps the fixed positions that follow in range. Signs,
  // spaces and one-digit months fail here.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !ReadDigits(text, 0, 4, year) ||
      !ReadDigits(text, 5, 2, month) || !ReadDigits(text, 8, 2, day)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Digits alone do not make a date: 2023-02-29 gets this far and is rejected here.
  if (!date.ok()) return std::nullopt;
  return date;
}

const std::string& CatalogueSearchText(int modelCode, int eventCode) {
  if (modelCode < 1 || modelCode > 4) {
    throw std::out_of_range("no event catalogue for model code " + std::to_string(modelCode));
  }
  // Built on the first call with a valid model code, for all four models at once; C++ makes this
  // initialisation happen once even with several threads. The returned references stay valid until
  // the program ends.
  static const std::array<SearchTexts, 4> texts = {BuildSearchTexts(1), BuildSearchTexts(2),
                                                   BuildSearchTexts(3), BuildSearchTexts(4)};
  const SearchTexts& model = texts[static_cast<std::size_t>(modelCode - 1)];
  // Codes outside the catalogue have a blank text, as code 0 has.
  if (eventCode < 0 || eventCode >= kCodes) return model[0];
  return model[static_cast<std::size_t>(eventCode)];
}

std::optional<std::chrono::year_month_day> CalendarDate(const std::optional<CalendarTime>& time) {
  if (!time) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(time->year),
                                         std::chrono::month(static_cast<unsigned>(time->month)),
                                         std::chrono::day(static_cast<unsigned>(time->day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<std::chrono::year_month_day> EventDate(const Event& event) {
  return CalendarDate(event.time);
}

bool EventFilter::Matches(const Event& event, std::optional<PanelModel> model) const {
  // With no criteria set, even events without a date or a model pass, and no text is looked up.
  if (PassesAll()) return true;
  // Code 0 of model 1 supplies the blank text. The date limits still apply, and a category list
  // lets the event through only if it holds Other.
  if (!model) return Matches(EventDate(event), EventCategory::Other, CatalogueSearchText(1, 0));
  return MatchesCatalogueEvent(Traits(*model).code, event.Code(), EventDate(event));
}

bool EventFilter::Matches(std::optional<std::chrono::year_month_day> date, EventCategory category,
                          std::string_view foldedText) const {
  // One limit is enough to reject undated events. Equal limits select a single day, and a `from`
  // after `to` matches nothing.
  if (from || to) {
    if (!date) return false;
    if (from && *date < *from) return false;
    if (to && *date > *to) return false;
  }
  if (!categories.empty() &&
      std::find(categories.begin(), categories.end(), category) == categories.end()) {
    return false;
  }
  return words.MatchesFolded(foldedText);
}

bool EventFilter::MatchesCatalogueEvent(int modelCode, int eventCode,
                                        std::optional<std::chrono::year_month_day> date) const {
  // Both lookups run before any criterion is tested, so a model code outside 1..4 throws even when
  // the date alone would reject the event.
  return Matches(date, CategoryOf(modelCode, eventCode), CatalogueSearchText(modelCode, eventCode));
}

}  // namespace kelvo
