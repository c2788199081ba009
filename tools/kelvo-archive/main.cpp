// kelvo-archive: the archive of every reading and each panel's history, from
// the command line.

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/location/location.h"
#include "archive/sha256.h"
#include "capture/archiver.h"
#include "capture/spool.h"
#include "cli/filter_options.h"
#include "cli/help_language.h"
#include "common/codepage.h"
#include "common/messages.h"
#include "common/safe_file.h"
#include "common/text_escape.h"
#include "common/text_fold.h"
#include "common/version.h"
#include "insight/event_role.h"
#include "presentation/history_format.h"
#include "report/catalogue.h"
#include "state_output.h"

namespace {

using namespace kelvo::archive;
namespace presentation = kelvo::presentation;

constexpr const char* kProgram = "kelvo-archive";
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitError = 2;
// Events a search prints unless told otherwise: the newest, a screenful or two.
constexpr std::size_t kSearchLimit = 100;

// A message's line on standard error.
std::string FailLine(const std::string& message) {
  return std::string(kProgram) + ": " + kelvo::EscapeControls(message) + '\n';
}

void Fail(const std::string& message) {
  std::cerr << FailLine(message);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int Output(std::string_view bytes) {
  std::cout.flush();
  if (!WriteAll(STDOUT_FILENO, bytes)) {
    Fail(kelvo::Tr(N_("cannot write to standard output: {1}"), {std::strerror(errno)}));
    return kExitError;
  }
  return kExitOk;
}

// "2024-01-31T08:14:00", with optional seconds, fraction and zone ("Z",
// "+01:00"); without a zone the time is local.
std::optional<TimePoint> ParseReceived(const std::string& text) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &used) < 5)
    return std::nullopt;
  std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
  if (!rest.empty() && rest[0] == ':') {
    int n = 0;
    if (std::sscanf(std::string(rest).c_str(), ":%2d%n", &s, &n) != 1) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  int millis = 0;
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    int digits = 0;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      if (digits++ < 3) millis = millis * 10 + (rest[0] - '0');
      rest.remove_prefix(1);
    }
    while (digits++ < 3) millis *= 10;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::chrono::year_month_day date{std::chrono::year{y},
                                         std::chrono::month{static_cast<unsigned>(mo)},
                                         std::chrono::day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::chrono::seconds since;
  if (rest.empty()) {
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    since = std::chrono::seconds(t);
  } else {
    int offset = 0;
    if (rest == "Z") {
      offset = 0;
    } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && rest[3] == ':') {
      const int oh = std::atoi(std::string(rest.substr(1, 2)).c_str());
      const int om = std::atoi(std::string(rest.substr(4, 2)).c_str());
      offset = (rest[0] == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
      return std::nullopt;
    }
    since = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(h) +
        std::chrono::minutes(mi - offset) + std::chrono::seconds(s));
  }
  return TimePoint(std::chrono::duration_cast<std::chrono::milliseconds>(since) +
                   std::chrono::milliseconds(millis));
}

presentation::Format FormatOf(const std::string& name) {
  return name == "csv"    ? presentation::Format::Csv
         : name == "json" ? presentation::Format::Json
                          : presentation::Format::Text;
}

