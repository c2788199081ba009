/*
 * Turns archived events into JSON, CSV or plain text, writes out the log of changes, and
 * translates an event filter into a search query. An event comes as a model number and a record
 * key: the key yields stamp, time and code, and model and code pick the text from tables built
 * once and shared. FormatHistory builds one whole string, while SearchWriter sends its output in
 * chunks and needs Finish after the last Add. The two write the same event fields by separate
 * code, so a change to a field's form belongs in both.
 */
#include "presentation/history_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "acquisition/panel_model.h"
#include "acquisition/reading.h"
#include "common/codepage.h"
#include "common/polish_plural.h"
#include "common/text_escape.h"
#include "presentation/history_rows.h"
#include "report/catalogue.h"
#include "report/event_export.h"
#include "report/report_files.h"
#include "report/report_lines.h"

namespace kelvo::presentation {

using namespace kelvo::archive;

namespace {

std::string GapLine(GapKind kind) {
  return kind == GapKind::Overflow
             ? "--- PRZERWA: pamięć zdarzeń zapełniła się między odczytami, zdarzenia mogły "
               "zostać utracone ---"
             : "--- PRZERWA: odczyt nie jest ciągiem dalszym (pamięć skasowana albo inna "
               "centrala) ---";
}

// Every catalogue text as exported (ExportText), converted once.
const std::array<std::array<std::string, 256>, 4>& ShownTexts() {
  // Indexed by model code less one, then by event code: model code 2 with event 17 is all[1][17].
  // Entry 0 of each row stays empty. As a local static the table is built at first use, and only
  // once even with several threads.
  static const auto texts = [] {
    std::array<std::array<std::string, 256>, 4> all;
    for (int m = 1; m <= 4; ++m)
      for (int code = 1; code < 256; ++code)
        all[static_cast<std::size_t>(m - 1)][static_cast<std::size_t>(code)] =
            ExportText(ShownText(PanelModelFromCode(m), TEventCatalogue::ForModel(m).Text(code)));
    return all;
  }();
  return texts;
}

// An event's shown text and category; no text (and kOther) without a model.
struct Shown {
  // Only a reference: it may point into the static table or to the static kNoText, but not to a
  // local string, which would be gone on return.
  const std::string& text;
  EventCategory category;
};
Shown ShownOf(int modelCode, int code) {
  static const std::string kNoText;
  // Code 0 stands for no known model and must be caught first, as it would index row -1 below.
  if (modelCode == 0) return {kNoText, EventCategory::Other};
  return {ShownTexts()[static_cast<std::size_t>(modelCode - 1)][static_cast<std::size_t>(code)],
          CategoryOf(modelCode, code)};
}

}  // namespace

// Takes the model's number, such as 7300, and converts it to the code the tables use. The time
// stays empty when DecodeTime gives none, and the stamp is filled all the same.
EventView ViewOf(int model, RecordKey key) {
  EventView view;
  const TEventRecord record = RecordOf(key);
  AppendTimeStamp(view.stamp, record);
  if (const auto t = DecodeTime(record)) view.time = IsoDateTime(*t);
  view.code = CodeOf(key);
  const Shown shown = ShownOf(ModelCodeOfNumber(model), view.code);
  view.text = shown.text;
  view.category = shown.category;
  return view;
}

// Decides without building an EventView, since model code and event code are enough for the filter
// to judge text and category. A filter that passes all is answered before anything is decoded.
bool Passes(const EventFilter& filter, int model, RecordKey key) {
  if (filter.PassesAll()) return true;
  const int modelCode = ModelCodeOfNumber(model);
  const auto date = CalendarDate(DecodeTime(RecordOf(key)));
  // A history always has a model; without one an event has no text.
  if (modelCode == 0) return filter.Matches(date, EventCategory::Other, CatalogueSearchText(1, 0));
  return filter.MatchesCatalogueEvent(modelCode, CodeOf(key), date);
}

// The events kept retain their seq, so the numbers shown may skip. The events must come in
// ascending seq, because the first and last kept are taken as the range for the gaps.
PanelHistory FilteredHistory(const PanelHistory& history, const EventFilter& filter) {
  if (filter.PassesAll()) return history;
  PanelHistory shown;
  shown.panel = history.panel;
  shown.model = history.model;
  for (const HistoryEntry& e : history.events)
    if (Passes(filter, history.model, e.key)) shown.events.push_back(e);
  // front() and back() need at least one event; when none is left, the gaps are dropped too.
  if (shown.events.empty()) return shown;
  const std::int64_t first = shown.events.front().seq, last = shown.events.back().seq;
  for (const HistoryGap& g : history.gaps) {
    const auto after = static_cast<std::int64_t>(g.afterSeq);
    // A gap after 4 lies between events 4 and 5. With events 5 to 9 left, gaps after 4 up to 9
    // stay, the first because it stands right before event 5, and one after 3 goes. Signed numbers
    // keep first - 1 correct when first is 0.
    if (after >= first - 1 && after <= last) shown.gaps.push_back(g);
  }
  return shown;
}

namespace {

// ordered_json keeps the order of insertion, so these lines set the order of the keys.
// SearchWriter::Add writes the same keys by hand and has to match.
void AddEventFields(nlohmann::ordered_json& e, const EventView& v) {
  e["stamp"] = v.stamp;
  e["time"] = v.time ? nlohmann::ordered_json(*v.time) : nlohmann::ordered_json(nullptr);
  e["code"] = v.code;
  e["category"] = CategoryKey(v.category);
  e["text"] = v.text;
}

// The event's CSV fields from stamp to text, each followed by a comma.
void AppendEventFields(std::string& out, const EventView& v) {
  AppendCsvValue(out, v.stamp);
  out += ',';
  // Without a time the field is empty but its comma stays, or the later columns would shift.
  if (v.time) AppendCsvValue(out, *v.time);
  out += ',';
  out += std::to_string(v.code);
  out += ',';
  AppendCsvValue(out, CategoryKey(v.category));
  out += ',';
  AppendCsvValue(out, v.text);
  out += ',';
}

// The -1 keeps the document on one line. The replace handler puts U+FFFD for invalid UTF-8, where
// dump would otherwise throw.
std::string Dump(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Pads to three characters and cuts nothing: 7 gives "007", 1234 stays "1234".
std::string Numbered(std::int64_t seq) {
  char text[24];
  std::snprintf(text, sizeof text, "%03lld", static_cast<long long>(seq));
  return text;
}

// As Numbered, appended.
void AppendNumbered(std::string& out, std::int64_t seq) {
  // In printf the sign counts toward the width and precedes the zeros, so -5 is "-05"; the padding
  // below would make it "0-5".
  if (seq < 0) {
    out += Numbered(seq);
    return;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, seq).ptr;
  for (auto n = end - digits; n < 3; ++n) out += '0';
  out.append(digits, end);
}

template <typename Integer>
void AppendNumber(std::string& out, Integer value) {
  // A 64-bit integer needs at most 20 characters, so to_chars has room enough and its error code
  // is not looked at.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Printable ASCII without a backslash: shown as it is by EscapeControls,
// and by a JSON dump when it holds no quote either.
bool IsPlainAscii(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7e.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
}

// A JSON string as nlohmann's dump writes it (invalid UTF-8 replaced).
void AppendJsonString(std::string& out, std::string_view text) {
  if (IsPlainAscii(text) && text.find('"') == std::string_view::npos) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += nlohmann::ordered_json(std::string(text))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every shown text as a JSON string, made once.
const std::array<std::array<std::string, 256>, 4>& JsonTexts() {
  // Uses the same indexes as ShownTexts. The entries include their quotes, and an empty text
  // becomes a bare pair of them, so Add can append an entry as it stands.
  static const auto texts = [] {
    std::array<std::array<std::string, 256>, 4> all;
    for (std::size_t m = 0; m < all.size(); ++m)
      for (std::size_t code = 0; code < 256; ++code)
        AppendJsonString(all[m][code], ShownTexts()[m][code]);
    return all;
  }();
  return texts;
}

}  // namespace

std::string FormatHistory(const PanelHistory& whole, Format format, const EventFilter& filter) {
  // `history` is a reference, so the filtered copy needs a name to live as long as it does. When
  // the filter passes all, the copy stays empty and the whole history is used without copying.
  const PanelHistory filtered =
      filter.PassesAll() ? PanelHistory{} : FilteredHistory(whole, filter);
  const PanelHistory& history = filter.PassesAll() ? whole : filtered;
  std::string out;
  switch (format) {
    case Format::Json: {
      nlohmann::ordered_json json;
      json["panel"] = history.panel;
      json["model"] = history.model;
      json["events"] = nlohmann::ordered_json::array();
      for (const HistoryEntry& e : history.events) {
        nlohmann::ordered_json item;
        item["seq"] = e.seq;
        AddEventFields(item, ViewOf(history.model, e.key));
        item["reading"] = e.reading;
        item["id"] = EventId(e.reading, e.slot);
        json["events"].push_back(std::move(item));
      }
      json["gaps"] = nlohmann::ordered_json::array();
      for (const HistoryGap& g : history.gaps) {
        nlohmann::ordered_json item;
        item["after_seq"] = g.afterSeq;
        item["kind"] = GapKindName(g.kind);
        item["reading"] = g.reading;
        json["gaps"].push_back(std::move(item));
      }
      return Dump(json);
    }
    case Format::Csv: {
      out = "seq,stamp,time,code,category,text,reading,id,gap\r\n";
      // A gap's line follows the event it comes after (seq = its after_seq).
      std::size_t gap = 0;
      // `gap` moves on from call to call, so each gap is written once; this needs the gaps in
      // ascending afterSeq. Six commas after the seq put the reading in column seven, and two more
      // put the kind in column nine.
      auto gapsBefore = [&](std::size_t seq) {
        for (; gap < history.gaps.size() && history.gaps[gap].afterSeq < seq; ++gap)
          out += std::to_string(history.gaps[gap].afterSeq) + ",,,,,," +
                 std::to_string(history.gaps[gap].reading) + ",," +
                 std::string(GapKindName(history.gaps[gap].kind)) + "\r\n";
      };
      for (const HistoryEntry& e : history.events) {
        gapsBefore(static_cast<std::size_t>(e.seq));
        out += std::to_string(e.seq);
        out += ',';
        AppendEventFields(out, ViewOf(history.model, e.key));
        out += std::to_string(e.reading) + ',' + EventId(e.reading, e.slot);
        // The comma opens the gap column, which is empty for an event.
        out += ",\r\n";
      }
      // The largest possible seq lets out the gaps that follow the last event.
      gapsBefore(static_cast<std::size_t>(-1));
      return out;
    }
    case Format::Text: {
      // Newest first, like the report; a gap line stands where the gap is.
      out = EscapeControls(history.panel) + " (KELVO " + std::to_string(history.model) + "), " +
            CountOf(history.events.size(), kEventNoun) + "\n";
      std::size_t gap = history.gaps.size();
      // The mirror of gapsBefore, working from the last gap back: a gap after 4 is written just
      // before event 4 and so stands below event 5.
      auto gapsAfter = [&](std::size_t seq) {
        for (; gap > 0 && history.gaps[gap - 1].afterSeq >= seq; --gap)
          out += GapLine(history.gaps[gap - 1].kind) + "\n";
      };
      for (std::size_t i = history.events.size(); i-- > 0;) {
        const HistoryEntry& e = history.events[i];
        gapsAfter(static_cast<std::size_t>(e.seq));
        const EventView v = ViewOf(history.model, e.key);
        out += Numbered(e.seq) + ". " + v.text + "  " + v.stamp + "\n";
      }
      // Writes what is left, such as a gap after 4 when the oldest event shown is 5.
      gapsAfter(0);
      return out;
    }
  }
  return out;
}

// The opening only goes into the buffer; `write` is first called by a flush. Finish has to follow
// the last Add, as it closes the JSON and sends the rest: with no hits the result is
// {"events":[]}.
SearchWriter::SearchWriter(Format format, std::function<bool(std::string_view)> write)
    : format_(format), write_(std::move(write)) {
  if (format_ == Format::Csv) out_ = "panel,model,seq,stamp,time,code,category,text,reading,id\r\n";
  if (format_ == Format::Json) out_ = "{\"events\":[";
}

// A search writes millions of lines: each is appended in place, the same
// bytes as the history's forms above give, without a string or a JSON
// object made for every field.
bool SearchWriter::Add(const SearchHit& h) {
  // One failed write refuses the hits that follow, so a caller can stop at the first false.
  if (!ok_) return false;
  const TEventRecord record = RecordOf(h.key);
  const int code = CodeOf(h.key);
  const int modelCode = ModelCodeOfNumber(h.model);
  const Shown shown = ShownOf(modelCode, code);
  const std::string& text = shown.text;
  const EventCategory category = shown.category;
  switch (format_) {
    case Format::Json: {
      // The items of {"events": [...]} as one dump of the whole would give them.
      out_ += first_ ? "{\"panel\":" : ",{\"panel\":";
      AppendJsonString(out_, h.panel);
      out_ += ",\"model\":";
      AppendNumber(out_, h.model);
      out_ += ",\"seq\":";
      AppendNumber(out_, h.seq);
      // Stamp and time go between the quotes unescaped, so their writers must give no quote,
      // backslash or control character.
      out_ += ",\"stamp\":\"";
      AppendTimeStamp(out_, record);
      out_ += "\",\"time\":";
      if (const auto t = DecodeTime(record)) {
        out_ += '"';
        AppendIsoDateTime(out_, *t);
        out_ += '"';
      } else {
        out_ += "null";
      }
      out_ += ",\"code\":";
      AppendNumber(out_, code);
      out_ += ",\"category\":";
      AppendJsonString(out_, CategoryKey(category));
      out_ += ",\"text\":";
      // Without a model the row index would be -1, so the empty string is written out here.
      if (modelCode != 0)
        out_ +=
            JsonTexts()[static_cast<std::size_t>(modelCode - 1)][static_cast<std::size_t>(code)];
      else
        out_ += "\"\"";
      out_ += ",\"reading\":";
      AppendNumber(out_, h.reading);
      out_ += ",\"id\":\"";
      AppendNumber(out_, h.reading);
      out_ += ':';
      AppendNumber(out_, h.slot);
      out_ += "\"}";
      break;
    }
    case Format::Csv:
      AppendCsvValue(out_, h.panel);
      out_ += ',';
      AppendNumber(out_, h.model);
      out_ += ',';
      AppendNumber(out_, h.seq);
      out_ += ',';
      // field_ is scratch space: AppendCsvValue takes a complete value, and reusing the member
      // avoids a new string for each hit.
      field_.clear();
      AppendTimeStamp(field_, record);
      AppendCsvValue(out_, field_);
      out_ += ',';
      if (const auto t = DecodeTime(record)) {
        field_.clear();
        AppendIsoDateTime(field_, *t);
        AppendCsvValue(out_, field_);
      }
      out_ += ',';
      AppendNumber(out_, code);
      out_ += ',';
      AppendCsvValue(out_, CategoryKey(category));
      out_ += ',';
      AppendCsvValue(out_, text);
      out_ += ',';
      AppendNumber(out_, h.reading);
      out_ += ',';
      AppendNumber(out_, h.reading);
      out_ += ':';
      AppendNumber(out_, h.slot);
      out_ += "\r\n";
      break;
    case Format::Text:
      if (IsPlainAscii(h.panel))
        out_ += h.panel;
      else
        out_ += EscapeControls(h.panel);
      out_ += "  ";
      AppendNumbered(out_, h.seq);
      out_ += ". ";
      out_ += text;
      out_ += "  ";
      AppendTimeStamp(out_, record);
      out_ += '\n';
      break;
  }
  first_ = false;
  // Below kChunk the hit just waits in the buffer and counts as a success. A failing write
  // therefore shows at the Add that fills a chunk, or in Finish.
  return out_.size() < kChunk || Flush();
}

bool SearchWriter::Finish() {
  if (!ok_) return false;
  if (format_ == Format::Json) out_ += "]}\n";
  return Flush();
}

bool SearchWriter::Flush() {
  // ok_ is tested first, so write_ is not called again after a failure. The buffer is emptied in
  // both cases. Finish may pass on an empty piece, as for a text search without hits.
  ok_ = ok_ && write_(out_);
  out_.clear();
  return ok_;
}

std::string FormatSearch(const std::vector<SearchHit>& hits, Format format) {
  std::string out;
  // This callback cannot report failure, so the results of Add and Finish are ignored below.
  SearchWriter writer(format, [&out](std::string_view bytes) {
    out += bytes;
    return true;
  });
  for (const SearchHit& h : hits) writer.Add(h);
  writer.Finish();
  return out;
}

// Json gives one object for each change, with null for a missing value. A format other than Json
// gives lines of text, in which a merge reads like "A" -> "B", 2 readings, undone by 8.
std::string FormatChanges(const std::vector<ChangeRecord>& changes, Format format) {
  const auto optional = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  if (format == Format::Json) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const ChangeRecord& c : changes) {
      nlohmann::ordered_json item;
      item["id"] = c.id;
      item["at_utc"] = FormatUtc(c.atUtc);
      item["action"] = c.action;
      item["reading"] = optional(c.reading);
      item["from"] = optional(c.from);
      item["into"] = optional(c.into);
      item["readings"] = c.readings;
      item["host"] = c.host;
      item["device"] = c.device;
      item["program_version"] = c.programVersion;
      item["undoes"] = optional(c.undoes);
      item["undone_by"] = optional(c.undoneBy);
      json.push_back(std::move(item));
    }
    return Dump(json);
  }
  // Names are quoted and the word for no panel is not, so a panel that is really called unassigned
  // can be told apart.
  const auto panel = [](const std::optional<std::string>& name) {
    return name ? "\"" + kelvo::EscapeControls(*name) + "\"" : std::string("unassigned");
  };
  std::string out;
  for (const ChangeRecord& c : changes) {
    std::string what = panel(c.from) + " -> " + panel(c.into);
    if (c.reading) what = "reading " + std::to_string(*c.reading) + ": " + what;
    if (c.action == "merge" || c.action == "unmerge")
      what += ", " + std::to_string(c.readings) + (c.readings == 1 ? " reading" : " readings");
    if (c.undoes) what += ", undoes " + std::to_string(*c.undoes);
    if (c.undoneBy) what += ", undone by " + std::to_string(*c.undoneBy);
    out += std::to_string(c.id) + "  " + FormatUtc(c.atUtc) + "  " + c.action + "  " + what + "  " +
           kelvo::EscapeControls(c.host) +
           (c.device.empty() ? std::string() : " " + kelvo::EscapeControls(c.device)) + "  " +
           kelvo::EscapeControls(c.programVersion) + "\n";
  }
  return out;
}

// Tries `matches` on the exported texts from code 1 to the model's last. The row is found by the
// model's code, while the result carries its number.
std::vector<CatalogueCode> CodesMatching(const std::function<bool(std::string_view)>& matches) {
  std::vector<CatalogueCode> codes;
  for (PanelModel model : kAllPanelModels) {
    const int code = Traits(model).code;
    // Event codes are bytes: a catalogue entry past 255 never occurs.
    const int last = std::min(Traits(model).lastEventCode, 255);
    for (int event = 1; event <= last; ++event)
      if (matches(
              ShownTexts()[static_cast<std::size_t>(code - 1)][static_cast<std::size_t>(event)]))
        codes.push_back({Traits(model).number, event});
  }
  return codes;
}

std::vector<CatalogueCode> CodesPassing(const EventFilter& filter) {
  EventFilter withoutDates = filter;
  // Codes are tested without a date, so the limits are taken off the copy; SearchQueryOf hands
  // them to the query separately.
  withoutDates.from.reset();
  withoutDates.to.reset();
  std::vector<CatalogueCode> codes;
  for (PanelModel model : kAllPanelModels) {
    // Every byte code: those past the catalogue's last one are blank texts
    // of the category kOther, which a search for that category finds too.
    for (int event = 1; event <= 255; ++event)
      if (withoutDates.MatchesCatalogueEvent(Traits(model).code, event, std::nullopt))
        codes.push_back({Traits(model).number, event});
  }
  return codes;
}

SearchQuery SearchQueryOf(const EventFilter& filter) {
  SearchQuery query;
  // Packs date and time into one decimal number that sorts by time: year 2000, month 2, day 3 give
  // 20000203, and with the time 20000203000000 for `from` or 20000203235959 for `to`, which takes
  // in the whole last day. The year is widened first, since the result does not fit 32 bits.
  auto compact = [](const std::chrono::year_month_day& d, std::int64_t time) {
    return ((static_cast<std::int64_t>(static_cast<int>(d.year())) * 100 +
             static_cast<unsigned>(d.month())) *
                100 +
            static_cast<unsigned>(d.day())) *
               1000000 +
           time;
  };
  if (filter.from) query.from = compact(*filter.from, 0);
  if (filter.to) query.to = compact(*filter.to, 235959);
  // The codes are worked out only when categories or words narrow the search; otherwise
  // query.codes keeps its default.
  if (!filter.categories.empty() || !filter.words.Empty()) query.codes = CodesPassing(filter);
  return query;
}

// The number is checked before ModelOfNumber uses it. An unknown model and an incomplete reading
// both give an empty result, so no report is made from a damaged dump.
std::optional<std::string> ReportFileBytes(std::span<const std::uint8_t> raw, int model) {
  if (!IsModelNumber(model)) return std::nullopt;
  const Reading reading = DecodeDump(raw, ModelOfNumber(model));
  if (!reading.Complete()) return std::nullopt;
  // The model report file holds the lines read back from the report text,
  // as the program copies them.
  std::vector<std::string> lines;
  return CopyReportLines(ReportText(reading), lines);
}

}  // namespace kelvo::presentation
