#pragma once
// The event filters shared by the command-line tools and the window: a date
// range on the events' calendar time, categories and search words.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/panel_model.h"
#include "acquisition/reading.h"
#include "common/text_fold.h"
#include "report/event_category.h"

namespace kelvo {

// A calendar date written as YYYY-MM-DD (four-digit year, two-digit month and
// day, a real date); nullopt for anything else.
std::optional<std::chrono::year_month_day> ParseFilterDate(std::string_view text);

// The folded search text of a catalogue event (model code 1..4), as
// SearchWords::MatchesFolded expects it: the catalogue text folded for search.
// The KELVO 7400 texts that carry the panel's bytes 0xA8 and 0xE0 in place of
// "Ę" and "Ó" are searched as written with those letters, so that
// "usunięcie" finds them too. Throws std::out_of_range for an unknown model.
const std::string& CatalogueSearchText(int modelCode, int eventCode);

// The calendar date of a time; none when there is no time or its year, month
// and day make no real date.
std::optional<std::chrono::year_month_day> CalendarDate(const std::optional<CalendarTime>& time);

// The calendar date of an event; none when its time stamp is no valid time.
std::optional<std::chrono::year_month_day> EventDate(const Event& event);

struct EventFilter {
  // Inclusive dates; an event without a valid calendar time never matches
  // a filter with a date.
  std::optional<std::chrono::year_month_day> from;
  std::optional<std::chrono::year_month_day> to;
  // Any of these categories; none given: every category.
  std::vector<EventCategory> categories;
  // Every word must occur in the event's text.
  SearchWords words;

  // Whether the filter lets every event through.
  bool PassesAll() const { return !from && !to && categories.empty() && words.Empty(); }

  // Whether an event passes: its calendar date (nullopt: no valid time), its
  // category and its text folded for search.
  bool Matches(std::optional<std::chrono::year_month_day> date, EventCategory category,
               std::string_view foldedText) const;

  // Whether a catalogue event of model code 1..4 passes.
  bool MatchesCatalogueEvent(int modelCode, int eventCode,
                             std::optional<std::chrono::year_month_day> date) const;

  // Whether an event of a reading of `model` passes. An event of a reading
  // with no model has no text: its category is kOther and no word occurs in
  // it.
  bool Matches(const Event& event, std::optional<PanelModel> model) const;
};

}  // namespace kelvo