// A name as a shell takes it as one word: in single quotes when it needs any
// (a name with control characters shown escaped, as every message shows it).
std::string ShellQuoted(const std::string& given) {
  const std::string name = kelvo::EscapeControls(given);
  if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./:,+@%") == std::string::npos)
    return name;
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string PanelText(const std::optional<std::string>& panel) {
  return panel ? "panel \"" + kelvo::EscapeControls(*panel) + "\"" : "unassigned";
}

// Another program writing an SQLite archive (an import's batch takes
// seconds) is waited for up to two minutes, with a note after a few seconds.
OpenOptions Patient() {
  OpenOptions options;
  options.busyTimeout = std::chrono::minutes(2);
  options.onWait = [](const std::string& note) {
    std::cerr << kProgram << ": " << kelvo::EscapeControls(note) << '\n';
  };
  return options;
}

// What taking in the spool did.
void SaySpool(const SpoolImport& spool, const std::filesystem::path& folder) {
  if (spool.imported > 0)
    std::cerr << kProgram << ": "
              << kelvo::Tr(N_("{1} spooled reading(s) archived from {2}"),
                           {std::to_string(spool.imported), folder.string()})
              << '\n';
  for (const std::string& problem : spool.problems) Fail(problem);
}

class Session {
 public:
  explicit Session(const std::string& where) : where_(where) {}

  // The archive, opened (and the spool imported); nullptr after a message.
  // Only a command that stores (`create`) makes a missing archive.
  Archive* Open(bool create, bool write) {
    // --archive, else the window's setting, else the default file.
    const ArchiveChoice choice = ChooseArchive(where_);
    try {
      OpenOptions options = Patient();
      options.create = create;
      options.write = write;
      // A copy on a read-only medium, or one without write permission, is
      // read as it is.
      options.readOnlyIfUnwritable = !write;
      archiver_ =
          std::make_unique<Archiver>(ParseLocation(choice.where), DefaultSpoolDir(), options);
      // Spool files of the time before they named their archive belong to
      // the configured one, not to one named for this command.
      archiver_->TakeUnaddressedSpool(choice.source != "--archive");
    } catch (const ArchiveError& error) {
      const bool fromSettings = choice.source != "--archive" && choice.source != "default";
      Fail(fromSettings
               ? kelvo::Tr(N_("the archive setting in {1}: {2}"), {choice.source, error.what()})
               : error.what());
      return nullptr;
    }
    if (const std::string why = archiver_->Open(); !why.empty()) {
      Fail(why);
      return nullptr;
    }
    SaySpool(archiver_->LastSpoolImport(), archiver_->SpoolFolder());
    if (const std::string why = archiver_->Opened()->ReadOnlyReason(); !why.empty())
      std::cerr << kProgram << ": "
                << kelvo::Tr(N_("archive {1} opened read-only: {2}"),
                             {kelvo::EscapeControls(archiver_->Opened()->Where().Display()), why})
                << '\n';
    return archiver_->Opened();
  }

 private:
  std::string where_;
  std::unique_ptr<Archiver> archiver_;
};

struct ImportOptions {
  std::optional<std::string> panel;
  bool match = false;
  bool panelFromFolder = false;
  std::string model;
  std::string received;
  std::vector<std::string> dumps;
};

int Import(Archive& archive, const ImportOptions& o) {
  const int model = o.model.empty() ? 0 : std::stoi(o.model);
  std::optional<TimePoint> received;
  if (!o.received.empty()) {
    received = ParseReceived(o.received);
    if (!received) {
      Fail(kelvo::Tr(N_("--received {1}: not an ISO 8601 time (2024-01-31T08:14:00[Z])"),
                     {o.received}));
      return kExitError;
    }
  }
  int status = kExitOk;
  // Batches of up to 1000 dumps, each one transaction (a bounded write-ahead
  // log); a dump's line, and what was refused of it, is printed once its
  // batch is committed. When a batch fails it is undone whole: its dumps,
  // and the ones not tried yet, are named as not archived (their files are
  // untouched: import them again).
  struct Dump {
    std::string path;
    Capture capture;
    std::string digest;  // its SHA-256, for a server's one question a batch
  };
  std::vector<Dump> batch;
  // The batch's dumps in the order they are stored: by panel name, those
  // of no panel by their SHA-256 (where the server is asked by it), so that
  // every import (and push) takes the panels' locks, and makes the
  // readings no panel's lock keeps apart, in one order: none waits for
  // another that waits for it. Their lines and refusals, by the dump's
  // place in the batch: printed in the order given.
  std::vector<std::size_t> order;
  std::vector<std::string> lines, refusals;
  int refused = kExitOk;  // the batch's refusals
  auto notArchived = [&](std::size_t next, const std::string& why) {
    Fail(why);
    for (const Dump& dump : batch)
      Fail(kelvo::Tr(N_("{1}: not archived (its batch was undone)"), {dump.path}));
    for (std::size_t i = next; i < o.dumps.size(); ++i)
      Fail(kelvo::Tr(N_("{1}: not archived"), {o.dumps[i]}));
    return kExitError;
  };
  std::size_t done = 0;  // dumps of the batch stored so far
  // One dump stored: its line and its refusal, if any (--match assigns it
  // here, inside the batch).
  auto stored = [&](std::size_t k, StoreResult r) {
    const std::size_t i = order[k];
    const std::string& path = batch[i].path;
    done = k + 1;
    std::string refusal = r.refusal;
    if (o.match && refusal.empty() && !r.panel) {
      if (r.verdict != Verdict::Complete) {
        refusal = "a disturbed capture (" + std::string(VerdictName(r.verdict)) +
                  ") belongs to no history";
      } else {
        const auto suggestions = archive.Suggest(r.readingId);
        if (suggestions.size() == 1) {
          r = archive.Assign(r.readingId, suggestions[0].panel);
        } else if (suggestions.empty()) {
          refusal = "no known panel's history continues with this reading; name it with --panel";
        } else {
          refusal = "several panels fit:";
          for (const Suggestion& s : suggestions) refusal += " \"" + s.panel + "\"";
          refusal += "; name it with --panel";
        }
      }
    }
    lines[i] = kelvo::EscapeControls(path) + ": reading " + std::to_string(r.readingId) + ", " +
               std::string(VerdictName(r.verdict)) + ", " + PanelText(r.panel) + ", " +
               std::to_string(r.newEvents) + " new events" +
               (r.gap ? ", gap: " + std::string(GapKindName(*r.gap)) : "") +
               (r.isNew ? "" : " (already archived)") + "\n";
    if (!refusal.empty()) {
      refusals[i] = FailLine(path + ": " + refusal +
                             (r.panel ? std::string()
                                      : kelvo::Tr(N_(" (reading {1} is archived unassigned)"),
                                                  {std::to_string(r.readingId)})));
      refused = kExitRefused;
    }
  };
  // Stores the batch read so far; false after its failure was said.
  auto store = [&](std::size_t next) {
    order.resize(batch.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const std::optional<std::string>& x = batch[a].capture.panel;
      const std::optional<std::string>& y = batch[b].capture.panel;
      if (x != y) return x < y;
      return !x && batch[a].digest < batch[b].digest;
    });
    std::vector<Capture> captures;
    std::vector<std::string> hints;
    captures.reserve(batch.size());
    for (const std::size_t i : order) {
      Dump& dump = batch[i];
      captures.push_back(std::move(dump.capture));
      if (!dump.digest.empty()) hints.push_back(std::move(dump.digest));
    }
    const auto restart = [&] {
      lines.assign(batch.size(), std::string());
      refusals.assign(batch.size(), std::string());
      refused = kExitOk;
      done = 0;
    };
    restart();
    if (captures.empty()) return true;
    try {
      archive.StoreBatch(captures, stored, restart, hints);
    } catch (const ArchiveError& error) {
      // Named with the dump it failed at, unless it failed as it committed.
      status =
          notArchived(next, (done < batch.size() ? batch[order[done]].path + ": " : std::string()) +
                                error.what());
      return false;
    }
    // Printed (and flushed) once committed: a line seen is a dump archived.
    for (const std::string& line : lines) std::cout << line;
    std::cout << std::flush;
    for (const std::string& refusal : refusals) std::cerr << refusal;
    std::cerr << std::flush;
    status = std::max(status, refused);
    batch.clear();
    return true;
  };
  // The dumps of the next batch, from `from` on, read while the batch before
  // is stored: up to 1000 of them, what could not be read said in `errors`.
  struct Read {
    std::vector<Dump> dumps;
    std::string errors;
    int status = kExitOk;
    std::size_t next = 0;  // the first dump not read
  };
  // A server is asked once per batch which dumps it has: by their digests.
  const bool digests = archive.Where().engine == Engine::Postgresql;
  const auto readBatch = [&o, &received, model, digests](std::size_t from) {
    Read read;
    std::size_t index = from;
    for (; index < o.dumps.size() && read.dumps.size() < 1000; ++index) {
      const std::string& path = o.dumps[index];
      std::string bytes;
      const kelvo::TFileStatus file = kelvo::ReadOwnFile(path, kMaxCaptureBytes, bytes);
      if (!file.Ok()) {
        read.errors +=
            FailLine(path + ": " +
                     (file.step == kelvo::TFileStep::kTooLarge
                          ? kelvo::Tr(N_("not a dump: {1} bytes (a dump is about 4 KiB)"),
                                      {std::to_string(file.size)})
                          : file.Describe()));
        read.status = std::max(read.status, file.step == kelvo::TFileStep::kTooLarge ||
                                                    file.step == kelvo::TFileStep::kNotRegular
                                                ? kExitRefused
                                                : kExitError);
        continue;
      }
      if (bytes.empty()) {
        read.errors += FailLine(kelvo::Tr(N_("{1}: empty file, not a dump"), {path}));
        read.status = std::max(read.status, kExitRefused);
        continue;
      }
      Capture capture;
      capture.raw.assign(bytes.begin(), bytes.end());
      capture.model = ModelOfNumber(model);
      capture.device = std::filesystem::absolute(path).string();
      capture.programVersion = "kelvo-archive " KELVO_VERSION;
      if (received) {
        capture.receivedUtc = *received;
      } else {
        struct stat st {};
        ::stat(path.c_str(), &st);
        capture.receivedUtc = TimePoint(std::chrono::seconds(st.st_mtim.tv_sec) +
                                        std::chrono::milliseconds(st.st_mtim.tv_nsec / 1000000));
      }
      if (o.panelFromFolder)
        capture.panel = std::filesystem::absolute(path).parent_path().filename().string();
      else if (!o.match)
        capture.panel = o.panel;
      std::string digest = digests ? Sha256Hex(capture.raw) : std::string();
      read.dumps.push_back({path, std::move(capture), std::move(digest)});
    }
    read.next = index;
    return read;
  };
  std::future<Read> next = std::async(std::launch::async, readBatch, 0);
  while (true) {
    Read read = next.get();
    const bool last = read.next >= o.dumps.size();
    if (!last) next = std::async(std::launch::async, readBatch, read.next);
    std::cerr << read.errors << std::flush;
    status = std::max(status, read.status);
    batch = std::move(read.dumps);
    if (!store(read.next) || last) return status;
  }
}

