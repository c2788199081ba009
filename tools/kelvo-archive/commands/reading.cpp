// kelvo-archive's commands that read what the archive holds: a panel's
// history, the search of every history, the readings, the panels, a
// reading's report, the log of changes.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "archive/panel_insight.h"
#include "cli/filter_options.h"
#include "command.h"
#include "common/codepage.h"
#include "common/messages.h"
#include "common/text_escape.h"
#include "presentation/archive_texts.h"
#include "report/catalogue.h"

using kelvo::presentation::PanelModelName;

namespace kelvo::archive::tool {
namespace {

// Events a search prints unless told otherwise: the newest, a screenful or two.
constexpr std::size_t kSearchLimit = 100;

// Reads panels, events, readings and the log of changes from the archive and prints them. Each Run
// fetches its data, has it formatted and passes the text to Output, whose status becomes the exit
// status. The exception is a search without a limit, which streams its hits to standard output
// through SearchWriter. Where a panel is named, PanelNamed first turns the typed name into the one
// used for every later lookup and message. A panel or reading that is looked up and not found ends
// in kExitRefused.
class HistoryCommand : public Command {
 public:
  explicit HistoryCommand(CLI::App& command) {
    command.description(
        N_("A panel's stitched history. With filters only the events that pass are\n"
           "shown, with their numbers in the whole history, and the gaps among them"));
    command.add_option("PANEL", panel_, N_("Panel name"))->required();
    // The check lets only these three words reach FormatOf; another word is a parse error, which
    // Main reports before an archive is opened.
    command.add_option("--format", format_, N_("text, csv or json"))
        ->check(CLI::IsMember({"text", "csv", "json"}));
    kelvo::cli::AddFilterOptions(command, filter_);
  }

  int Run(Archive& archive) override {
    panel_ = PanelNamed(archive, panel_);
    const auto history = archive.History(panel_);
    // No history at all means no such panel. A panel whose history has no events passes this test
    // and is formatted.
    if (!history) {
      Fail(kelvo::Tr(N_("no panel \"{1}\""), {panel_}));
      return kExitRefused;
    }
    // The filter goes to the formatter and not to the lookup: the history has to be whole for the
    // events that pass to keep their numbers in it.
    return Output(FormatHistory(*history, FormatOf(format_), filter_.Filter()));
  }

 private:
  std::string panel_, format_ = "text";
  kelvo::cli::FilterOptions filter_;
};

// Search has two ways to print: up to a limit the hits are collected and formatted together,
// without one they are written one by one.
class SearchCommand : public Command {
 public:
  explicit SearchCommand(CLI::App& command) {
    command.description(N_("Events of every history, newest first"));
    command.footer(kelvo::Tr(
        N_("Prints the newest {1} matching events (one archive can hold millions) and, on "
           "standard\nerror, how many more match; --limit N or --all prints more."),
        {std::to_string(kSearchLimit)}));
    command.add_option("--panel", panel_, N_("Only this panel"));
    auto* limitOpt = command.add_option("--limit", limit_,
                                        kelvo::Tr(N_("At most this many events, the newest "
                                                     "(default {1}; 0: all)"),
                                                  {std::to_string(kSearchLimit)}));
    // Giving both options is a parse error, so Run need not rank them. --limit 0 has the same
    // effect as --all.
    command.add_flag("--all", all_, N_("Every matching event"))->excludes(limitOpt);
    command.add_option("--format", format_, N_("text, csv or json"))
        ->check(CLI::IsMember({"text", "csv", "json"}));
    kelvo::cli::AddFilterOptions(command, filter_);
  }

