// kelvo-archive import: dump files into the archive, in batches of up to
// 1000 (one transaction each), the next batch read while one is stored. The
// dumps are named on the command line, as folders walked whole, or in a list
// read as it goes (--files-from): no list of them is held, however many.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "command.h"
#include "common/messages.h"
#include "common/safe_file.h"
#include "common/text_escape.h"
#include "common/version.h"

namespace kelvo::archive::tool {
namespace {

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

struct ImportOptions {
  std::optional<std::string> panel;
  bool match = false;
  bool panelFromFolder = false;
  std::string model;
  std::string received;
  std::vector<std::string> dumps;  // files and folders
  std::string filesFrom;           // a list of them, "-" for standard input
  bool nulSeparated = false;       // the list's names end in NUL, not in a newline
};

// The dump files of an import, one after another: each DUMP argument, then
// each name of the --files-from list (read as it is needed). A folder among
// them is walked for every regular file under it, hidden ones (".name") and
// hidden folders left out, in the order of their names (a folder's files and
// folders sorted together by their bytes, each folder walked where its name
// comes, not after the files); symbolic links in it
// are not followed (no loop, nothing outside it), each said and refused as a
// link named to import is. A file named is given as it is (the reader says
// what it is not).
class DumpPaths {
 public:
  DumpPaths(const std::vector<std::string>& given, std::istream* list, std::string listName,
            char separator)
      : given_(given), list_(list), listName_(std::move(listName)), separator_(separator) {}

  // The next dump's path, or none after the last. What is left out and
  // should not be (a link, a folder that cannot be read, a list that cannot
  // be read) is said in `errors`, with the exit status it makes in `status`.
  std::optional<std::string> Next(std::string& errors, int& status) {
    while (true) {
      if (!folders_.empty()) {
        Folder& folder = folders_.back();
        if (folder.next == folder.names.size()) {
          const bool empty = folders_.size() == 1 && !foundInWalk_;
          const std::string top = folder.path.string();
          folders_.pop_back();
          if (empty) {
            errors += FailLine(kelvo::Tr(
                N_("{1}: not a regular file, and no regular file under it: nothing to import"),
                {top}));
            status = std::max(status, kExitRefused);
          }
          continue;
        }
        const std::filesystem::path path = folder.path / folder.names[folder.next++];
        std::error_code error;
        const std::filesystem::file_status st = std::filesystem::symlink_status(path, error);
        if (error) {
          errors += FailLine(path.string() + ": " + error.message());
          status = std::max(status, kExitError);
        } else if (std::filesystem::is_symlink(st)) {
          errors += FailLine(kelvo::Tr(
              N_("{1}: a symbolic link, not followed (name what it points to)"), {path.string()}));
          status = std::max(status, kExitRefused);
        } else if (std::filesystem::is_directory(st)) {
          Enter(path, errors, status);
        } else if (std::filesystem::is_regular_file(st)) {
          foundInWalk_ = true;
          return path.string();
        } else {
          errors += FailLine(kelvo::Tr(N_("{1}: not a regular file"), {path.string()}));
          status = std::max(status, kExitRefused);
        }
        continue;
      }
      std::string name;
      if (next_ < given_.size()) {
        name = given_[next_++];
      } else if (list_ != nullptr) {
        if (!std::getline(*list_, name, separator_)) {
          if (list_->bad() || (!list_->eof() && list_->fail())) {
            errors += FailLine(kelvo::Tr(N_("--files-from {1}: cannot be read: {2}"),
                                         {listName_, std::strerror(errno)}));
            status = std::max(status, kExitError);
          }
          list_ = nullptr;
          return std::nullopt;
        }
        if (name.empty()) continue;  // an empty line, or the list's last separator twice
      } else {
        return std::nullopt;
      }
      // A folder named is walked (also through a link: it was named); any
      // other name is read as a dump, as it is.
      std::error_code error;
      if (std::filesystem::is_directory(name, error)) {
        foundInWalk_ = false;
        Enter(name, errors, status);
        continue;
      }
      return name;
    }
  }

