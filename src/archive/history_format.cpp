/*
 * Renders histories and search hits as text, CSV or JSON, and rebuilds the report file of a stored
 * capture. The three formats share ViewOf, which turns a record key into a stamp, a time, a code
 * and a catalogue text, so an event reads the same in each. The texts come from a table converted
 * once and also searched by CodesMatching, so a search matches what is shown. Histories arrive
 * oldest first; CSV and JSON keep that order, while text output runs backwards and places the gap
 * lines accordingly.
 */
#include "archive/history_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

#include "acquisition/reading.h"
#include "common/codepage.h"
#include "common/text_escape.h"
#include "report/catalogue.h"
#include "report/report_files.h"
#include "report/report_lines.h"

namespace kelvo::archive {
namespace {

// Maps the archive's number to the catalogue's: 7100 / 100 - 70 = 1, and 7400 gives 4. An unknown
// number gives 0, which callers must test before indexing a table with code - 1.
int ModelCodeOf(int model) {
  return IsModelNumber(model) ? model / 100 - 70 : 0;
}

std::string GapLine(GapKind kind) {
  return kind == GapKind::Overflow
             ? "--- PRZERWA: pamięć zdarzeń zapełniła się między odczytami, zdarzenia mogły "
               "zostać utracone ---"
             : "--- PRZERWA: odczyt nie jest ciągiem dalszym (pamięć skasowana albo inna "
               "centrala) ---";
}

// Every catalogue text as shown, converted once: UTF-8, without the leading
// space and the trailing spaces and dots that fill the report's column.
const std::array<std::array<std::string, 256>, 4>& ShownTexts() {
  // Built on the first call and shared afterwards; the language makes the initialisation of a
  // local static safe between threads. Entry 0 of each model stays empty, as the loop begins at
  // code 1.
  static const auto texts = [] {
    std::array<std::array<std::string, 256>, 4> all;
    for (int m = 1; m <= 4; ++m)
      for (int code = 1; code < 256; ++code) {
        // Trimming after the conversion cannot cut a letter in half: spaces and dots are single
        // bytes in UTF-8 and never part of a longer sequence.
        std::string text = Cp1250ToUtf8(TEventCatalogue::ForModel(m).Text(code));
        while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        all[static_cast<std::size_t>(m - 1)][static_cast<std::size_t>(code)] = std::move(text);
      }
    return all;
  }();
  return texts;
}

}  // namespace

std::string IsoTime(std::int64_t compact) {
  char text[32];
  // Each division drops the lower digit pairs and % 100 keeps one pair: for 20240101081400, /
  // 10000000000 gives 2024, and / 10000 % 100 gives hour 08.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d",
                static_cast<int>(compact / 10000000000),
                static_cast<int>(compact / 100000000 % 100),
                static_cast<int>(compact / 1000000 % 100), static_cast<int>(compact / 10000 % 100),
                static_cast<int>(compact / 100 % 100), static_cast<int>(compact % 100));
  return text;
}

EventView ViewOf(int model, RecordKey key) {
  EventView view;
  AppendTimeStamp(view.stamp, RecordOf(key));
  // The time stays unset when the key holds no real date, while the stamp is still filled from the
  // record, so a damaged event remains visible.
  if (const auto t = EventTimeOf(key)) view.time = IsoTime(*t);
  view.code = CodeOf(key);
  const int modelCode = ModelCodeOf(model);
  // Without a known model there is no catalogue to consult, so the text stays empty and the code
  // alone identifies the event.
  if (modelCode != 0)
    view.text =
        ShownTexts()[static_cast<std::size_t>(modelCode - 1)][static_cast<std::size_t>(view.code)];
  return view;
}