  int Run(Archive& archive) override {
    if (panel_) panel_ = PanelNamed(archive, *panel_);
    // Dates, categories and words as kelvo-decode filters them; the
    // categories and words become the event codes that pass.
    SearchQuery query = SearchQueryOf(filter_.Filter());
    // Left unset, this searches the histories of all panels.
    query.panel = panel_;
    // Without this test a mistyped panel would look like one with no matching events.
    if (panel_ && !archive.FindPanel(*panel_)) {
      Fail(kelvo::Tr(N_("no panel \"{1}\""), {*panel_}));
      return kExitRefused;
    }
    // From here on 0 stands for no limit, whichever option asked for it.
    query.limit = all_ ? 0 : limit_;
    if (query.limit == 0) {
      // Every match, written as it is read: the archive's millions of
      // events are never held at once.
      std::cout.flush();
      int failed = 0;
      // These bytes go straight to the file descriptor, past std::cout's buffer, hence the flush
      // above: text still buffered would otherwise come out after them. errno is copied at once,
      // since later calls may overwrite it before the message is made.
      SearchWriter writer(FormatOf(format_), [&failed](std::string_view bytes) {
        if (WriteAll(STDOUT_FILENO, bytes)) return true;
        failed = errno;
        return false;
      });
      archive.SearchEach(query, [&writer](const SearchHit& hit) { return writer.Add(hit); });
      // Finish must follow the last hit. A failed write is reported only here, with the errno kept
      // by the callback.
      if (!writer.Finish()) {
        Fail(kelvo::Tr(N_("cannot write to standard output: {1}"), {std::strerror(failed)}));
        return kExitError;
      }
      return kExitOk;
    }
    const std::vector<SearchHit> hits = archive.Search(query);
    // When the output could not be written, its status is returned at once and the note on further
    // matches is left out.
    if (const int status = Output(FormatSearch(hits, FormatOf(format_))); status != kExitOk)
      return status;
    // Fewer hits than the limit are all there are, so the second query runs only when the limit
    // was reached. With a limit of 100 and 250 matches, more is 150 and the note says 100 of 250;
    // with exactly 100 matches more is 0 and nothing is said.
    if (query.limit > 0 && hits.size() == query.limit) {
      // Signed on both sides, so that a count lower than the hits already read gives a negative
      // number and not a huge one.
      const std::int64_t more = archive.SearchCount(query) - static_cast<std::int64_t>(hits.size());
      if (more > 0)
        std::cerr << kProgram << ": "
                  << kelvo::Tr(N_("the newest {1} of {2} matching events shown; --limit N or "
                                  "--all for more"),
                               {std::to_string(hits.size()), std::to_string(hits.size() + more)})
                  << '\n';
    }
    return kExitOk;
  }

 private:
  std::optional<std::string> panel_;
  std::string format_ = "text";
  kelvo::cli::FilterOptions filter_;
  std::size_t limit_ = kSearchLimit;
  bool all_ = false;
};

// One line per reading; --panel and --unassigned exclude each other, as a reading in no panel
// cannot be in the one named.
class ReadingsCommand : public Command {
 public:
  explicit ReadingsCommand(CLI::App& command) {
    command.description(N_("The archived readings"));
    auto* rp = command.add_option("--panel", panel_, N_("Only this panel's"));
    command.add_flag("--unassigned", unassigned_, N_("Only readings in no panel"))->excludes(rp);
  }

  int Run(Archive& archive) override {
    if (panel_) panel_ = PanelNamed(archive, *panel_);
    // With neither option panel_ is unset and the readings of all panels are listed.
    const auto readings = unassigned_ ? archive.UnassignedReadings() : archive.Readings(panel_);
    std::string out;
    // Model 0 means that no model is known and is shown as four dashes. The device text goes
    // through EscapeControls, and the lines are gathered into one string that is written at the
    // end.
    for (const ReadingInfo& r : readings) {
      out += std::to_string(r.id) + "  " + LocalTime(r.receivedUtc) + "  " +
             (r.model ? std::to_string(r.model) : std::string("----")) + "  " +
             std::string(VerdictName(r.verdict)) + "  " + std::to_string(r.newEvents) + " new  " +
             PanelText(r.panel) + "  " + kelvo::EscapeControls(r.device) + "\n";
    }
    return Output(out);
  }

 private:
  std::optional<std::string> panel_;
  bool unassigned_ = false;
};

class PanelsCommand : public Command {
 public:
  explicit PanelsCommand(CLI::App& command) { command.description(N_("The known panels")); }