struct StateArgs {
  std::string panel;
  bool all = false;
  std::optional<std::int64_t> at;
  std::vector<std::string> kinds;
  std::string format = "text";
};

// "fault", "disablement", ...: the values of --kind.
std::vector<std::string> KindKeys() {
  std::vector<std::string> keys;
  for (kelvo::insight::ConditionKind kind : kelvo::insight::kAllConditionKinds)
    keys.emplace_back(kelvo::insight::KindKey(kind));
  return keys;
}

std::vector<kelvo::insight::ConditionKind> KindsOf(const std::vector<std::string>& keys) {
  std::vector<kelvo::insight::ConditionKind> kinds;
  for (const std::string& key : keys)
    if (const auto kind = kelvo::insight::KindFromKey(key)) kinds.push_back(*kind);
  return kinds;
}

// The state of one panel, with the service checks; or of every panel that
// has open conditions of the kinds asked for, from the state the archive
// keeps per panel, replaying only the histories whose kept state is missing
// or not theirs (a role table changed, an archive only read).
int State(Archive& archive, const StateArgs& o) {
  const auto kinds = KindsOf(o.kinds);
  if (o.all) {
    std::vector<StateView> views;
    for (const PanelStateEntry& panel : archive.PanelStates(KindsMask(kinds))) {
      if (panel.fresh) {
        if (panel.kept) views.push_back(KeptStateView(panel, kinds));
        continue;
      }
      const std::optional<PanelFacts> facts = LoadPanel(archive, panel.panel);
      if (!facts) continue;  // renamed or gone meanwhile
      kelvo::insight::PanelState state = kelvo::insight::StateOf(facts->timeline);
      if (kelvo::insight::OpenOfKinds(state, kinds).empty()) continue;
      views.push_back(MakeStateView(*facts, std::move(state), kinds));
    }
    return Output(FormatStates(views, FormatOf(o.format)));
  }
  const std::optional<PanelFacts> facts = LoadPanel(archive, o.panel);
  if (!facts) {
    Fail(kelvo::Tr(N_("no panel \"{1}\""), {o.panel}));
    return kExitRefused;
  }
  kelvo::insight::StateOptions options;
  options.atSeq = o.at;
  const auto& events = facts->timeline.events;
  if (o.at && (events.empty() || *o.at < events.front().seq || *o.at > events.back().seq)) {
    Fail(events.empty()
             ? kelvo::Tr(N_("--at {1}: no such event in the history of \"{2}\" (it has none)"),
                         {std::to_string(*o.at), o.panel})
             : kelvo::Tr(N_("--at {1}: no such event in the history of \"{2}\" (its events are "
                            "{3} to {4})"),
                         {std::to_string(*o.at), o.panel, std::to_string(events.front().seq),
                          std::to_string(events.back().seq)}));
    return kExitRefused;
  }
  StateView view = MakeStateView(*facts, kelvo::insight::StateOf(facts->timeline, options), kinds);
  view.checks = kelvo::insight::MaintenanceOf(facts->timeline, options);
  return Output(FormatState(view, FormatOf(o.format)));
}

