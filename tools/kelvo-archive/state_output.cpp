/*
 * Renders panel states and recurring conditions as JSON, CSV or Polish text. A StateView is filled
 * first, from a panel's history by MakeStateView or from its stored state by KeptStateView;
 * FormatState or FormatStates then chooses the writer for the format. In a view, open and sinceIds
 * run in parallel, and the writers read both with the same index, so they must have equal length
 * and order. Neither builder sets checks: the caller fills it if FormatState is to print the
 * service checks. FormatRecurring needs no view and works from PanelFacts and a ready list.
 */
#include "state_output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "archive/capture_decode.h"
#include "common/text_escape.h"
#include "presentation/archive_texts.h"
#include "report/event_export.h"

using kelvo::presentation::PanelModelName;

namespace kelvo::archive {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;
using insight::OpenCondition;

// All three formats take an event's stamp, time, code and text from here, so they agree on the
// same event.
presentation::EventView View(int model, const insight::TimelineEvent& event) {
  return presentation::ViewOf(model, KeyOf(event.record));
}

// Compact JSON on one line, with non-ASCII letters left as UTF-8. The replace handler matters: by
// default dump() throws on invalid UTF-8, and here a bad byte becomes U+FFFD instead.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Json NullOr(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The buffer holds even the extremes of the chrono types: year -32767 with three-digit month and
// day takes 14 characters and the terminator.
std::string DayText(const std::chrono::year_month_day& day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

std::string Quoted(const std::string& subject) {
  return "\"" + subject + "\"";
}

// Panel names are escaped for the text output only; JSON and CSV carry the name as it stands.
std::string PanelHead(const std::string& panel, int model) {
  return EscapeControls(panel) + " (" + PanelModelName(model) + ")";
}

// Json is an ordered_json, so keys come out in the order they are assigned here; moving an
// assignment changes the output.
Json StateJson(const StateView& view) {
  Json json;
  json["panel"] = view.panel;
  json["model"] = view.model;
  const std::optional<ReadingInfo>& reading = view.reading;
  json["reading"] = reading ? Json(reading->id) : Json(nullptr);
  json["received"] = reading ? Json(FormatUtc(reading->receivedUtc)) : Json(nullptr);
  // Assigned before the loop so that a panel with nothing open gives [] and not a missing key.
  json["open"] = Json::array();
  for (std::size_t i = 0; i < view.open.size(); ++i) {
    const OpenCondition& c = view.open[i];
    const presentation::EventView v = View(view.model, c.since);
    Json item;
    item["kind"] = insight::KindKey(c.kind);
    item["subject"] = insight::SubjectName(c.subject);
    item["since_seq"] = c.since.seq;
    item["since_id"] = NullOr(view.sinceIds[i]);
    item["since_stamp"] = v.stamp;
    item["since_time"] = NullOr(v.time);
    item["code"] = v.code;
    item["text"] = v.text;
    item["reading"] = c.since.reading;
    item["certain"] = c.certain;
    item["stale"] = c.stale;
    json["open"].push_back(std::move(item));
  }
  const insight::ClockFindings& clock = view.state.clock;
  // count() writes a bare number, so the duration has to be in seconds to match the key. Null
  // means no such finding, which differs from 0.
  json["clock"]["ahead_by_at_least_s"] =
      clock.aheadByAtLeast ? Json(clock.aheadByAtLeast->count()) : Json(nullptr);
  json["clock"]["set_back"] = Json::array();
  for (const insight::ClockSetBack& s : clock.setBack) {
    Json item;
    item["after_seq"] = s.afterSeq;
    item["from_time"] = IsoDateTime(s.from);
    item["to_time"] = IsoDateTime(s.to);
    json["clock"]["set_back"].push_back(std::move(item));
  }
  return json;
}

void AppendCsvRow(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendCsvValue(out, fields[i]);
  }
  out += "\r\n";
}

// The order must match the field list in AppendStateCsv. FormatStates puts "panel,model," in
// front, matching the two fields that withPanel adds.
const char* kStateColumns =
    "kind,subject,since_seq,since_id,since_stamp,since_time,code,text,reading,certain,stale,"
    "open_for_s";

// Adds one row per open condition and no header, so a panel with nothing open leaves no trace in
// the CSV. A missing identifier or time becomes an empty field where the JSON has null.
void AppendStateCsv(std::string& out, const StateView& view, bool withPanel) {
  for (std::size_t i = 0; i < view.open.size(); ++i) {
    const OpenCondition& c = view.open[i];
    const presentation::EventView v = View(view.model, c.since);
    std::vector<std::string> fields;
    if (withPanel) fields = {view.panel, std::to_string(view.model)};
    // The loop deduces one element type for the braced list, so each entry must already be a
    // std::string, hence the explicit conversions. List elements are const; taking field by value
    // gives a copy that can be moved.
    for (std::string field :
         {std::string(insight::KindKey(c.kind)), insight::SubjectName(c.subject),
          std::to_string(c.since.seq), view.sinceIds[i].value_or(""), v.stamp, v.time.value_or(""),
          std::to_string(v.code), v.text, std::to_string(c.since.reading),
          std::string(c.certain ? "true" : "false"), std::string(c.stale ? "true" : "false"),
          std::to_string(c.openFor.count())})
      fields.push_back(std::move(field));
    AppendCsvRow(out, fields);
  }
}

// One line per open condition.
void AppendOpenText(std::string& out, const StateView& view) {
  for (std::size_t i = 0; i < view.open.size(); ++i) {
    const OpenCondition& c = view.open[i];
    const presentation::EventView v = View(view.model, c.since);
    out += "  " + std::string(insight::KindLabel(c.kind)) + " " +
           Quoted(insight::SubjectName(c.subject)) + " od " + v.stamp + " (zdarzenie " +
           std::to_string(c.since.seq) + (view.sinceIds[i] ? ", id " + *view.sinceIds[i] : "") +
           ", " + v.text + "), otwarte " + DurationText(c.openFor);
    if (c.untilReset) out += ", do skasowania procedury";
    if (!c.certain) out += ", NIEPEWNE";
    if (c.stale) out += ", ZA DŁUGO";
    out += "\n";
  }
}

std::string StampOf(const insight::TimelineEvent& event, int model) {
  return View(model, event).stamp;
}

void AppendClockText(std::string& out, const StateView& view) {
  for (const std::string& line : ClockLines(view.state.clock)) out += line + "\n";
}

// Dereferences view.checks, so call it only when checks is set, as FormatState does.
void AppendChecksText(std::string& out, const StateView& view) {
  const int model = view.model;
  const insight::MaintenanceReport& checks = *view.checks;
  if (!checks.tests.empty()) {
    out += "Testy (ostatni kwartał liczony od czasu centrali na końcu):\n";
    for (const insight::SubjectTest& t : checks.tests) {
      out += "  " + insight::SubjectName(t.subject) + ": ";
      // Only lastEnd is tested, yet both ends are printed: a test that has an end must also have
      // its start. A test still running is added separately below, so a subject can show an old
      // finished test and a current one.
      if (t.lastEnd)
        out += "ostatni test " + StampOf(*t.lastStart, model) + " - " + StampOf(*t.lastEnd, model) +
               (t.withinQuarter ? ", w ostatnim kwartale" : ", PRZED ostatnim kwartałem");
      else
        out += "brak zakończonego testu w historii";
      if (t.testingNow) out += ", test trwa";
      out += "\n";
    }
  }
  // The limits of 7 d and 24 godz. are fixed words here, not computed; if the rule that fills
  // checks.stale changes, this text must change with it.
  if (!checks.stale.empty())
    out += "Otwarte za długo (wyłączenia i testy ponad 7 d, uszkodzenia ponad 24 godz.): " +
           std::to_string(checks.stale.size()) + "\n";
  for (const insight::RecurringCondition& r : checks.chattering)
    out += "Szybko powtarzające się: " + std::string(insight::KindLabel(r.kind)) + " " +
           Quoted(insight::SubjectName(r.subject)) + ", " + std::to_string(r.mostInWindow) +
           " razy w godzinie od " + StampOf(r.windowStart, model) + "\n";
  const insight::ReadAgain& again = checks.readAgain;
  // Three cases: a number of days is known; only a rate is known, reported as no hurry; or
  // neither, reported as too few readings. The first case also dereferences eventsPerDay, so days
  // must not be set without it.
  if (again.days) {
    char rate[32];
    // One decimal place, so 12.34 is shown as 12.3; std::to_string would give six.
    std::snprintf(rate, sizeof rate, "%.1f", *again.eventsPerDay);
    out += "Odczytaj ponownie w ciągu " + std::to_string(*again.days) + " dni";
    if (again.by) out += " (do " + DayText(year_month_day{*again.by}) + ")";
    out += std::string(": ok. ") + rate + " zdarzeń na dobę " +
           (again.basis == insight::ReadAgain::Basis::Readings ? "w ostatnich odczytach"
                                                               : "według czasu centrali") +
           ", pamięć mieści " + std::to_string(insight::kMemoryEvents) + "\n";
  } else if (again.eventsPerDay) {
    out += "Odczytaj ponownie: bez pośpiechu, ostatnie odczyty nie przyniosły nowych zdarzeń\n";
  } else {
    out += "Odczytaj ponownie: za mało odczytów, by ocenić\n";
  }
  out +=
      "Odczyty, przed którymi utracono zdarzenia: " + std::to_string(again.readingsWithLoss) + "\n";
}

// Passes receivedUtc to LocalTime, while the JSON gives the same moment through FormatUtc.
std::string ReadingText(const StateView& view) {
  const std::optional<ReadingInfo>& reading = view.reading;
  if (!reading) return "brak odczytu";
  return "odczyt " + std::to_string(reading->id) + " z " + LocalTime(reading->receivedUtc);
}

// The block shared by the single-panel and all-panels text. Clock findings and service checks are
// left out here and added by FormatState alone. The count covers the conditions in view.open, that
// is, after the choice of kinds.
void AppendStateText(std::string& out, const StateView& view) {
  out += PanelHead(view.panel, view.model) + ", stan po zdarzeniu " +
         std::to_string(view.state.atSeq) + ", " + ReadingText(view) + "\n";
  if (view.state.asOf) out += "Czas centrali na końcu: " + IsoDateTime(*view.state.asOf) + "\n";
  out += "Otwarte: " + std::to_string(view.open.size()) + "\n";
  AppendOpenText(out, view);
}

}  // namespace