  int Run(Archive& archive) override {
    std::string out;
    // A panel without a last reading, such as one emptied by a merge, would show a dash for the
    // time. The name stands last, so its length shifts no other column.
    for (const PanelInfo& p : archive.Panels())
      out += PanelModelName(p.model) + "  " + std::to_string(p.readings) + " readings  " +
             std::to_string(p.events) + " events  last " +
             (p.lastReading ? LocalTime(*p.lastReading) : std::string("-")) + "  " +
             kelvo::EscapeControls(p.name) + "\n";
    return Output(out);
  }
};

// Prints a reading in one of three forms: the report's own bytes, the report as UTF-8, or the raw
// capture.
class ShowCommand : public Command {
 public:
  explicit ShowCommand(CLI::App& command) {
    command.description(N_("A reading's report, as the program saves it"));
    command.add_option("READING", id_, N_("Reading id"))->required();
    auto* utf8Flag = command.add_flag("--utf8", utf8_, N_("The report in UTF-8 (for a terminal)"));
    command.add_flag("--raw", raw_, N_("The raw bytes as received instead"))->excludes(utf8Flag);
  }

  int Run(Archive& archive) override {
    const auto info = archive.FindReading(id_);
    const auto raw = archive.Raw(id_);
    // Both the reading's entry and its bytes are needed below; lacking either gives the same
    // message.
    if (!info || !raw) {
      Fail(kelvo::Tr(N_("there is no reading {1}"), {std::to_string(id_)}));
      return kExitRefused;
    }
    // Comes before the report is made, so that readings without a report can still be printed raw.
    // The view is given its length, since the data may hold zero bytes.
    if (raw_)
      return Output(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
    const auto report = ReportFileBytes(*raw, info->model);
    // A report can be lacking for two reasons, told apart by the model: 0 means none was
    // recognised, any other number a capture whose verdict is then named.
    if (!report) {
      Fail(info->model == 0
               ? kelvo::Tr(N_("reading {1} is of no model: it has no report; --raw gives its "
                              "bytes"),
                           {std::to_string(id_)})
               : kelvo::Tr(N_("reading {1} is a disturbed capture ({2}): it has no report; "
                              "--raw gives its bytes"),
                           {std::to_string(id_), VerdictName(info->verdict)}));
      return kExitRefused;
    }
    // The plain form must stay byte for byte what the saved file holds. For a terminal, ShownText
    // is applied first, while the text is still in code page 1250, and the conversion to UTF-8
    // comes last.
    return Output(utf8_ ? kelvo::Cp1250ToUtf8(
                              kelvo::ShownText(kelvo::PanelModelFromNumber(info->model), *report))
                        : *report);
  }

 private:
  std::int64_t id_ = 0;
  bool utf8_ = false, raw_ = false;
};

class LogCommand : public Command {
 public:
  explicit LogCommand(CLI::App& command) {
    command.description(
        N_("The log of changes, newest first: every assignment of a reading to a panel, rename,\n"
           "merge and undone merge, with its id, when (UTC), the panels, and the computer,\n"
           "device and program that made it"));
    // Unlike the other lists this one has no csv, so FormatOf gets text or json here.
    command.add_option("--format", format_, N_("text or json"))
        ->check(CLI::IsMember({"text", "json"}));
  }

  int Run(Archive& archive) override {
    return Output(FormatChanges(archive.Changes(), FormatOf(format_)));
  }

 private:
  std::string format_ = "text";
};

}  // namespace

// The command classes are local to their source file; the command table in main reaches them
// through functions like this one, all of one signature.
std::unique_ptr<Command> AddHistory(CLI::App& command) {
  return std::make_unique<HistoryCommand>(command);
}

std::unique_ptr<Command> AddSearch(CLI::App& command) {
  return std::make_unique<SearchCommand>(command);
}

std::unique_ptr<Command> AddReadings(CLI::App& command) {
  return std::make_unique<ReadingsCommand>(command);
}

std::unique_ptr<Command> AddPanels(CLI::App& command) {
  return std::make_unique<PanelsCommand>(command);
}

std::unique_ptr<Command> AddShow(CLI::App& command) {
  return std::make_unique<ShowCommand>(command);
}

std::unique_ptr<Command> AddLog(CLI::App& command) {
  return std::make_unique<LogCommand>(command);
}

}  // namespace kelvo::archive::tool
