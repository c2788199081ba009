#include "common/messages.h"

#include <libintl.h>
#include <locale.h>

#include <cstdlib>
#include <vector>

namespace kelvo {

namespace {

constexpr const char* kDomain = "kelvo";

}  // namespace

void InitMessages() {
  // Only the messages' category: numbers, dates and character classes stay
  // as the program formats them for its files.
  ::setlocale(LC_MESSAGES, "");
  const char* folder = std::getenv("KELVO_LOCALEDIR");
  ::bindtextdomain(kDomain, folder != nullptr && *folder == '/' ? folder : KELVO_LOCALEDIR);
  // The texts are UTF-8 whatever the locale's character set.
  ::bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Tr(const char* english) {
  return ::dgettext(kDomain, english);
}

std::string Tr(const char* english, std::initializer_list<std::string_view> values) {
  return FillIn(Tr(english), values);
}

std::string FillIn(std::string_view message, std::initializer_list<std::string_view> values) {
  const std::vector<std::string_view> given(values);
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    // "{N}" with N one digit from 1.
    if (message[i] == '{' && i + 2 < message.size() && message[i + 2] == '}' &&
        message[i + 1] >= '1' && message[i + 1] <= '9') {
      const std::size_t index = static_cast<std::size_t>(message[i + 1] - '1');
      if (index < given.size()) {
        out += given[index];
        i += 2;
        continue;
      }
    }
    out += message[i];
  }
  return out;
}

}  // namespace kelvo
