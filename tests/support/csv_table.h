#pragma once
// Reads CSV text back with libcsv (strict RFC 4180) for tests that check what
// the program exports. Link the test with the csv library.

#include <csv.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::testing_csv {

using Table = std::vector<std::vector<std::string>>;

// The records of `text`, each a list of fields. Spaces around fields are
// data (never trimmed). Throws std::runtime_error on malformed CSV.
inline Table ReadCsv(std::string_view text, char separator = ',') {
  struct Sink {
    Table table;
    std::vector<std::string> record;
  } sink;
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
    throw std::runtime_error("csv_init failed");
  }
  csv_set_delim(&parser, static_cast<unsigned char>(separator));
  csv_set_space_func(&parser, [](unsigned char) { return 0; });
  auto onField = [](void* data, std::size_t size, void* s) {
    const char* chars = static_cast<const char*>(data);
    static_cast<Sink*>(s)->record.push_back(chars != nullptr ? std::string(chars, size) : "");
  };
  auto onRecord = [](int, void* s) {
    auto* sink = static_cast<Sink*>(s);
    sink->table.push_back(std::move(sink->record));
    sink->record.clear();
  };
  const bool parsed =
      csv_parse(&parser, text.data(), text.size(), onField, onRecord, &sink) == text.size() &&
      csv_fini(&parser, onField, onRecord, &sink) == 0;
  const std::string error = parsed ? "" : csv_strerror(csv_error(&parser));
  csv_free(&parser);
  if (!parsed) throw std::runtime_error("malformed CSV: " + error);
  return sink.table;
}

}  // namespace kelvo::testing_csv
