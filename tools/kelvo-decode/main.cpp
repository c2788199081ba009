// kelvo-decode: decodes a saved panel event memory dump into the report text
// the program keeps for a panel model.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/panel_model.h"
#include "acquisition/reading.h"
#include "cli/filter_options.h"
#include "cli/help_language.h"
#include "common/codepage.h"
#include "common/messages.h"
#include "common/safe_file.h"
#include "common/text_escape.h"
#include "common/version.h"
#include "kelvo-decode/event_output.h"
#include "report/catalogue.h"
#include "report/report_files.h"
#include "report/report_lines.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadFrame = 1;
constexpr int kExitUsageOrIo = 2;

// More than any dump can be; a larger input is reported as "more than".
constexpr std::size_t kInputLimit = 1 << 20;

constexpr const char* kProgram = "kelvo-decode";

std::string Reason(int error) {
  return std::strerror(error);
}

// Messages name files and repeat command-line values: control characters in
// them are shown escaped, never sent to the terminal.
void Fail(const std::string& message) {
  std::cerr << kProgram << ": " << kelvo::EscapeControls(message) << '\n';
}

// The dump path "-" stands for standard input.
bool IsStandardInput(const std::string& path) {
  return path == "-";
}

std::string InputName(const std::string& path) {
  return IsStandardInput(path) ? kelvo::Tr(N_("standard input")) : path;
}

// Reads at most kInputLimit + 1 bytes of `path` ("-": standard input); false
// with errno set on failure.
bool ReadInput(const std::string& path, std::string& bytes) {
  std::FILE* f = IsStandardInput(path) ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char chunk[8192];
  std::size_t n;
  while (bytes.size() <= kInputLimit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.append(chunk, n);
  }
  const bool ok = std::ferror(f) == 0;
  const int error = errno;
  if (f != stdin) std::fclose(f);
  errno = error;
  return ok;
}

// The report's CR LF line ends as a terminal and Linux tools expect them.
std::string WithLfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// True when `path` names a stream rather than a file of its own: a character
// device or FIFO (also reached through links, as /dev/null may be), or an open
// descriptor of this process, reached through a link into /proc such as
// /dev/stdout -> /proc/self/fd/1, whatever the descriptor is open on.
bool IsStreamOrDevice(const std::string& path) {
  namespace fs = std::filesystem;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    return true;
  }
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  for (int hop = 0; !ec && hop < 40; ++hop) {
    const fs::path folder = fs::canonical(p.parent_path(), ec);
    if (ec) return false;
    if (folder == "/proc" || folder.string().starts_with("/proc/")) return true;
    const fs::path here = folder / p.filename();
    if (!fs::is_symlink(fs::symlink_status(here, ec))) return false;
    const fs::path target = fs::read_symlink(here, ec);
    p = target.is_absolute() ? target : folder / target;
  }
  return false;
}

