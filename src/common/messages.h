#pragma once
// The command-line tools' messages in the user's language: Polish where the
// locale asks for it (LANG, LC_MESSAGES, LC_ALL or LANGUAGE naming pl),
// English otherwise. The English text is the key; the Polish catalogue
// (po/pl.po, installed as the "kelvo" domain) holds the translations. What
// the tools print as data (reports, csv and json keys) is never translated.

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text for the catalogue where it is translated later (help texts
// are translated when the whole command line is built).
#define N_(text) text

namespace kelvo {

// Chooses the language from the environment; once, at the start of main.
// The catalogue is looked for in KELVO_LOCALEDIR when that is set (a build
// tree), else where the package installs it.
void InitMessages();

// The message in the user's language (the English text itself when there
// is no translation).
const char* Tr(const char* english);

// The same with values put in: "{1}", "{2}", … stand for the values in
// order (a translation may put them in another order).
std::string Tr(const char* english, std::initializer_list<std::string_view> values);

// Puts the values into a message already translated.
std::string FillIn(std::string_view message, std::initializer_list<std::string_view> values);

}  // namespace kelvo