StateView MakeStateView(const PanelFacts& facts, insight::PanelState state,
                        const std::vector<insight::ConditionKind>& kinds) {
  StateView view;
  view.panel = facts.history.panel;
  view.model = facts.history.model;
  // If the reading is not among the panel's facts, view.reading stays empty and the outputs show
  // null or "brak odczytu".
  if (state.reading)
    if (const auto it = facts.readings.find(state.reading->id); it != facts.readings.end())
      view.reading = it->second;
  view.open = insight::OpenOfKinds(state, kinds);
  const SinceIds ids(facts);
  for (const OpenCondition& c : view.open) view.sinceIds.push_back(ids.Of(c.since));
  // Moved last, because the lookups above still read state.
  view.state = std::move(state);
  return view;
}

StateView KeptStateView(const PanelStateEntry& entry,
                        const std::vector<insight::ConditionKind>& kinds) {
  // The entry must hold a kept state; callers check that before calling.
  const StoredState& kept = *entry.kept;
  StateView view;
  view.panel = entry.panel;
  view.model = entry.model;
  if (kept.running.reading) {
    ReadingInfo reading;
    reading.id = kept.running.reading->id;
    // A received time that does not parse falls back to a default TimePoint, so the reading is
    // still shown by its id.
    reading.receivedUtc = ParseUtc(kept.readingReceived).value_or(TimePoint{});
    view.reading = reading;
  }
  view.state = kept.running.State();
  view.open = insight::OpenOfKinds(view.state, kinds);
  // Repeats the choice made by OpenOfKinds, with no kinds meaning all, because the identifier
  // comes from sinceSlot in the running conditions. Both must select the same conditions in the
  // same order: for open kinds A, B, A and a request for A, open and sinceIds each get two
  // entries, first and third. Change one filter and the identifiers shift to the wrong conditions.
  for (const insight::RunningCondition& c : kept.running.open)
    if (kinds.empty() || std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end())
      view.sinceIds.push_back(EventId(c.since.reading, c.sinceSlot));
  return view;
}

