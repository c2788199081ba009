#pragma once
// The event filter options the command-line tools share: --from DATE,
// --to DATE, --category C (repeatable) and --text WORDS.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/messages.h"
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
// (N_("events"), N_("openings")), translated here.
inline void AddDateOptions(CLI::App& app, std::string& from, std::string& to, const char* what) {
  const CLI::Validator date(
      [](const std::string& text) -> std::string {
        return ParseFilterDate(text) ? "" : kelvo::Tr(N_("not a date YYYY-MM-DD: {1}"), {text});
      },
      "");
  const std::string selected = kelvo::Tr(what);
  app.add_option("--from", from,
                 kelvo::Tr(N_("Only {1} on or after this day (YYYY-MM-DD, the panel's local\n"
                              "time); {1} without a valid time stamp are left out"),
                           {selected}))
      ->check(date)
      ->type_name("DATE")
      ->group(N_("Filters"));
  app.add_option("--to", to,
                 kelvo::Tr(N_("Only {1} on or before this day (YYYY-MM-DD); {1} without a\n"
                              "valid time stamp are left out"),
                           {selected}))
      ->check(date)
      ->type_name("DATE")
      ->group(N_("Filters"));
}

// Adds the four options to `app`, in the group "Filters".
inline void AddFilterOptions(CLI::App& app, FilterOptions& options) {
  AddDateOptions(app, options.from, options.to, N_("events"));
  const CLI::Validator category(
      [](const std::string& text) -> std::string {
        return CategoryFromKey(text)
                   ? ""
                   : kelvo::Tr(N_("no category {1} (one of {2})"), {text, CategoryKeyList()});
      },
      "");
  app.add_option("--category", options.categories,
                 kelvo::Tr(N_("Only events of this category; repeat for several:\n{1}"),
                           {CategoryKeyList(64)}))
      ->check(category)
      ->type_name("C")
      ->group(N_("Filters"));
  app.add_option("--text", options.text,
                 N_("Only events whose text holds every one of these words (case and\n"
                    "Polish diacritics ignored)"))
      ->type_name("WORDS")
      ->group(N_("Filters"));
}

}  // namespace kelvo::cli