// Writes `bytes` to `path`. A stream or device (see above) is written
// directly. Anything else is replaced only once the whole text is written, by
// the program's own file writer: a link there is replaced, never written
// through. On failure `reason` says which step failed and why.
bool WriteOutput(const std::string& path, std::string_view bytes, std::string& reason) {
  if (IsStreamOrDevice(path)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0 && WriteAll(fd, bytes);
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) reason = Reason(error);
    return ok;
  }
  const kelvo::FileStatus status = kelvo::WriteFileAtomically(path, bytes);
  if (!status.Ok()) reason = status.Describe();
  return status.Ok();
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::InitMessages();
  CLI::App app{
      N_("Decodes an event memory dump of a KELVO fire-alarm panel into its event report.\n\n"
         "The dump is judged as the program judges one serial read: it must be 4096, 4097\n"
         "or 4104 bytes long; with --model 7300 a trailer whose filler holds at least five\n"
         "0xFF bytes must carry the right checksum. The output is the text the program\n"
         "saves as the model's report file kv7x00zd.txt: model header, column header, one\n"
         "line per event (newest first), a final empty line, Windows-1250 with CR LF line\n"
         "ends. Without --model it is the program's work-file text with no model chosen:\n"
         "the column header and bare time stamps.\n\n"
         "Written to a terminal (standard output, no -o) the report is shown as UTF-8 with\n"
         "LF line ends; files and pipes get the exact bytes of the report file."),
      kProgram};
  std::string model;
  std::string outputPath;
  bool utf8 = false;
  std::string dumpPath;
  std::vector<std::string> modelNumbers;
  for (const kelvo::PanelModelTraits& t : kelvo::kPanelModelTraits) {
    modelNumbers.push_back(std::to_string(t.number));
  }
  app.add_option("--model", model, N_("Panel model whose event texts are used"))
      ->check(CLI::IsMember(modelNumbers));
  app.add_option("-o,--output", outputPath,
                 N_("Write the report to FILE instead of standard output; an existing\n"
                    "FILE is replaced only once the whole report is written"))
      ->type_name("FILE");
  app.add_flag("--utf8", utf8,
               N_("Convert the report text from Windows-1250 to UTF-8 with LF\n"
                  "line ends (the default when standard output is a terminal)"));
  app.add_option("DUMP", dumpPath,
                 N_("The dump file (the bytes the panel sent); - reads standard input"))
      ->required();
  app.set_version_flag("--version", std::string(kProgram) + " " + KELVO_VERSION,
                       N_("Print the version and exit"));
  std::string formatName = "report";
  app.add_option("--format", formatName,
                 N_("report: the report file's text (default); text: one UTF-8 line per\n"
                    "event (number, time stamp, category, text); csv: RFC 4180 with the\n"
                    "columns number,stamp,time,code,category,text; json: {\"model\": ...,\n"
                    "\"events\": [...]}. Events newest first; text, csv and json need --model"))
      ->check(CLI::IsMember({"report", "text", "csv", "json"}))
      ->type_name("FORMAT");
  kelvo::cli::FilterOptions filterOptions;
  kelvo::cli::AddFilterOptions(app, filterOptions);
  app.footer(
      N_("Exit status:\n"
         "  0  the report was written\n"
         "  1  the dump is not a complete frame (wrong length) or fails its checksum;\n"
         "     nothing is written\n"
         "  2  bad usage, the dump cannot be read, or the output cannot be written\n"));
  kelvo::cli::TranslateHelp(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << '\n';
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    // A mistyped option ("--modle 7300 DUMP") is named as one; the words it
    // left behind (its value, the dump) are not the fault.
    std::string unknown;
    for (const std::string& arg : app.remaining())
      if (arg.size() > 1 && arg.front() == '-') {
        unknown = arg;
        break;
      }
    if (!unknown.empty())
      Fail(kelvo::Tr(N_("unknown option '{1}'"),
                     {kelvo::EscapeControls(unknown.substr(0, unknown.find('=')))}));
    else
      Fail(e.what());
    std::cerr << kelvo::Tr(N_("Usage")) << ": " << kProgram
              << " [--model 7100|7200|7300|7400] [-o FILE] [--utf8] DUMP\n"
              << kelvo::Tr(N_("Run '{1} --help' for more."), {kProgram}) << '\n';
    return kExitUsageOrIo;
  }
  const auto format = kelvo::decode::OutputFormatFromName(formatName);
  const kelvo::EventFilter filter = filterOptions.Filter();
  if (model.empty() &&
      (format != kelvo::decode::OutputFormat::Report || filterOptions.NeedsTexts())) {
    Fail(
        kelvo::Tr(N_("{1} needs --model: the event texts and categories are the model's"),
                  {format != kelvo::decode::OutputFormat::Report
                       ? "--format " + formatName
                       : std::string(filterOptions.categories.empty() ? "--text" : "--category")}));
    std::cerr << kelvo::Tr(N_("Run '{1} --help' for more."), {kProgram}) << '\n';
    return kExitUsageOrIo;
  }

  const std::optional<kelvo::PanelModel> panel =
      model.empty() ? std::nullopt : kelvo::PanelModelFromNumber(model);

  const std::string inputName = InputName(dumpPath);
  std::string input;
  if (!ReadInput(dumpPath, input)) {
    Fail(kelvo::Tr(N_("cannot read {1}: {2}"), {inputName, Reason(errno)}));
    return kExitUsageOrIo;
  }

  const auto* data = reinterpret_cast<const kelvo::Byte*>(input.data());
  const kelvo::Reading reading = kelvo::DecodeDump(std::span(data, input.size()), panel);
  if (reading.verdict == kelvo::Verdict::ChecksumFailure) {
    char found[8], computed[8];
    std::snprintf(found, sizeof found, "0x%04X", reading.checksum.received);
    std::snprintf(computed, sizeof computed, "0x%04X", reading.checksum.computed);
    Fail(kelvo::Tr(N_("{1}: checksum failure: the trailer holds {2}, the dump sums to {3}"),
                   {inputName, found, computed}));
    return kExitBadFrame;
  }
  if (!reading.Complete()) {
    const std::string length = input.size() > kInputLimit
                                   ? kelvo::Tr(N_("more than {1}"), {std::to_string(kInputLimit)})
                                   : std::to_string(input.size());
    Fail(kelvo::Tr(
        N_("{1}: not a complete frame: {2} bytes received, a complete frame is 4096, 4097 or "
           "4104 bytes"),
        {inputName, length}));
    return kExitBadFrame;
  }

  // The output stays as it is (it is the work file), but a missing model is
  // easy to overlook.
  if (!panel) {
    Fail(
        kelvo::Tr(N_("no --model given: the output is the program's work file with no panel "
                     "model chosen, bare time stamps without event texts; give --model 7100, "
                     "7200, 7300 or 7400 for the model's report")));
  }

  std::string output;
  if (format != kelvo::decode::OutputFormat::Report) {
    // UTF-8 already.
    output = kelvo::decode::FormatEvents(*format, reading, filter);
  } else {
    std::string text = filter.PassesAll() ? kelvo::ReportText(reading)
                                          : kelvo::decode::FilteredReportText(reading, filter);
    if (!panel) {
      output = std::move(text);
    } else {
      // The model report file holds the lines read back from the work text,
      // the final empty read included.
      std::vector<std::string> lines;
      output = kelvo::CopyReportLines(text, lines);
    }
  }
  // A terminal shows the report readably; files and pipes get its exact bytes.
  // The other formats are UTF-8 already.
  if (format == kelvo::decode::OutputFormat::Report) {
    if (outputPath.empty() && ::isatty(STDOUT_FILENO)) utf8 = true;
    if (utf8) output = WithLfLineEnds(kelvo::Cp1250ToUtf8(kelvo::ShownText(reading.model, output)));
  }

  if (outputPath.empty()) {
    std::cout.flush();
    if (!WriteAll(STDOUT_FILENO, output)) {
      Fail(kelvo::Tr(N_("cannot write to standard output: {1}"), {Reason(errno)}));
      return kExitUsageOrIo;
    }
  } else if (std::string reason; !WriteOutput(outputPath, output, reason)) {
    Fail(kelvo::Tr(N_("cannot write {1}: {2}"), {outputPath, reason}));
    return kExitUsageOrIo;
  }
  return kExitOk;
}