std::string FormatState(const StateView& view, presentation::Format format) {
  std::string out;
  switch (format) {
    case presentation::Format::Json:
      return Dump(StateJson(view));
    case presentation::Format::Csv:
      out = std::string(kStateColumns) + "\r\n";
      AppendStateCsv(out, view, false);
      return out;
    case presentation::Format::Text:
      AppendStateText(out, view);
      AppendClockText(out, view);
      if (view.checks) AppendChecksText(out, view);
      return out;
  }
  return out;
}

std::string FormatStates(const std::vector<StateView>& views, presentation::Format format) {
  std::string out;
  switch (format) {
    case presentation::Format::Json: {
      Json json;
      json["panels"] = Json::array();
      // The states are gathered into one document and dumped once, so the output is a single JSON
      // value; with no views it is {"panels":[]}.
      for (const StateView& view : views) json["panels"].push_back(StateJson(view));
      return Dump(json);
    }
    case presentation::Format::Csv:
      out = std::string("panel,model,") + kStateColumns + "\r\n";
      for (const StateView& view : views) AppendStateCsv(out, view, true);
      return out;
    case presentation::Format::Text:
      for (const StateView& view : views) AppendStateText(out, view);
      return out;
  }
  return out;
}

// Prints the list as given: period only labels the JSON and text and filters nothing here. The CSV
// carries neither panel nor period.
std::string FormatRecurring(const PanelFacts& facts, const insight::Period& period,
                            const std::vector<insight::RecurringCondition>& recurring,
                            presentation::Format format) {
  const int model = facts.history.model;
  std::string out;
  switch (format) {
    case presentation::Format::Json: {
      Json json;
      json["panel"] = facts.history.panel;
      json["model"] = facts.history.model;
      // An open end of the period is null in JSON and simply left out of the text heading.
      json["from"] = period.from ? Json(DayText(*period.from)) : Json(nullptr);
      json["to"] = period.to ? Json(DayText(*period.to)) : Json(nullptr);
      json["recurring"] = Json::array();
      for (const insight::RecurringCondition& r : recurring) {
        const presentation::EventView first = View(model, r.first), last = View(model, r.last);
        Json item;
        item["kind"] = insight::KindKey(r.kind);
        item["subject"] = insight::SubjectName(r.subject);
        item["openings"] = r.openings;
        item["open_s"] = r.totalOpen.count();
        item["first_seq"] = r.first.seq;
        item["first_stamp"] = first.stamp;
        item["first_time"] = NullOr(first.time);
        item["last_seq"] = r.last.seq;
        item["last_stamp"] = last.stamp;
        item["last_time"] = NullOr(last.time);
        item["still_open"] = r.stillOpen;
        item["most_in_hour"] = r.mostInWindow;
        item["chattering"] = r.Chatters();
        json["recurring"].push_back(std::move(item));
      }
      return Dump(json);
    }
    case presentation::Format::Csv:
      out =
          "kind,subject,openings,open_s,first_seq,first_stamp,first_time,last_seq,last_stamp,"
          "last_time,still_open,most_in_hour,chattering\r\n";
      for (const insight::RecurringCondition& r : recurring) {
        const presentation::EventView first = View(model, r.first), last = View(model, r.last);
        // Thirteen values in the order of the header above; add or move a column in both places.
        AppendCsvRow(out, {std::string(insight::KindKey(r.kind)), insight::SubjectName(r.subject),
                           std::to_string(r.openings), std::to_string(r.totalOpen.count()),
                           std::to_string(r.first.seq), first.stamp, first.time.value_or(""),
                           std::to_string(r.last.seq), last.stamp, last.time.value_or(""),
                           r.stillOpen ? "true" : "false", std::to_string(r.mostInWindow),
                           r.Chatters() ? "true" : "false"});
      }
      return out;
    case presentation::Format::Text:
      out = PanelHead(facts.history.panel, model) + ", powtarzające się";
      if (period.from) out += " od " + DayText(*period.from);
      if (period.to) out += " do " + DayText(*period.to);
      out += ": " + std::to_string(recurring.size()) + "\n";
      for (const insight::RecurringCondition& r : recurring) {
        out += "  " + std::to_string(r.openings) + " x " + std::string(insight::KindLabel(r.kind)) +
               " " + Quoted(insight::SubjectName(r.subject)) + ", razem " +
               DurationText(r.totalOpen) + ", pierwsze " + View(model, r.first).stamp +
               " (zdarzenie " + std::to_string(r.first.seq) + "), ostatnie " +
               View(model, r.last).stamp + " (zdarzenie " + std::to_string(r.last.seq) + ")";
        // The start of the busiest window is shown only in this text form, and only for conditions
        // that chatter; JSON and CSV give just the count.
        if (r.stillOpen) out += ", wciąż otwarte";
        if (r.Chatters())
          out += ", SZYBKO POWTARZAJĄCE SIĘ: " + std::to_string(r.mostInWindow) +
                 " razy w godzinie od " + View(model, r.windowStart).stamp;
        out += "\n";
      }
      return out;
  }
  return out;
}

}  // namespace kelvo::archive
