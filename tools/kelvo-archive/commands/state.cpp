// kelvo-archive state and recurring: what is open at a panel (or at every
// panel), and the conditions that keep coming back; their output is
// state_output's.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/filter_options.h"
#include "command.h"
#include "common/messages.h"
#include "insight/event_role.h"
#include "state_output.h"

namespace kelvo::archive::tool {
namespace {

// Works out from a panel's history which conditions are open and which keep returning. The
// commands fill in the arguments, and State and Recurring load a panel's facts, have the insight
// functions replay its timeline and pass the result to a formatter and on to Output. With --all,
// State takes the state the archive keeps for a panel where that is fresh, and replays the history
// where it is not. StateArgs must name either one panel or all; StateCommand::Refused makes sure
// of it before the archive is opened.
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
  // Built from the list of all kinds, so a kind added there is accepted by --kind without a change
  // here.
  for (kelvo::insight::ConditionKind kind : kelvo::insight::kAllConditionKinds)
    keys.emplace_back(kelvo::insight::KindKey(kind));
  return keys;
}

// Drops a key it does not know without a word. That cannot happen to keys from --kind, which were
// checked against KindKeys, so an empty result means that no kind was asked for.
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
      // A fresh entry is final: with a kept state it is shown, without one the panel is passed
      // over, and in neither case is its history replayed.
      if (panel.fresh) {
        if (panel.kept) views.push_back(KeptStateView(panel, kinds));
        continue;
      }
      const std::optional<PanelFacts> facts = LoadPanel(archive, panel.panel);
      if (!facts) continue;  // renamed or gone meanwhile
      kelvo::insight::PanelState state = kelvo::insight::StateOf(facts->timeline);
      // Tested before the next line moves the state away; a panel with nothing open of these kinds
      // gets no view.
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
  // Left unset, the replay runs to the end of the history.
  options.atSeq = o.at;
  const auto& events = facts->timeline.events;
  // The empty test must come first, as front and back need at least one event. With events 5 to
  // 80, --at 5 and --at 80 pass, while 4 and 81 are refused.
  if (o.at && (events.empty() || *o.at < events.front().seq || *o.at > events.back().seq)) {
    // An empty history gets its own wording, because there is no first and last number to name.
    Fail(events.empty()
             ? kelvo::Tr(N_("--at {1}: no such event in the history of \"{2}\" (it has none)"),
                         {std::to_string(*o.at), o.panel})
             : kelvo::Tr(N_("--at {1}: no such event in the history of \"{2}\" (its events are "
                            "{3} to {4})"),
                         {std::to_string(*o.at), o.panel, std::to_string(events.front().seq),
                          std::to_string(events.back().seq)}));
    return kExitRefused;
  }
  // The state and the checks below take the same options, so with --at both describe the panel at
  // the same event.
  StateView view = MakeStateView(*facts, kelvo::insight::StateOf(facts->timeline, options), kinds);
  view.checks = kelvo::insight::MaintenanceOf(facts->timeline, options);
  return Output(FormatState(view, FormatOf(o.format)));
}

int Recurring(Archive& archive, const std::string& panel, const kelvo::cli::FilterOptions& dates,
              const std::string& format) {
  const std::optional<PanelFacts> facts = LoadPanel(archive, panel);
  if (!facts) {
    Fail(kelvo::Tr(N_("no panel \"{1}\""), {panel}));
    return kExitRefused;
  }
  const kelvo::EventFilter filter = dates.Filter();
  // Only the two dates are used; the other filter fields have no effect, and the command offers no
  // options for them.
  const kelvo::insight::Period period{filter.from, filter.to};
  return Output(FormatRecurring(*facts, period, kelvo::insight::Recurring(facts->timeline, period),
                                FormatOf(format)));
}

// Gathers the options for State; those that cannot go together are stopped partly by the parser
// and partly by Refused.
class StateCommand : public Command {
 public:
  explicit StateCommand(CLI::App& command) {
    command.description(
        N_("What is still open at a panel: faults not cleared, zones and lines disabled or in\n"
           "test, alarms not reset, modes and outputs on, since when and for how long; the\n"
           "panel's clock; what a service visit should check"));
    command.footer(
        N_("Computed from the panel's history: each event code's role (it opens or closes a\n"
           "condition of a subject) replayed oldest to newest. After a gap in the history\n"
           "what was open stays open but uncertain. Durations are on the panel's clock."));
    // Not marked as required, since --all can stand in its place; Refused does that check after
    // parsing.
    command.add_option("PANEL", o_.panel, N_("Panel name"));
    auto* allFlag = command.add_flag(
        "--all", o_.all, N_("Every panel with open conditions (of --kind), without the checks"));
    // A sequence number belongs to one panel's history, so it makes no sense together with --all.
    command.add_option("--at", o_.at, N_("The state after this event of the history (its seq)"))
        ->excludes(allFlag)
        ->type_name("SEQ");
    command
        .add_option("--kind", o_.kinds, N_("Only open conditions of this kind; repeat for several"))
        ->check(CLI::IsMember(KindKeys()))
        ->type_name("KIND");
    command.add_option("--format", o_.format, N_("text, csv or json"))
        ->check(CLI::IsMember({"text", "csv", "json"}));
  }

  // A panel or every panel: exactly one of them.
  std::optional<int> Refused() const override {
    // True when exactly one is given: a name without --all compares false with true, --all alone
    // true with false. Both or neither compare equal and fall through to the message. An empty
    // name counts as none.
    if (o_.all != !o_.panel.empty()) return std::nullopt;
    // This is bad usage and not a refusal by the archive, hence kExitError. Main asks before it
    // opens a session, so no archive or spool has been touched.
    Fail(o_.all ? kelvo::Tr(N_("state: a PANEL or --all, not both"))
                : kelvo::Tr(N_("state: a PANEL or --all")));
    std::cerr << kelvo::Tr(N_("Run '{1} --help' for more."), {std::string(kProgram) + " state"})
              << '\n';
    return kExitError;
  }

  int Run(Archive& archive) override {
    // With --all there is no name to resolve.
    if (!o_.all) o_.panel = PanelNamed(archive, o_.panel);
    return State(archive, o_);
  }

 private:
  StateArgs o_;
};

// Here the panel is required, so the parser alone can reject an incomplete command line.
class RecurringCommand : public Command {
 public:
  explicit RecurringCommand(CLI::App& command) {
    command.description(
        N_("Conditions of a panel that keep coming back: per subject and kind how often they\n"
           "opened, how long they were open in all, first and last, most first; those that\n"
           "opened 3 times or more within an hour are marked"));
    command.add_option("PANEL", panel_, N_("Panel name"))->required();
    // Binds just the two dates of dates_; they bound the openings that are counted.
    kelvo::cli::AddDateOptions(command, dates_.from, dates_.to, N_("openings"));
    command.add_option("--format", format_, N_("text, csv or json"))
        ->check(CLI::IsMember({"text", "csv", "json"}));
  }

  int Run(Archive& archive) override {
    panel_ = PanelNamed(archive, panel_);
    return Recurring(archive, panel_, dates_, format_);
  }

 private:
  std::string panel_, format_ = "text";
  kelvo::cli::FilterOptions dates_;
};

}  // namespace

// Main adds the subcommand under its table's name and passes it in here to be described and given
// its options.
std::unique_ptr<Command> AddState(CLI::App& command) {
  return std::make_unique<StateCommand>(command);
}

std::unique_ptr<Command> AddRecurring(CLI::App& command) {
  return std::make_unique<RecurringCommand>(command);
}

}  // namespace kelvo::archive::tool
