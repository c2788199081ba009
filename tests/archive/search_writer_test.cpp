#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/stitch.h"
#include "common/text_escape.h"
#include "presentation/history_format.h"
#include "report/event_category.h"
#include "report/event_export.h"

namespace kelvo::archive {
namespace {

RecordKey KeyOfBytes(Byte code, Byte second, Byte minute, Byte hour, Byte day, Byte month,
                     Byte year) {
  return KeyOf(TEventRecord{code, second, minute, hour, day, month, year, 0x01});
}

// The search's lines are written field by field for speed; they must be the
// bytes the general forms give: each event's view (ViewOf) escaped for the
// terminal, written as CSV values, or dumped by the JSON library as one
// object. Names that are plain, quoted, Polish, with control characters and
// with bytes that are no UTF-8; events with and without a valid time, of
// every model and of none; numbers below and above three digits.
TEST(SearchWriter, WritesTheBytesOfTheGeneralForms) {
  const std::vector<std::string> names = {"7200-panel-0001",
                                          "Biuro, \"A\"; piętro 2",
                                          "Zakład \\ 5",
                                          "Hala\x1b]2;x\x07\nB",
                                          "z\xff\xfe",
                                          "=SUM(A1)",
                                          "Hala \"B\" \\1",
                                          ""};
  const std::vector<RecordKey> keys = {
      KeyOfBytes(0x21, 0x59, 0x59, 0x23, 0x31, 0x12, 0x24),  // a valid time
      KeyOfBytes(0x05, 0x00, 0x00, 0x00, 0x01, 0x13, 0x24),  // month 13: no time
      KeyOfBytes(0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x99),  // the last code
      KeyOfBytes(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00),  // no code, no time
  };
  std::vector<SearchHit> hits;
  const int models[] = {7100, 7200, 7300, 7400, 0};
  std::int64_t seq = 0;
  for (const std::string& name : names)
    for (const int model : models)
      for (const RecordKey key : keys) {
        seq = (seq * 3 + 1) % 100003;
        hits.push_back({name, model, seq % 5000, key, 100 + seq % 7, seq % 512});
      }

  std::string text, csv = "panel,model,seq,stamp,time,code,category,text,reading,id\r\n",
                    json = "{\"events\":[";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const SearchHit& h = hits[i];
    const presentation::EventView v = presentation::ViewOf(h.model, h.key);
    char number[24];
    std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(h.seq));
    text += EscapeControls(h.panel) + "  " + number + ". " + v.text + "  " + v.stamp + "\n";

    const std::string id = std::to_string(h.reading) + ":" + std::to_string(h.slot);
    for (const std::string& field :
         {h.panel, std::to_string(h.model), std::to_string(h.seq), v.stamp, v.time.value_or(""),
          std::to_string(v.code), std::string(CategoryKey(v.category)), v.text,
          std::to_string(h.reading), id}) {
      AppendCsvValue(csv, field);
      csv += ',';
    }
    csv.back() = '\r';
    csv += '\n';

    nlohmann::ordered_json item;
    item["panel"] = h.panel;
    item["model"] = h.model;
    item["seq"] = h.seq;
    item["stamp"] = v.stamp;
    item["time"] = v.time ? nlohmann::ordered_json(*v.time) : nlohmann::ordered_json(nullptr);
    item["code"] = v.code;
    item["category"] = CategoryKey(v.category);
    item["text"] = v.text;
    item["reading"] = h.reading;
    item["id"] = id;
    if (i != 0) json += ',';
    json += item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  json += "]}\n";

  EXPECT_EQ(presentation::FormatSearch(hits, presentation::Format::Text), text);
  EXPECT_EQ(presentation::FormatSearch(hits, presentation::Format::Csv), csv);
  EXPECT_EQ(presentation::FormatSearch(hits, presentation::Format::Json), json);
  EXPECT_EQ(presentation::FormatSearch({}, presentation::Format::Json), "{\"events\":[]}\n");
}

}  // namespace
}  // namespace kelvo::archive
