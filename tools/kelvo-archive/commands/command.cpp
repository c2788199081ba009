// What kelvo-archive's commands share: messages, output, the patient opening
// of an archive, the panel a command names.

#include "command.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "common/messages.h"
#include "common/text_escape.h"
#include "common/text_fold.h"

namespace kelvo::archive::tool {

// The newline is added after escaping, so it stays a real line end while control characters inside
// the message cannot break the line.
std::string FailLine(const std::string& message) {
  return std::string(kProgram) + ": " + kelvo::EscapeControls(message) + '\n';
}

void Fail(const std::string& message) {
  std::cerr << FailLine(message);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A signal that interrupts the call before any byte is written is no failure; the same bytes
    // are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int Output(std::string_view bytes) {
  // The write below bypasses std::cout's buffer, so text already waiting there must go out first
  // to keep the order.
  std::cout.flush();
  if (!WriteAll(STDOUT_FILENO, bytes)) {
    Fail(kelvo::Tr(N_("cannot write to standard output: {1}"), {std::strerror(errno)}));
    return kExitError;
  }
  return kExitOk;
}

Format FormatOf(const std::string& name) {
  // Any name other than csv or json gives Text.
  return name == "csv" ? Format::Csv : name == "json" ? Format::Json : Format::Text;
}

std::string ShellQuoted(const std::string& given) {
  const std::string name = kelvo::EscapeControls(given);
  // An empty name also needs quotes, or the shell would see no word at all.
  if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./:,+@%") == std::string::npos)
    return name;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // reopens them: it's becomes 'it'\''s'.
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string PanelText(const std::optional<std::string>& panel) {
  return panel ? "panel \"" + kelvo::EscapeControls(*panel) + "\"" : "unassigned";
}

OpenOptions Patient() {
  OpenOptions options;
  options.busyTimeout = std::chrono::minutes(2);
  options.onWait = [](const std::string& note) {
    std::cerr << kProgram << ": " << kelvo::EscapeControls(note) << '\n';
  };
  return options;
}

void SaySpool(const SpoolImport& spool, const std::filesystem::path& folder) {
  // An import count of zero is not mentioned, but problems are still reported below.
  if (spool.imported > 0)
    std::cerr << kProgram << ": "
              << kelvo::Tr(N_("{1} spooled reading(s) archived from {2}"),
                           {std::to_string(spool.imported), folder.string()})
              << '\n';
  for (const std::string& problem : spool.problems) Fail(problem);
}

std::string PanelNamed(Archive& archive, const std::string& name) {
  // An exact match wins at once, even when other panels fold to the same text.
  if (archive.FindPanel(name)) return name;
  const std::string folded = kelvo::FoldForSearch(name);
  std::optional<std::string> only;
  for (const PanelInfo& panel : archive.Panels()) {
    if (kelvo::FoldForSearch(panel.name) != folded) continue;
    // A second folded match makes the name ambiguous, so the search ends with the name as given.
    // With no match, value_or below returns it too.
    if (only) return name;
    only = panel.name;
  }
  return only.value_or(name);
}

}  // namespace kelvo::archive::tool
