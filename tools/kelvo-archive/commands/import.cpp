// kelvo-archive import: dump files into the archive, in batches of up to
// 1000 (one transaction each), the next batch read while one is stored.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
    command.add_option("DUMP", o_.dumps, N_("Dump files"))->required();
  }

  Access Needs() const override { return {.create = true, .write = true}; }

  int Run(Archive& archive) override {
    if (o_.match && o_.model.empty()) {
      Fail(kelvo::Tr(N_("--match needs --model: a history belongs to one model")));
      return kExitError;
    }
    return Import(archive, o_);
  }

 private:
  ImportOptions o_;
};

}  // namespace

std::unique_ptr<Command> AddImport(CLI::App& command) {
  return std::make_unique<ImportCommand>(command);
}

}  // namespace kelvo::archive::tool
