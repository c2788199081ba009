#include "archive/location.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kelvo::archive {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// True when the URI's user part ("user:secret@") or its query
// ("?password=...") carries a password.
bool UriHasPassword(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  std::string_view rest = uri.substr(scheme + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authorityEnd);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
    return true;
  const std::size_t query = uri.find('?');
  if (query == std::string_view::npos) return false;
  std::string_view params = uri.substr(query + 1);
  while (!params.empty()) {
    const std::size_t amp = params.find('&');
    if (StartsWith(params.substr(0, amp), "password=")) return true;
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  return false;
}

std::filesystem::path XdgDir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/") / fallback;
}

bool IsPostgresUri(std::string_view text) {
  return StartsWith(text, "postgresql://") || StartsWith(text, "postgres://");
}

// --- QSettings' INI files ---------------------------------------------------

bool IsIniSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsIniSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsIniSpace(text.back())) text.remove_suffix(1);
  return text;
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
  if (StartsWith(value, "@@")) return value.substr(1);
  if (StartsWith(value, "@ByteArray(") && value.back() == ')')
    return value.substr(11, value.size() - 12);
  if (StartsWith(value, "@Variant(") || StartsWith(value, "@Invalid(") ||
      StartsWith(value, "@DateTime("))
    return {};
  return value;
}

}  // namespace

std::string Location::Display() const {
  return MaskPassword(target);
}

std::string MaskPassword(std::string_view text) {
  std::string masked(text);
  if (!IsPostgresUri(text)) return masked;
  const std::size_t scheme = masked.find("://") + 3;
  const std::size_t authorityEnd = masked.find_first_of("/?", scheme);
  const std::size_t at =
      masked.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at != std::string::npos && at >= scheme) {
    const std::size_t colon = masked.find(':', scheme);
    if (colon != std::string::npos && colon < at) masked.replace(colon + 1, at - colon - 1, "***");
  }
  const std::size_t query = masked.find('?');
  if (query == std::string::npos) return masked;
  std::size_t start = query + 1;
  while (start <= masked.size()) {
    std::size_t end = masked.find('&', start);
    if (end == std::string::npos) end = masked.size();
    if (masked.compare(start, 9, "password=") == 0) {
      masked.replace(start + 9, end - start - 9, "***");
      end = start + 12;
    }
    start = end + 1;
  }
  return masked;
}

Location ParseLocation(std::string_view text) {
  if (IsPostgresUri(text)) {
    if (UriHasPassword(text))
      throw ArchiveError("the archive URI " + MaskPassword(text) +
                         " must not carry a password: put it in ~/.pgpass or PGPASSWORD");
    return {Engine::Postgresql, std::string(text)};
  }
  if (text.empty()) throw ArchiveError("no archive file named");
  // SQLite takes ":memory:" and "file:" names (in any letter case) as a
  // database kept in memory or as a URI with options (mode=memory, a vfs,
  // another file than the one shown): an archive must be one plain file
  // that outlives the program.
  if (text == ":memory:")
    throw ArchiveError(
        "the archive \":memory:\" would be kept in memory and lost when the "
        "program ends: name an archive file");
  if (text.size() >= 5 && std::tolower(static_cast<unsigned char>(text[0])) == 'f' &&
      std::tolower(static_cast<unsigned char>(text[1])) == 'i' &&
      std::tolower(static_cast<unsigned char>(text[2])) == 'l' &&
      std::tolower(static_cast<unsigned char>(text[3])) == 'e' && text[4] == ':')
    throw ArchiveError("the archive \"" + std::string(text) +
                       "\" is an SQLite URI (it may be kept in memory only, or open another "
                       "file than it names): name the archive file by its path (./file:… for a "
                       "file whose name begins so)");
  return {Engine::Sqlite, std::string(text)};
}

std::filesystem::path DefaultArchivePath() {
  return XdgDir("XDG_DATA_HOME", ".local/share") / "kelvo" / "archive.sqlite";
}

std::filesystem::path DefaultSpoolDir() {
  return XdgDir("XDG_STATE_HOME", ".local/state") / "kelvo" / "spool";
}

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
  if (StartsWith(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
  bool general = true;  // keys before any section are top-level ones
  std::optional<std::string> found;
  std::size_t pos = 0, equals = 0;
  std::string_view line;
  while (NextIniLine(rest, pos, line, equals)) {
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string_view section =
          Trimmed(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      std::string lower(section);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      general = lower == "general";
      continue;
    }
    if (!general || equals == std::string_view::npos) continue;
    if (Trimmed(line.substr(0, equals)) != key) continue;
    found = IniValue(line.substr(equals + 1));  // the last one counts
  }
  return found;
}

ArchiveChoice ChooseArchive(std::string_view commandLine,
                            const std::vector<std::filesystem::path>& settings) {
  if (!commandLine.empty()) return {std::string(commandLine), "--archive"};
  for (const std::filesystem::path& file : settings) {
    const std::optional<std::string> value = ReadIniSetting(file, "archive");
    if (!value) continue;
    // The first file with the key decides, as QSettings' fallbacks do; an
    // empty value means the default, as for the window.
    const std::string_view where = Trimmed(*value);
    if (!where.empty()) return {std::string(where), file.string()};
    break;
  }
  return {DefaultArchivePath().string(), "default"};
}

}  // namespace kelvo::archive
