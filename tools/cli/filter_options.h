#pragma once
// The event filter options the command-line tools share: --from DATE,
// --to DATE, --category C (repeatable) and --text WORDS.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/event_category.h"
#include "report/event_filter.h"

namespace kelvo::cli {

struct FilterOptions {
  std::string from;
  std::string to;
  std::vector<std::string> categories;
  std::string text;

  // Whether --category or --text was given (they need event texts).
  bool NeedsTexts() const { return !categories.empty() || !text.empty(); }

  // The filter the options describe; call after parsing (the values are
  // checked then).
  EventFilter Filter() const {
    EventFilter filter;
    if (!from.empty()) filter.from = ParseFilterDate(from);
    if (!to.empty()) filter.to = ParseFilterDate(to);
    for (const std::string& key : categories) {
      const std::optional<EventCategory> category = CategoryFromKey(key);
      if (category && std::find(filter.categories.begin(), filter.categories.end(), *category) ==
                          filter.categories.end()) {
        filter.categories.push_back(*category);
      }
    }
    filter.words = SearchWords(text);
    return filter;
  }
};

// The category names, ", " between them; with `width`, a line break before a
// name that would make a line longer.
inline std::string CategoryKeyList(std::size_t width = 0) {
  std::string list;
  std::size_t lineStart = 0;
  for (EventCategory category : kAllEventCategories) {
    const std::string_view key = CategoryKey(category);
    if (!list.empty()) {
      list += ',';
      if (width > 0 && list.size() - lineStart + 1 + key.size() > width) {
        list += '\n';
        lineStart = list.size();
      } else {
        list += ' ';
      }
    }
    list += key;
  }
  return list;
}

// Adds --from DATE and --to DATE (inclusive days, YYYY-MM-DD, checked when
// parsed) to `app`, in the group "Filters"; `what` names what they select
// ("events").
inline void AddDateOptions(CLI::App& app, std::string& from, std::string& to,
                           const std::string& what) {
  const CLI::Validator date(
      [](const std::string& text) -> std::string {
        return ParseFilterDate(text) ? "" : "not a date YYYY-MM-DD: " + text;
      },
      "");
  app.add_option("--from", from,
                 "Only " + what +
                     " on or after this day (YYYY-MM-DD, the panel's local\n"
                     "time); " +
                     what + " without a valid time stamp are left out")
      ->check(date)
      ->type_name("DATE")
      ->group("Filters");
  app.add_option("--to", to,
                 "Only " + what + " on or before this day (YYYY-MM-DD); " + what +
                     " without a\n"
                     "valid time stamp are left out")
      ->check(date)
      ->type_name("DATE")
      ->group("Filters");
}

// Adds the four options to `app`, in the group "Filters".
inline void AddFilterOptions(CLI::App& app, FilterOptions& options) {
  AddDateOptions(app, options.from, options.to, "events");
  const CLI::Validator category(
      [](const std::string& text) -> std::string {
        return CategoryFromKey(text)
                   ? ""
                   : "no category " + text + " (one of " + CategoryKeyList() + ")";
      },
      "");
  app.add_option("--category", options.categories,
                 "Only events of this category; repeat for several:\n" + CategoryKeyList(64))
      ->check(category)
      ->type_name("C")
      ->group("Filters");
  app.add_option("--text", options.text,
                 "Only events whose text holds every one of these words (case and\n"
                 "Polish diacritics ignored)")
      ->type_name("WORDS")
      ->group("Filters");
}

}  // namespace kelvo::cli
