#pragma once
// What the archive window's "Stan" view and the PDF service report show of a
// panel's history, as Polish texts (UTF-8): its open conditions, the
// conditions that recurred over a period, the clock findings and the draft
// of the log book's entries since the previous reading. Plain C++, no Qt.

#include <cstdint>
#include <string>
#include <vector>

#include "insight/log_book.h"
#include "insight/panel_state.h"
#include "insight/recurring.h"

namespace kelvo::presentation {

// One open condition. Its kind is the condition's (insight::KindLabel
// words it where it is shown).
struct OpenRow {
  insight::ConditionKind kind = insight::ConditionKind::Fault;
  std::string subject;   // "linia 3"
  std::string since;     // the opening event's time stamp, as the history shows it
  std::int64_t seq = 0;  // the opening event's number in the history
  std::string text;      // the opening event's text
  std::string openFor;   // "3 d 4 godz. 12 min"
  std::string remarks;   // "niepewne, za długo", "do skasowania procedury"
  bool certain = true;
  bool stale = false;
};

// The open conditions of `state`, in the order of their opening.
std::vector<OpenRow> OpenRows(const insight::PanelState& state);

// "Stan po zdarzeniu 120 (odczyt 5 z 2024-06-21 14:00:00)", or that the
// history holds no events.
std::string StateHeading(const insight::PanelState& state);

// One condition that opened more than once.
struct RecurringRow {
  insight::ConditionKind kind = insight::ConditionKind::Fault;
  std::string subject;
  std::string openings;  // "3 razy"
  std::string totalOpen;
  std::string first, last;  // time stamps with the event number: "21.06.24/14:00:00 (nr 12)"
  std::string remarks;      // "wciąż otwarte", "szybko powtarzające się: 4 razy w godzinie"
};

// The conditions that opened more than once, of the kinds listed (every kind
// when none), in the order of `recurring`.
std::vector<RecurringRow> RecurringRows(int model,
                                        const std::vector<insight::RecurringCondition>& recurring,
                                        const std::vector<insight::ConditionKind>& kinds = {});

// One log book entry: the event's number, time stamp and text (which names
// the element).
struct LogBookRow {
  std::string seq, stamp, text;
};

struct LogBookSection {
  std::string title;  // "Alarmy (2)"
  std::vector<LogBookRow> rows;
};

// The log book draft: its groups that hold entries, a section each.
std::vector<LogBookSection> LogBookSections(int model, const insight::LogBookDraft& draft);

// Which readings the draft covers: "od odczytu 4 (2024-06-01 10:00:00) do
// odczytu 5 (2024-06-21 14:00:00)", with a warning when events may be lost.
std::string LogBookSpan(const insight::LogBookDraft& draft);

}  // namespace kelvo::presentation
