// The settings files of kelvo-reader as QSettings writes and reads them.

#include "archive/location/settings_file.h"

#include <cstdio>
#include <cstdlib>

#include "common/text_trim.h"

namespace kelvo::archive {
namespace {

// The blanks QSettings skips around keys, values and section names.
constexpr std::string_view kIniSpaces = " \t\n\r\v\f";

bool IsIniSpace(char c) {
  return kIniSpaces.find(c) != std::string_view::npos;
}

void AppendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One line of the file as QSettings splits it: from `pos`, skipping blank
// lines and comment lines; a line ends at a line break or an unquoted ';'
// (the rest is a comment), a backslash keeps the next character (a line
// break too). Returns false at the end; `equals` is the first unquoted '='.
bool NextIniLine(std::string_view data, std::size_t& pos, std::string_view& line,
                 std::size_t& equals) {
  for (;;) {
    while (pos < data.size() && IsIniSpace(data[pos])) ++pos;
    if (pos >= data.size()) return false;
    if (data[pos] == ';') {  // a comment line
      while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
      continue;
    }
    const std::size_t start = pos;
    bool inQuotes = false;
    equals = std::string_view::npos;
    std::size_t i = pos;
    while (i < data.size()) {
      const char c = data[i];
      if (c == '=' && !inQuotes && equals == std::string_view::npos) {
        equals = i - start;
      } else if ((c == '\n' || c == '\r') && !inQuotes) {
        break;
      } else if (c == ';' && !inQuotes) {
        break;
      } else if (c == '\\') {
        if (i + 1 < data.size()) {
          ++i;
          if (i + 1 < data.size() && ((data[i] == '\n' && data[i + 1] == '\r') ||
                                      (data[i] == '\r' && data[i + 1] == '\n')))
            ++i;
        }
      } else if (c == '"') {
        inQuotes = !inQuotes;
      }
      ++i;
    }
    line = data.substr(start, i - start);
    pos = i;
    if (pos < data.size() && data[pos] == ';')  // the comment after the value
      while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
    return true;
  }
}

// A value as QSettings unescapes it: leading blanks skipped, quoted parts
// kept as written, escapes \a \b \f \n \r \t \v \" \? \' \\, \x hex and
// octal; unquoted trailing blanks dropped. An unquoted ',' makes a list,
// which reads as text only with a single element; other values that are no
// text (binary data) read as empty, as QVariant::toString() gives them.
std::string IniValue(std::string_view text) {
  std::vector<std::string> list;
  std::string value;
  bool inQuotes = false, quoted = false;
  std::size_t keep = 0;  // value bytes that trailing blanks may not eat
  std::size_t i = 0;
  auto skipSpaces = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto chop = [&] {
    if (quoted) return;
    while (value.size() > keep && IsIniSpace(value.back())) value.pop_back();
  };
  skipSpaces();
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      if (++i >= text.size()) break;
      const char e = text[i++];
      static constexpr std::string_view kFrom = "abfnrtv\"?'\\";
      static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\"?'\\";
      if (const std::size_t k = kFrom.find(e); k != std::string_view::npos) {
        value += kTo[k];
      } else if (e == 'x') {
        unsigned code = 0;
        bool any = false;
        while (i < text.size() && HexValue(text[i]) >= 0) {
          code = ((code << 4) | static_cast<unsigned>(HexValue(text[i++]))) & 0xFFFF;
          any = true;
        }
        if (any) AppendUtf8(value, code);
      } else if (e >= '0' && e <= '7') {
        unsigned code = static_cast<unsigned>(e - '0');
        while (i < text.size() && text[i] >= '0' && text[i] <= '7')
          code = ((code << 3) | static_cast<unsigned>(text[i++] - '0')) & 0xFFFF;
        AppendUtf8(value, code);
      } else if (e == '\n' || e == '\r') {
        if (i < text.size() && (text[i] == '\n' || text[i] == '\r') && text[i] != e) ++i;
      }
      keep = value.size();
    } else if (c == '"') {
      ++i;
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) skipSpaces();
    } else if (c == ',' && !inQuotes) {
      chop();
      list.push_back(std::move(value));
      value.clear();
      quoted = false;
      keep = 0;
      ++i;
      skipSpaces();
    } else {
      value += c;
      ++i;
    }
  }
  chop();
  if (!list.empty()) return {};  // two or more elements
  // QSettings' marks for values that are no plain text.
  if (value.starts_with("@@")) return value.substr(1);
  if (value.starts_with("@ByteArray(") && value.back() == ')')
    return value.substr(11, value.size() - 12);
  if (value.starts_with("@Variant(") || value.starts_with("@Invalid(") ||
      value.starts_with("@DateTime("))
    return {};
  return value;
}

}  // namespace

std::vector<std::filesystem::path> SettingsFiles(const std::filesystem::path& systemFolder) {
  // As Qt finds the user's folder: $XDG_CONFIG_HOME when set, else
  // ~/.config ($HOME, else /).
  std::filesystem::path user;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] != '\0') {
    user = config;
  } else {
    const char* home = std::getenv("HOME");
    user = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/") / ".config";
  }
  return {user / "KELVO" / "kelvo-reader.conf", user / "KELVO.conf",
          systemFolder / "KELVO" / "kelvo-reader.conf", systemFolder / "KELVO.conf"};
}

std::optional<std::string> ReadIniSetting(const std::filesystem::path& file, std::string_view key) {
  // A settings file is a few hundred bytes: a folder, a device or anything
  // far larger is no settings file.
  constexpr std::size_t kMaxSettingsBytes = 1 << 20;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return std::nullopt;
  std::string data;
  char chunk[4096];
  std::size_t n = 0;
  while (data.size() <= kMaxSettingsBytes && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    data.append(chunk, n);
  const bool failed = std::ferror(in) != 0 || data.size() > kMaxSettingsBytes;
  std::fclose(in);
  if (failed) return std::nullopt;
  std::string_view rest(data);
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  bool general = true;  // keys before any section are top-level ones
  std::optional<std::string> found;
  std::size_t pos = 0, equals = 0;
  std::string_view line;
  while (NextIniLine(rest, pos, line, equals)) {
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string_view section =
          Trimmed(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1),
                  kIniSpaces);
      std::string lower(section);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      general = lower == "general";
      continue;
    }
    if (!general || equals == std::string_view::npos) continue;
    if (Trimmed(line.substr(0, equals), kIniSpaces) != key) continue;
    found = IniValue(line.substr(equals + 1));  // the last one counts
  }
  return found;
}

}  // namespace kelvo::archive