// The panel a reading command names: the name as it is spelled, else the
// one listed panel whose name reads the same in another letter case or
// without its Polish letters ("hala polnoc" for "Hala Północ"). Several
// such panels: none is meant more than another, the name stays as given.
std::string PanelNamed(Archive& archive, const std::string& name) {
  if (archive.FindPanel(name)) return name;
  const std::string folded = kelvo::FoldForSearch(name);
  std::optional<std::string> only;
  for (const PanelInfo& panel : archive.Panels()) {
    if (kelvo::FoldForSearch(panel.name) != folded) continue;
    if (only) return name;
    only = panel.name;
  }
  return only.value_or(name);
}

int Recurring(Archive& archive, const std::string& panel, const kelvo::cli::FilterOptions& dates,
              const std::string& format) {
  const std::optional<PanelFacts> facts = LoadPanel(archive, panel);
  if (!facts) {
    Fail(kelvo::Tr(N_("no panel \"{1}\""), {panel}));
    return kExitRefused;
  }
  const kelvo::EventFilter filter = dates.Filter();
  const kelvo::insight::Period period{filter.from, filter.to};
  return Output(FormatRecurring(*facts, period, kelvo::insight::Recurring(facts->timeline, period),
                                FormatOf(format)));
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::InitMessages();
  CLI::App app{
      N_("The archive of every reading of KELVO panels and each panel's history.\n\n"
         "Every reading is kept with its raw bytes; a panel's history is its readings'\n"
         "events stitched into one numbered list, with gaps where events may be missing.")};
  app.set_version_flag("--version", std::string(kProgram) + " " + KELVO_VERSION,
                       N_("Print the version and exit"));
  app.require_subcommand(1);
  app.fallthrough();
  std::string where;
  app.add_option("--archive", where,
                 N_("The archive: an SQLite file, or a PostgreSQL server as\n"
                    "postgresql://[user@]host[:port]/database (password in ~/.pgpass or\n"
                    "PGPASSWORD). Default: the \"archive\" setting of the program's settings\n"
                    "file ~/.config/KELVO/kelvo-reader.conf (as kelvo-reader uses it), else\n"
                    "$XDG_DATA_HOME/kelvo/archive.sqlite. Always one plain file (\":memory:\" and\n"
                    "file: URIs are refused); only import makes one that is not there"))
      ->type_name("PATH|URI");
  app.footer(
      N_("Exit status: 0 done; 1 a dump, an assignment or a renaming was refused, or no\n"
         "such panel or reading; 2 a file or the archive could not be read or written,\n"
         "no archive at the place named (only import makes one), or bad usage."));

  ImportOptions import;
  CLI::App* importCmd = app.add_subcommand("import", N_("Archive raw dump files"));
  auto* panelOpt = importCmd->add_option("--panel", import.panel, N_("Assign them to this panel"));
  importCmd
      ->add_flag("--match", import.match, N_("Assign each to the panel whose history it continues"))
      ->excludes(panelOpt);
  importCmd
      ->add_flag("--panel-from-folder", import.panelFromFolder,
                 N_("Assign each dump to the panel named as its folder (one folder per site)"))
      ->excludes(panelOpt)
      ->excludes("--match");
  // Required: a dump's bytes do not say which model wrote them, and a
  // reading of no model can belong to no panel's history.
  importCmd->add_option("--model", import.model, N_("Panel model the dumps were read as"))
      ->check(CLI::IsMember({"7100", "7200", "7300", "7400"}))
      ->required();
  importCmd->add_option("--received", import.received,
                        N_("Receive time, ISO 8601 (default: each file's modification time)"));
  importCmd->add_option("DUMP", import.dumps, N_("Dump files"))->required();

  std::string historyPanel, historyFormat = "text";
  kelvo::cli::FilterOptions historyFilter;
  CLI::App* historyCmd = app.add_subcommand(
      "history", N_("A panel's stitched history. With filters only the events that pass are\n"
                    "shown, with their numbers in the whole history, and the gaps among them"));
  historyCmd->add_option("PANEL", historyPanel, N_("Panel name"))->required();
  historyCmd->add_option("--format", historyFormat, N_("text, csv or json"))
      ->check(CLI::IsMember({"text", "csv", "json"}));
  kelvo::cli::AddFilterOptions(*historyCmd, historyFilter);

  std::optional<std::string> searchPanel;
  std::string searchFormat = "text";
  kelvo::cli::FilterOptions searchFilter;
  std::size_t searchLimit = kSearchLimit;
  bool searchAll = false;
  CLI::App* searchCmd = app.add_subcommand("search", N_("Events of every history, newest first"));
  searchCmd->footer(
      kelvo::Tr(N_("Prints the newest {1} matching events (one archive can hold millions) and, on "
                   "standard\nerror, how many more match; --limit N or --all prints more."),
                {std::to_string(kSearchLimit)}));
  searchCmd->add_option("--panel", searchPanel, N_("Only this panel"));
  auto* limitOpt = searchCmd->add_option("--limit", searchLimit,
                                         kelvo::Tr(N_("At most this many events, the newest "
                                                      "(default {1}; 0: all)"),
                                                   {std::to_string(kSearchLimit)}));
  searchCmd->add_flag("--all", searchAll, N_("Every matching event"))->excludes(limitOpt);
  searchCmd->add_option("--format", searchFormat, N_("text, csv or json"))
      ->check(CLI::IsMember({"text", "csv", "json"}));
  kelvo::cli::AddFilterOptions(*searchCmd, searchFilter);

  StateArgs state;
  CLI::App* stateCmd = app.add_subcommand(
      "state",
      N_("What is still open at a panel: faults not cleared, zones and lines disabled or in\n"
         "test, alarms not reset, modes and outputs on, since when and for how long; the\n"
         "panel's clock; what a service visit should check"));
  stateCmd->footer(
      N_("Computed from the panel's history: each event code's role (it opens or closes a\n"
         "condition of a subject) replayed oldest to newest. After a gap in the history\n"
         "what was open stays open but uncertain. Durations are on the panel's clock."));
  stateCmd->add_option("PANEL", state.panel, N_("Panel name"));
  auto* allFlag = stateCmd->add_flag(
      "--all", state.all, N_("Every panel with open conditions (of --kind), without the checks"));
  stateCmd->add_option("--at", state.at, N_("The state after this event of the history (its seq)"))
      ->excludes(allFlag)
      ->type_name("SEQ");
  stateCmd
      ->add_option("--kind", state.kinds,
                   N_("Only open conditions of this kind; repeat for several"))
      ->check(CLI::IsMember(KindKeys()))
      ->type_name("KIND");
  stateCmd->add_option("--format", state.format, N_("text, csv or json"))
      ->check(CLI::IsMember({"text", "csv", "json"}));

  std::string recurringPanel, recurringFormat = "text";
  kelvo::cli::FilterOptions recurringDates;
  CLI::App* recurringCmd = app.add_subcommand(
      "recurring",
      N_("Conditions of a panel that keep coming back: per subject and kind how often they\n"
         "opened, how long they were open in all, first and last, most first; those that\n"
         "opened 3 times or more within an hour are marked"));
  recurringCmd->add_option("PANEL", recurringPanel, N_("Panel name"))->required();
  kelvo::cli::AddDateOptions(*recurringCmd, recurringDates.from, recurringDates.to, N_("openings"));
  recurringCmd->add_option("--format", recurringFormat, N_("text, csv or json"))
      ->check(CLI::IsMember({"text", "csv", "json"}));

  std::optional<std::string> readingsPanel;
  bool unassigned = false;
  CLI::App* readingsCmd = app.add_subcommand("readings", N_("The archived readings"));
  auto* rp = readingsCmd->add_option("--panel", readingsPanel, N_("Only this panel's"));
  readingsCmd->add_flag("--unassigned", unassigned, N_("Only readings in no panel"))->excludes(rp);

  CLI::App* panelsCmd = app.add_subcommand("panels", N_("The known panels"));

  std::int64_t showId = 0;
  bool showUtf8 = false, showRaw = false;
  CLI::App* showCmd = app.add_subcommand("show", N_("A reading's report, as the program saves it"));
  showCmd->add_option("READING", showId, N_("Reading id"))->required();
  auto* utf8Flag =
      showCmd->add_flag("--utf8", showUtf8, N_("The report in UTF-8 (for a terminal)"));
  showCmd->add_flag("--raw", showRaw, N_("The raw bytes as received instead"))->excludes(utf8Flag);

  std::int64_t assignId = 0;
  std::string assignPanel;
  CLI::App* assignCmd = app.add_subcommand("assign", N_("Move a reading to a panel"));
  assignCmd->add_option("READING", assignId, N_("Reading id"))->required();
  assignCmd->add_option("--panel", assignPanel, N_("Panel name (created when new)"))->required();

  std::string renameOld, renameNew;
  CLI::App* renameCmd = app.add_subcommand(
      "rename", N_("Give a panel another name (its readings and history stay with it)"));
  renameCmd->add_option("OLD", renameOld, N_("The panel's name now"))->required();
  renameCmd->add_option("NEW", renameNew, N_("Its new name (no panel may have it yet)"))
      ->required();
  renameCmd->footer(
      N_("Onto the name of a panel of the same model: merge the two with 'merge OLD NEW'."));

  std::string mergeFrom, mergeInto;
  CLI::App* mergeCmd = app.add_subcommand(
      "merge",
      N_("Move every reading of panel FROM to panel INTO (of the same model) and build INTO's\n"
         "history again from all its readings; FROM is kept, empty (and so no longer listed)"));
  mergeCmd->add_option("FROM", mergeFrom, N_("The panel whose readings move"))->required();
  mergeCmd->add_option("INTO", mergeInto, N_("The panel they move to"))->required();
  mergeCmd->footer(N_("Recorded in the log of changes; 'unmerge ID' undoes it."));

  std::int64_t unmergeId = 0;
  CLI::App* unmergeCmd = app.add_subcommand(
      "unmerge",
      N_("Undo a merge: the readings it moved go back to their panel, both histories are built\n"
         "again (refused when one of them has been moved again since)"));
  unmergeCmd->add_option("ID", unmergeId, N_("The merge's id in the log of changes"))->required();

  std::string logFormat = "text";
  CLI::App* logCmd = app.add_subcommand(
      "log",
      N_("The log of changes, newest first: every assignment of a reading to a panel, rename,\n"
         "merge and undone merge, with its id, when (UTC), the panels, and the computer,\n"
         "device and program that made it"));
  logCmd->add_option("--format", logFormat, N_("text or json"))
      ->check(CLI::IsMember({"text", "json"}));

  std::string pushTo;
  CLI::App* pushCmd =
      app.add_subcommand("push", N_("Copy every reading the target archive lacks (in batches of up "
                                    "to 1000 readings, a transaction each)"));
  pushCmd->add_option("--to", pushTo, N_("Target archive (PATH|URI)"))->required();

  CLI::App* checkCmd = app.add_subcommand(
      "check", N_("Check the archive for damage: the whole SQLite file, and every reading's bytes\n"
                  "against their SHA-256 (exit status 2 and how to recover when damaged)"));

  kelvo::cli::TranslateHelp(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Every command with its options (the man page is made from this); a
    // command's --help shows that command.
    std::cout << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    // A mistyped command ("histroy") is named as one, with the commands.
    if (app.get_subcommands().empty()) {
      const std::vector<std::string> rest = app.remaining();
      if (!rest.empty() && !rest.front().empty() && rest.front().front() != '-') {
        std::string commands;
        for (const CLI::App* command : app.get_subcommands({}))
          commands += (commands.empty() ? "" : ", ") + command->get_name();
        Fail(kelvo::Tr(N_("unknown command '{1}'; the commands are {2}"),
                       {kelvo::EscapeControls(rest.front()), commands}));
        std::cerr << kelvo::Tr(N_("Run '{1} --help' for more."), {kProgram}) << '\n';
        return kExitError;
      }
    }
    Fail(e.what());
    std::cerr << kelvo::Tr(N_("Run '{1} --help' for more."), {kProgram}) << '\n';
    return kExitError;
  }

  if (*stateCmd && state.all == !state.panel.empty()) {
    Fail(state.all ? kelvo::Tr(N_("state: a PANEL or --all, not both"))
                   : kelvo::Tr(N_("state: a PANEL or --all")));
    std::cerr << kelvo::Tr(N_("Run '{1} --help' for more."), {std::string(kProgram) + " state"})
              << '\n';
    return kExitError;
  }

  Session session(where);
  Archive* archive =
      session.Open(/*create=*/importCmd->parsed(),
                   /*write=*/importCmd->parsed() || assignCmd->parsed() || renameCmd->parsed() ||
                       mergeCmd->parsed() || unmergeCmd->parsed());
  if (archive == nullptr) return kExitError;

  try {
    if (*historyCmd) historyPanel = PanelNamed(*archive, historyPanel);
    if (*searchCmd && searchPanel) searchPanel = PanelNamed(*archive, *searchPanel);
    if (*stateCmd && !state.all) state.panel = PanelNamed(*archive, state.panel);
    if (*recurringCmd) recurringPanel = PanelNamed(*archive, recurringPanel);
    if (*readingsCmd && readingsPanel) readingsPanel = PanelNamed(*archive, *readingsPanel);
    if (*importCmd) {
      if (import.match && import.model.empty()) {
        Fail(kelvo::Tr(N_("--match needs --model: a history belongs to one model")));
        return kExitError;
      }
      return Import(*archive, import);
    }
    if (*historyCmd) {
      const auto history = archive->History(historyPanel);
      if (!history) {
        Fail(kelvo::Tr(N_("no panel \"{1}\""), {historyPanel}));
        return kExitRefused;
      }
      return Output(
          presentation::FormatHistory(*history, FormatOf(historyFormat), historyFilter.Filter()));
    }
    if (*searchCmd) {
      // Dates, categories and words as kelvo-decode filters them; the
      // categories and words become the event codes that pass.
      SearchQuery query = presentation::SearchQueryOf(searchFilter.Filter());
      query.panel = searchPanel;
      if (searchPanel && !archive->FindPanel(*searchPanel)) {
        Fail(kelvo::Tr(N_("no panel \"{1}\""), {*searchPanel}));
        return kExitRefused;
      }
      query.limit = searchAll ? 0 : searchLimit;
      if (query.limit == 0) {
        // Every match, written as it is read: the archive's millions of
        // events are never held at once.
        std::cout.flush();
        int failed = 0;
        presentation::SearchWriter writer(FormatOf(searchFormat),
                                          [&failed](std::string_view bytes) {
                                            if (WriteAll(STDOUT_FILENO, bytes)) return true;
                                            failed = errno;
                                            return false;
                                          });
        archive->SearchEach(query, [&writer](const SearchHit& hit) { return writer.Add(hit); });
        if (!writer.Finish()) {
          Fail(kelvo::Tr(N_("cannot write to standard output: {1}"), {std::strerror(failed)}));
          return kExitError;
        }
        return kExitOk;
      }
      const std::vector<SearchHit> hits = archive->Search(query);
      if (const int status = Output(presentation::FormatSearch(hits, FormatOf(searchFormat)));
          status != kExitOk)
        return status;
      if (query.limit > 0 && hits.size() == query.limit) {
        const std::int64_t more =
            archive->SearchCount(query) - static_cast<std::int64_t>(hits.size());
        if (more > 0)
          std::cerr << kProgram << ": "
                    << kelvo::Tr(N_("the newest {1} of {2} matching events shown; --limit N or "
                                    "--all for more"),
                                 {std::to_string(hits.size()), std::to_string(hits.size() + more)})
                    << '\n';
      }
      return kExitOk;
    }
    if (*stateCmd) return State(*archive, state);
    if (*recurringCmd) return Recurring(*archive, recurringPanel, recurringDates, recurringFormat);
    if (*readingsCmd) {
      const auto readings =
          unassigned ? archive->UnassignedReadings() : archive->Readings(readingsPanel);
      std::string out;
      for (const ReadingInfo& r : readings) {
        out += std::to_string(r.id) + "  " + LocalTime(r.receivedUtc) + "  " +
               (r.model ? std::to_string(r.model) : std::string("----")) + "  " +
               std::string(VerdictName(r.verdict)) + "  " + std::to_string(r.newEvents) + " new  " +
               PanelText(r.panel) + "  " + kelvo::EscapeControls(r.device) + "\n";
      }
      return Output(out);
    }
    if (*panelsCmd) {
      std::string out;
      for (const PanelInfo& p : archive->Panels())
        out += "KELVO " + std::to_string(p.model) + "  " + std::to_string(p.readings) +
               " readings  " + std::to_string(p.events) + " events  last " +
               (p.lastReading ? LocalTime(*p.lastReading) : std::string("-")) + "  " +
               kelvo::EscapeControls(p.name) + "\n";
      return Output(out);
    }
    if (*showCmd) {
      const auto info = archive->FindReading(showId);
      const auto raw = archive->Raw(showId);
      if (!info || !raw) {
        Fail(kelvo::Tr(N_("there is no reading {1}"), {std::to_string(showId)}));
        return kExitRefused;
      }
      if (showRaw)
        return Output(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
      const auto report = presentation::ReportFileBytes(*raw, info->model);
      if (!report) {
        Fail(info->model == 0
                 ? kelvo::Tr(N_("reading {1} is of no model: it has no report; --raw gives its "
                                "bytes"),
                             {std::to_string(showId)})
                 : kelvo::Tr(N_("reading {1} is a disturbed capture ({2}): it has no report; "
                                "--raw gives its bytes"),
                             {std::to_string(showId), VerdictName(info->verdict)}));
        return kExitRefused;
      }
      return Output(showUtf8 ? kelvo::Cp1250ToUtf8(kelvo::ShownText(
                                   kelvo::PanelModelFromNumber(info->model), *report))
                             : *report);
    }
    if (*assignCmd) {
      try {
        const StoreResult r = archive->Assign(assignId, assignPanel);
        std::cout << "reading " << r.readingId << ": " << PanelText(r.panel) << ", " << r.newEvents
                  << " new events" << (r.gap ? ", gap: " + std::string(GapKindName(*r.gap)) : "")
                  << '\n';
        return kExitOk;
      } catch (const Refusal& error) {
        Fail(error.what());
        return kExitRefused;
      }
    }
    if (*renameCmd) {
      try {
        archive->RenamePanel(renameOld, renameNew);
      } catch (const MergeOffered& offer) {
        // Written as is: the command is to be copied (Fail would escape its quotes).
        std::cerr << kProgram << ": " << kelvo::EscapeControls(offer.what()) << ": " << kProgram
                  << " merge " << ShellQuoted(offer.from) << " " << ShellQuoted(offer.into) << '\n';
        return kExitRefused;
      } catch (const Refusal& error) {
        Fail(error.what());
        return kExitRefused;
      }
      std::cout << kelvo::Tr(N_("panel \"{1}\" is now \"{2}\""),
                             {kelvo::EscapeControls(renameOld), kelvo::EscapeControls(renameNew)})
                << '\n';
      return kExitOk;
    }
    if (*mergeCmd || *unmergeCmd) {
      MergeResult merged;
      try {
        merged =
            *mergeCmd ? archive->MergePanels(mergeFrom, mergeInto) : archive->Unmerge(unmergeId);
      } catch (const Refusal& error) {
        Fail(error.what());
        return kExitRefused;
      }
      const std::vector<std::string> values{
          std::to_string(merged.readings), kelvo::EscapeControls(merged.from),
          kelvo::EscapeControls(merged.into), std::to_string(merged.change), kProgram};
      const char* said =
          *mergeCmd ? (merged.readings == 1
                           ? N_("{1} reading moved from panel \"{2}\" to panel \"{3}\" (change "
                                "{4}; undo with: {5} unmerge {4})")
                           : N_("{1} readings moved from panel \"{2}\" to panel \"{3}\" (change "
                                "{4}; undo with: {5} unmerge {4})"))
                    : (merged.readings == 1
                           ? N_("{1} reading moved from panel \"{2}\" to panel \"{3}\" (change "
                                "{4})")
                           : N_("{1} readings moved from panel \"{2}\" to panel \"{3}\" (change "
                                "{4})"));
      std::cout << kelvo::FillIn(kelvo::Tr(said),
                                 {values[0], values[1], values[2], values[3], values[4]})
                << '\n';
      return kExitOk;
    }
    if (*logCmd)
      return Output(presentation::FormatChanges(archive->Changes(), FormatOf(logFormat)));
    if (*checkCmd) {
      const std::vector<std::string> problems = archive->Check();
      if (problems.empty()) {
        std::cout << kelvo::Tr(N_("archive {1}: no damage found"),
                               {kelvo::EscapeControls(archive->Where().Display())})
                  << '\n';
        return kExitOk;
      }
      for (const std::string& problem : problems) Fail(problem);
      return kExitError;
    }
    if (*pushCmd) {
      std::unique_ptr<Archive> target;
      try {
        target = Archive::Open(ParseLocation(pushTo), Patient());
      } catch (const ArchiveError& error) {
        Fail(error.what());
        return kExitError;
      }
      // The spool's captures meant for the target go in as well.
      SaySpool(ImportSpool(*target, DefaultSpoolDir(), false), DefaultSpoolDir());
      const PushProgress progress = archive->PushTo(*target);
      std::cout << kelvo::Tr(N_("{1} readings copied, {2} already there"),
                             {std::to_string(progress.copied), std::to_string(progress.present)})
                << '\n';
      for (const std::string& refusal : progress.refusals) Fail(refusal);
      return progress.refusals.empty() ? kExitOk : kExitRefused;
    }
  } catch (const ArchiveError& error) {
    Fail(error.what());
    return kExitError;
  }
  return kExitOk;
}