std::string CsvField(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

namespace {

void AddEventFields(nlohmann::ordered_json& e, const EventView& v) {
  e["stamp"] = v.stamp;
  // An invalid time is written as null, so the key is present for every event.
  e["time"] = v.time ? nlohmann::ordered_json(*v.time) : nlohmann::ordered_json(nullptr);
  e["code"] = v.code;
  e["text"] = v.text;
}

std::string Dump(const nlohmann::ordered_json& json) {
  // The indent of -1 puts the document on one line. With the replace handler, bytes that are not
  // valid UTF-8 become the replacement character; the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string Numbered(std::int64_t seq) {
  char text[24];
  // Pads to at least three digits: 7 becomes 007, while 1234 is kept whole.
  std::snprintf(text, sizeof text, "%03lld", static_cast<long long>(seq));
  return text;
}

}  // namespace

std::string FormatHistory(const PanelHistory& history, Format format) {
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
      out = "seq,stamp,time,code,text,reading,gap\r\n";
      // This cursor only moves forward, so the gaps must be sorted by afterSeq in the same order
      // as the events. A gap whose afterSeq matches no event would hold back those behind it.
      std::size_t gap = 0;
      auto gapsAfter = [&](std::size_t seq) {
        // A gap row fills only seq, reading and gap; the run of commas leaves stamp, time, code
        // and text empty so the columns still line up.
        for (; gap < history.gaps.size() && history.gaps[gap].afterSeq == seq; ++gap)
          out += std::to_string(seq) + ",,,,," + std::to_string(history.gaps[gap].reading) + "," +
                 std::string(GapKindName(history.gaps[gap].kind)) + "\r\n";
      };
      // Event numbers start above 0, so a gap with afterSeq 0 stands before the first event.
      gapsAfter(0);
      for (const HistoryEntry& e : history.events) {
        const EventView v = ViewOf(history.model, e.key);
        out += std::to_string(e.seq) + "," + CsvField(v.stamp) + "," + v.time.value_or("") + "," +
               std::to_string(v.code) + "," + CsvField(v.text) + "," + std::to_string(e.reading) +
               ",\r\n";
        gapsAfter(static_cast<std::size_t>(e.seq));
      }
      return out;
    }
    case Format::Text: {
      // Newest first, like the report; a gap line stands where the gap is.
      out = EscapeControls(history.panel) + " (KELVO " + std::to_string(history.model) + "), " +
            std::to_string(history.events.size()) + " zdarzeń\n";
      // The cursor starts past the last gap and moves down, matching the newest-first loop below.
      std::size_t gap = history.gaps.size();
      auto gapsAfter = [&](std::size_t seq) {
        for (; gap > 0 && history.gaps[gap - 1].afterSeq == seq; --gap)
          out += GapLine(history.gaps[gap - 1].kind) + "\n";
      };
      // The test comes before the decrement, so the unsigned index stops at 0 without wrapping and
      // an empty history runs no pass.
      for (std::size_t i = history.events.size(); i-- > 0;) {
        const HistoryEntry& e = history.events[i];
        // Going backwards, the gap line precedes the event it follows in time: with events 1 to 3
        // and a gap after 2, the output is 3, gap, 2, 1.
        gapsAfter(static_cast<std::size_t>(e.seq));
        const EventView v = ViewOf(history.model, e.key);
        out += Numbered(e.seq) + ". " + v.text + "  " + v.stamp + "\n";
      }
      // Gaps before the first event come last here, below the oldest line.
      gapsAfter(0);
      return out;
    }
  }
  return out;
}

std::string FormatSearch(const std::vector<SearchHit>& hits, Format format) {
  std::string out;
  switch (format) {
    case Format::Json: {
      nlohmann::ordered_json json;
      json["events"] = nlohmann::ordered_json::array();
      for (const SearchHit& h : hits) {
        nlohmann::ordered_json item;
        item["panel"] = h.panel;
        item["model"] = h.model;
        item["seq"] = h.seq;
        AddEventFields(item, ViewOf(h.model, h.key));
        item["reading"] = h.reading;
        json["events"].push_back(std::move(item));
      }
      return Dump(json);
    }
    case Format::Csv:
      out = "panel,model,seq,stamp,time,code,text,reading\r\n";
      for (const SearchHit& h : hits) {
        // The model is taken from each hit, since one result list can mix panels of different
        // models and the same code may read differently in each.
        const EventView v = ViewOf(h.model, h.key);
        out += CsvField(h.panel) + "," + std::to_string(h.model) + "," + std::to_string(h.seq) +
               "," + CsvField(v.stamp) + "," + v.time.value_or("") + "," + std::to_string(v.code) +
               "," + CsvField(v.text) + "," + std::to_string(h.reading) + "\r\n";
      }
      return out;
    case Format::Text:
      for (const SearchHit& h : hits) {
        const EventView v = ViewOf(h.model, h.key);
        out += EscapeControls(h.panel) + "  " + Numbered(h.seq) + ". " + v.text + "  " + v.stamp +
               "\n";
      }
      return out;
  }
  return out;
}

// The pairs come out model by model with codes rising. A text found in several catalogues yields
// one pair for each, as a code means nothing without its model.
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

std::optional<std::string> ReportFileBytes(std::span<const std::uint8_t> raw, int model) {
  if (!IsModelNumber(model)) return std::nullopt;
  const Reading reading = DecodeDump(raw, ModelOfNumber(model));
  if (!reading.Complete()) return std::nullopt;
  // The model report file holds the lines read back from the report text,
  // as the program copies them.
  std::vector<std::string> lines;
  // Only the returned bytes matter here; the lines are a by-product the call has to be given room
  // for.
  return CopyReportLines(ReportText(reading), lines);
}

}  // namespace kelvo::archive
