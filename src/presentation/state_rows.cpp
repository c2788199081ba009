/*
 * Turns the findings about a panel (open conditions, recurring ones and a log book draft) into
 * Polish texts ready to show. The functions keep no state and follow the order of their input, so
 * any sorting has to be done before the call. Stamps and event texts come from ViewOf through the
 * helpers below, which look them up by model; the model passed in must therefore be that of the
 * panel the events belong to.
 */
#include "presentation/state_rows.h"

#include <algorithm>

#include "archive/panel_insight.h"
#include "archive/stitch.h"
#include "common/polish_plural.h"
#include "presentation/history_format.h"

namespace kelvo::presentation {

using namespace kelvo::archive;
namespace {

// Polish forms for one, few and many: 1 raz, 2 razy, 5 razy.
constexpr PolishNoun kTimesNoun{"raz", "razy", "razy"};

EventView View(int model, const insight::TimelineEvent& event) {
  return ViewOf(model, KeyOf(event.record));
}

std::string StampAndSeq(int model, const insight::TimelineEvent& event) {
  return View(model, event).stamp + " (nr " + std::to_string(event.seq) + ")";
}

// The separator goes in only once there is text before it, so no remarks give an empty string and
// two give "niepewne, za długo".
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

std::string ReadingText(const insight::TimelineReading& reading) {
  return "odczyt " + std::to_string(reading.id) + " z " + LocalText(reading.receivedLocal);
}

}  // namespace

std::vector<OpenRow> OpenRows(const insight::PanelState& state) {
  std::vector<OpenRow> rows;
  for (const insight::OpenCondition& c : state.open) {
    const EventView view = View(state.model, c.since);
    OpenRow row;
    row.kind = c.kind;
    row.subject = insight::SubjectName(c.subject);
    // Stamp, number and text are those of the event that opened the condition, not of the latest
    // one about it.
    row.since = view.stamp;
    row.seq = c.since.seq;
    row.text = view.text;
    row.openFor = DurationText(c.openFor);
    row.certain = c.certain;
    row.stale = c.stale;
    // The remarks are independent and can all appear together, in this fixed order.
    std::vector<std::string> remarks;
    if (c.untilReset) remarks.emplace_back("do skasowania procedury");
    if (!c.certain) remarks.emplace_back("niepewne");
    if (c.stale) remarks.emplace_back("za długo");
    row.remarks = Joined(remarks);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string StateHeading(const insight::PanelState& state) {
  // With no events there is no last event to name, so this comes before atSeq is used.
  if (state.events == 0) return "Historia nie ma zdarzeń";
  std::string text = "Stan po zdarzeniu " + std::to_string(state.atSeq);
  // The reading is optional; with one the heading runs like "Stan po zdarzeniu 120 (odczyt 4 z
  // ...), otwarte: 2".
  if (state.reading) text += " (" + ReadingText(*state.reading) + ")";
  return text + ", otwarte: " + std::to_string(state.open.size());
}

std::vector<RecurringRow> RecurringRows(int model,
                                        const std::vector<insight::RecurringCondition>& recurring,
                                        const std::vector<insight::ConditionKind>& kinds) {
  std::vector<RecurringRow> rows;
  for (const insight::RecurringCondition& r : recurring) {
    // A condition opened once has not recurred.
    if (r.openings < 2) continue;
    // An empty list of kinds means no restriction, not that nothing is wanted.
    if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), r.kind) == kinds.end()) continue;
    RecurringRow row;
    row.kind = r.kind;
    row.subject = insight::SubjectName(r.subject);
    row.openings = CountOf(static_cast<std::uint64_t>(r.openings), kTimesNoun);
    row.totalOpen = DurationText(r.totalOpen);
    row.first = StampAndSeq(model, r.first);
    row.last = StampAndSeq(model, r.last);
    std::vector<std::string> remarks;
    if (r.stillOpen) remarks.emplace_back("wciąż otwarte");
    if (r.Chatters())
      remarks.push_back("szybko powtarzające się: " +
                        CountOf(static_cast<std::uint64_t>(r.mostInWindow), kTimesNoun) +
                        " w godzinie");
    row.remarks = Joined(remarks);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<LogBookSection> LogBookSections(int model, const insight::LogBookDraft& draft) {
  std::vector<LogBookSection> sections;
  for (const insight::LogBookGroup& group : draft.groups) {
    // Skipped so that no section appears with a title ending in "(0)".
    if (group.entries.empty()) continue;
    LogBookSection section;
    std::string title;
    switch (group.kind) {
      case insight::ConditionKind::Alarm:
        title = "Alarmy";
        break;
      case insight::ConditionKind::Fault:
        title = "Uszkodzenia";
        break;
      case insight::ConditionKind::Test:
        title = "Testy";
        break;
      // Every kind without a case of its own ends up under this title, including any added to
      // ConditionKind later. Groups are not merged, so two such groups give two sections with the
      // same title.
      default:
        title = "Wyłączenia";
        break;
    }
    section.title = title + " (" + std::to_string(group.entries.size()) + ")";
    for (const insight::LogBookEntry& entry : group.entries) {
      const EventView view = View(model, entry.event);
      section.rows.push_back({std::to_string(entry.event.seq), view.stamp, view.text});
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

std::string LogBookSpan(const insight::LogBookDraft& draft) {
  // Must come first: everything below reads draft.reading.
  if (!draft.reading) return "brak odczytu";
  const std::string last =
      std::to_string(draft.reading->id) + " z " + LocalText(draft.reading->receivedLocal);
  // With readings 3 and 4 this gives "od odczytu 3 z ... do odczytu 4 z ..."; without a previous
  // one, reading 4 is called the first of its object.
  std::string text = draft.previous
                         ? "od odczytu " + std::to_string(draft.previous->id) + " z " +
                               LocalText(draft.previous->receivedLocal) + " do odczytu " + last
                         : "odczyt " + last + ", pierwszy tego obiektu";
  // Added to either form, so a first reading can carry the warning as well.
  if (draft.eventsMayBeLost) text += "; przed tym odczytem mogły zostać utracone zdarzenia";
  return text;
}

}  // namespace kelvo::presentation