 private:
  struct Folder {
    std::filesystem::path path;
    std::vector<std::string> names;  // its entries, sorted, hidden ones left out
    std::size_t next = 0;
  };

  void Enter(const std::filesystem::path& path, std::string& errors, int& status) {
    Folder folder{path, {}, 0};
    std::error_code error;
    std::filesystem::directory_iterator it(path, error), end;
    for (; !error && it != end; it.increment(error)) {
      std::string name = it->path().filename().string();
      if (!name.empty() && name[0] != '.') folder.names.push_back(std::move(name));
    }
    if (error) {
      errors += FailLine(
          kelvo::Tr(N_("{1}: folder cannot be read: {2}"), {path.string(), error.message()}));
      status = std::max(status, kExitError);
      return;  // its files are not imported; the walk goes on with the others
    }
    std::sort(folder.names.begin(), folder.names.end());
    folders_.push_back(std::move(folder));
  }

  const std::vector<std::string>& given_;
  std::size_t next_ = 0;  // the next of `given_`
  std::istream* list_;    // none once read to its end
  std::string listName_;
  char separator_;
  std::vector<Folder> folders_;  // the folders being walked, innermost last
  bool foundInWalk_ = false;     // a file found under the folder named
};

int Import(Archive& archive, const ImportOptions& o, std::istream* list) {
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
  // The dumps not tried yet are named by the caller.
  auto notArchived = [&](const std::string& why) {
    Fail(why);
    for (const Dump& dump : batch)
      Fail(kelvo::Tr(N_("{1}: not archived (its batch was undone)"), {dump.path}));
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
  auto store = [&]() {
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
      status = notArchived((done < batch.size() ? batch[order[done]].path + ": " : std::string()) +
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
  // The dumps of the next batch, read while the batch before is stored: up
  // to 1000 of them, what could not be read said in `errors`.
  struct Read {
    std::vector<Dump> dumps;
    std::string errors;
    int status = kExitOk;
    bool last = false;  // no dump after these
  };
  const char separator = o.nulSeparated ? '\0' : '\n';
  DumpPaths paths(o.dumps, list, o.filesFrom == "-" ? "-" : o.filesFrom, separator);
  // A server is asked once per batch which dumps it has: by their digests.
  const bool digests = archive.Where().engine == Engine::Postgresql;
  // Only one of them runs at a time, and `paths` is used by nothing else
  // meanwhile.
  const auto readBatch = [&o, &received, &paths, model, digests]() {
    Read read;
    while (read.dumps.size() < 1000) {
      const std::optional<std::string> next = paths.Next(read.errors, read.status);
      if (!next) {
        read.last = true;
        break;
      }
      const std::string& path = *next;
      std::string bytes;
      const kelvo::FileStatus file = kelvo::ReadOwnFile(path, kMaxCaptureBytes, bytes);
      if (!file.Ok()) {
        read.errors +=
            FailLine(path + ": " +
                     (file.step == kelvo::FileStep::TooLarge
                          ? kelvo::Tr(N_("not a dump: {1} bytes (a dump is about 4 KiB)"),
                                      {std::to_string(file.size)})
                          : file.Describe()));
        read.status = std::max(read.status, file.step == kelvo::FileStep::TooLarge ||
                                                    file.step == kelvo::FileStep::NotRegular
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
    return read;
  };
  std::future<Read> next = std::async(std::launch::async, readBatch);
  bool any = false;  // a dump was named
  while (true) {
    Read read = next.get();
    const bool last = read.last;
    if (!last) next = std::async(std::launch::async, readBatch);
    std::cerr << read.errors << std::flush;
    status = std::max(status, read.status);
    any = any || !read.dumps.empty();
    batch = std::move(read.dumps);
    if (!store()) break;
    if (last) {
      if (!any && status == kExitOk) {
        Fail(kelvo::Tr(N_("no dump file named: nothing imported")));
        status = kExitRefused;
      }
      return status;
    }
  }
  // A batch failed: the dumps after it are named as not archived, those
  // read already and the rest of what was named (folders walked, the list
  // read to its end, without reading the files).
  if (next.valid()) {
    Read read = next.get();
    std::cerr << read.errors;
    for (const Dump& dump : read.dumps) Fail(kelvo::Tr(N_("{1}: not archived"), {dump.path}));
  }
  std::string errors;
  int ignored = kExitOk;
  while (const std::optional<std::string> path = paths.Next(errors, ignored)) {
    std::cerr << errors;
    errors.clear();
    Fail(kelvo::Tr(N_("{1}: not archived"), {*path}));
  }
  std::cerr << errors << std::flush;
  return status;
}

class ImportCommand : public Command {
 public:
  explicit ImportCommand(CLI::App& command) {
    command.description(N_("Archive raw dump files"));
    auto* panelOpt = command.add_option("--panel", o_.panel, N_("Assign them to this panel"));
    command
        .add_flag("--match", o_.match, N_("Assign each to the panel whose history it continues"))
        ->excludes(panelOpt);
    command
        .add_flag("--panel-from-folder", o_.panelFromFolder,
                  N_("Assign each dump to the panel named as its folder (one folder per site)"))
        ->excludes(panelOpt)
        ->excludes("--match");
    // Required: a dump's bytes do not say which model wrote them, and a
    // reading of no model can belong to no panel's history.
    command.add_option("--model", o_.model, N_("Panel model the dumps were read as"))
        ->check(CLI::IsMember({"7100", "7200", "7300", "7400"}))
        ->required();
    command.add_option("--received", o_.received,
                       N_("Receive time, ISO 8601 (default: each file's modification time)"));
    command
        .add_option("--files-from", o_.filesFrom,
                    N_("Also the dump files and folders named in this file, one a line\n"
                       "(\"-\": standard input), after the DUMP arguments"))
        ->type_name("FILE");
    command.add_flag("-0,--null", o_.nulSeparated,
                     N_("The --files-from names end in a NUL byte, not in a newline\n"
                        "(find -print0)"));
    command.add_option("DUMP", o_.dumps,
                       N_("Dump files; a folder: every regular file under it, in the order of\n"
                          "their names (a folder's files and folders sorted together), hidden\n"
                          "ones (.name) left out, symbolic links not followed"));
  }

  Access Needs() const override { return {.create = true, .write = true}; }

  std::optional<int> Refused() const override {
    if (o_.dumps.empty() && o_.filesFrom.empty()) {
      Fail(kelvo::Tr(N_("import: name dump files or folders, or --files-from")));
    } else if (o_.nulSeparated && o_.filesFrom.empty()) {
      Fail(kelvo::Tr(N_("import: -0 is for the names of --files-from")));
    } else if (!o_.filesFrom.empty() && o_.filesFrom != "-") {
      list_.open(o_.filesFrom, std::ios::binary);
      if (list_) return std::nullopt;
      Fail(kelvo::Tr(N_("--files-from {1}: cannot be read: {2}"),
                     {o_.filesFrom, std::strerror(errno)}));
      return kExitError;
    } else {
      return std::nullopt;
    }
    std::cerr << kelvo::Tr(N_("Run '{1} --help' for more."), {std::string(kProgram) + " import"})
              << '\n';
    return kExitError;
  }

  int Run(Archive& archive) override {
    if (o_.match && o_.model.empty()) {
      Fail(kelvo::Tr(N_("--match needs --model: a history belongs to one model")));
      return kExitError;
    }
    std::istream* list = nullptr;
    if (o_.filesFrom == "-")
      list = &std::cin;
    else if (!o_.filesFrom.empty())
      list = &list_;
    return Import(archive, o_, list);
  }

 private:
  ImportOptions o_;
  mutable std::ifstream list_;  // --files-from FILE, opened before the archive is
};

}  // namespace

std::unique_ptr<Command> AddImport(CLI::App& command) {
  return std::make_unique<ImportCommand>(command);
}

}  // namespace kelvo::archive::tool
