#pragma once
// The help of a tool's command line in the user's language: the command
// line is built with English texts (marked N_ for the catalogue), then every
// description, footer and group name and the help's own words are looked up
// once the whole command line is built.

#include <CLI/CLI.hpp>

#include <string>

#include "common/messages.h"

namespace kelvo::cli {

inline std::string Translated(const std::string& english) {
  // The empty text is the catalogue's header, never a message.
  return english.empty() ? english : std::string(kelvo::Tr(english.c_str()));
}

// The texts the command-line library gives by itself: group names and the
// help option's description.
inline constexpr const char* kLibraryTexts[] = {N_("Options"), N_("Subcommands"),
                                                N_("Print this help message and exit")};

inline void TranslateHelp(CLI::App& app) {
  app.description(Translated(app.get_description()));
  app.footer(Translated(app.get_footer()));
  for (CLI::Option* option : app.get_options()) {
    option->description(Translated(option->get_description()));
    option->group(Translated(option->get_group()));
  }
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    sub->group(Translated(sub->get_group()));
    TranslateHelp(*sub);
  }
  if (app.get_parent() != nullptr) return;
  auto formatter = app.get_formatter();
  for (const char* label : {N_("Usage"), N_("OPTIONS"), N_("SUBCOMMAND"), N_("SUBCOMMANDS"),
                            N_("Positionals"), N_("REQUIRED"), N_("Excludes"), N_("Needs")}) {
    formatter->label(label, kelvo::Tr(label));
  }
}

}  // namespace kelvo::cli
