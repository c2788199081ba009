/*
 * Expands the compiled-in source entries into one fixed-width Windows-1250 text per event code and
 * answers look-ups on the result. Build walks a model's entries in code order, gets the names of
 * each range, converts them and has Compose pad them. ForModel builds all four catalogues on its
 * first valid call, so an inconsistency in one table makes look-ups for every model throw.
 * ShownText stands apart: it only changes letters in a text handed to it.
 */
#include "report/catalogue.h"

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "common/codepage.h"
#include "report/catalogue_data.h"

namespace kelvo {
namespace {

using catalogue_data::CatalogueSourceTable;
using catalogue_data::EntryKind;
using catalogue_data::EntrySource;

// Text hands this out by reference, so the string has to outlive every call.
const std::string& BlankText() {
  static const std::string blank(kEventTextBytes, ' ');
  return blank;
}

[[noreturn]] void DataFault(int code, const std::string& what) {
  throw std::logic_error("event catalogue, code " + std::to_string(code) + ": " + what);
}

// The last step at or below `code` wins, which relies on ascending steps. With steps (1, 40) and
// (20, 44), code 25 gets column 44.
int DotColumn(const CatalogueSourceTable& source, int code) {
  int column = 0;
  for (const auto& step : source.dotColumns) {
    if (step.fromCode <= code) column = step.column;
  }
  return column;
}

// One space, the Windows-1250 name, dots up to and including `dotColumn`
// (0: none) and spaces up to the full text width.
std::string Compose(int code, const std::string& name, int dotColumn) {
  // The leading space is column 1, so the text's size is also its last used column. "ALARM" with
  // dot column 10 becomes 6 characters, 4 dots and 44 spaces.
  std::string text = " " + name;
  if (text.size() > kEventTextBytes) DataFault(code, "name longer than the text width");
  if (dotColumn > 0 && text.size() < static_cast<std::size_t>(dotColumn)) {
    text.append(static_cast<std::size_t>(dotColumn) - text.size(), '.');
  }
  // The count is unsigned, so neither the name nor the dot column may go past the text width.
  text.append(kEventTextBytes - text.size(), ' ');
  return text;
}

bool IsDigit(char c) {
  // The cast matters: names hold UTF-8 bytes that can be negative as char, which std::isdigit does
  // not accept.
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The names of a numbered range: `firstName` and `lastName` agree except for
// one decimal number, which must rise by one per code of the range.
std::vector<std::string> NumberedNames(const EntrySource& entry) {
  const std::string_view a = entry.name;
  const std::string_view b = entry.lastName;
  // The common prefix can end inside the number, so `start` is moved back to its first digit. For
  // "LINIA 10" and "LINIA 15" the prefix "LINIA 1" shrinks to "LINIA ", and 10 and 15 are read
  // whole.
  std::size_t start = 0;
  while (start < a.size() && start < b.size() && a[start] == b[start]) ++start;
  while (start > 0 && IsDigit(a[start - 1])) --start;
  std::size_t endA = start;
  std::size_t endB = start;
  while (endA < a.size() && IsDigit(a[endA])) ++endA;
  while (endB < b.size() && IsDigit(b[endB])) ++endB;
  if (endA == start || endB == start || a.substr(endA) != b.substr(endB)) {
    DataFault(entry.first, "range names differ in more than one number");
  }
  const int firstNumber = std::stoi(std::string(a.substr(start, endA - start)));
  const int lastNumber = std::stoi(std::string(b.substr(start, endB - start)));
  // This also guarantees one name per code, which Build relies on when it indexes the names. Codes
  // 2 to 25 with numbers 1 to 24 pass, as both differences are 23.
  if (lastNumber - firstNumber != entry.last - entry.first) {
    DataFault(entry.first, "range numbers do not match its codes");
  }
  std::vector<std::string> names;
  for (int number = firstNumber; number <= lastNumber; ++number) {
    names.push_back(std::string(a.substr(0, start)) + std::to_string(number) +
                    std::string(a.substr(endA)));
  }
  return names;
}

TEventCatalogue Build(int modelCode) {
  const CatalogueSourceTable& source = catalogue_data::CatalogueSource(modelCode);
  std::vector<std::string> texts;
  for (const EntrySource& entry : source.entries) {
    // Text finds a code at index code - 1, so a gap or overlap would shift all later texts. After
    // an entry for codes 1 to 2 the next must start at 3.
    if (entry.first != static_cast<int>(texts.size()) + 1 || entry.last < entry.first) {
      DataFault(entry.first, "codes out of sequence");
    }
    // Stays empty for a blank entry, whose codes are handled below before the names are indexed.
    std::vector<std::string> names;
    if (entry.kind == EntryKind::Numbered) {
      names = NumberedNames(entry);
    } else if (entry.kind == EntryKind::Same) {
      names.assign(static_cast<std::size_t>(entry.last - entry.first + 1), std::string(entry.name));
    }
    for (int code = entry.first; code <= entry.last; ++code) {
      if (entry.kind == EntryKind::Blank) {
        texts.push_back(BlankText());
        continue;
      }
      // The column is looked up per code, so a range that crosses a step changes its dot column
      // midway.
      const int dotColumn = entry.dots == catalogue_data::kDots ? DotColumn(source, code) : 0;
      texts.push_back(Compose(
          code, Utf8ToCp1250(names[static_cast<std::size_t>(code - entry.first)]), dotColumn));
    }
  }
  std::string header = std::string(static_cast<std::size_t>(source.leadingSpaces), ' ') +
                       Utf8ToCp1250(source.title) +
                       std::string(static_cast<std::size_t>(source.trailingSpaces), ' ');
  return TEventCatalogue(std::move(header), std::move(texts));
}

}  // namespace

const TEventCatalogue& TEventCatalogue::ForModel(int modelCode) {
  // Checked before the static below, so a bad code throws without building anything and never
  // reaches the array index.
  if (modelCode < 1 || modelCode > 4) {
    throw std::out_of_range("no event catalogue for model code " + std::to_string(modelCode));
  }
  // Built once, on first use; thread-safe by the rules of static initialisation.
  static const std::array<TEventCatalogue, 4> catalogues = {Build(1), Build(2), Build(3), Build(4)};
  return catalogues[static_cast<std::size_t>(modelCode - 1)];
}

const std::string& TEventCatalogue::Text(int eventCode) const {
  if (eventCode < 1 || eventCode > LastCode()) return BlankText();
  return texts_[static_cast<std::size_t>(eventCode - 1)];
}

const TEventCatalogue& CatalogueFor(PanelModel model) {
  return TEventCatalogue::ForModel(Traits(model).code);
}

const std::string& EventText(const Event& event, PanelModel model) {
  return CatalogueFor(model).Text(event.Code());
}

std::size_t EventsWithoutText(const Reading& reading, PanelModel model) {
  const TEventCatalogue& catalogue = CatalogueFor(model);
  std::size_t count = 0;
  for (const Event& event : reading.events) {
    // Judged by content, so blank entries inside the catalogue count as well as codes beyond its
    // end.
    if (catalogue.Text(event.Code()).find_first_not_of(' ') == std::string::npos) ++count;
  }
  return count;
}

bool ModelInDoubt(const Reading& reading, PanelModel model) {
  const std::size_t blank = EventsWithoutText(reading, model);
  // Multiplying avoids the rounding of a division: 5 blanks among 20 events are enough, 5 among 21
  // are not, and 4 among 4 fail the minimum.
  return blank >= 5 && blank * 4 >= reading.events.size();
}

std::string ShownText(std::optional<PanelModel> model, std::string text) {
  // An empty `model` compares unequal too, so its text passes through unchanged.
  if (model != PanelModel::Kelvo7400) return text;
  // The panel's byte and the letter it stands for, as the catalogue spells
  // them (UTF-8), in Windows-1250.
  static const std::array<std::pair<char, char>, 2> mends = [] {
    auto byte = [](std::string_view utf8) { return Utf8ToCp1250(utf8).at(0); };
    return std::array<std::pair<char, char>, 2>{{{byte("¨"), byte("Ę")}, {byte("ŕ"), byte("Ó")}}};
  }();
  // One byte replaces one byte, so column positions hold. Neither replacement letter is itself a
  // panel byte, so the inner loop cannot change a character twice.
  for (char& c : text) {
    for (const auto& [panelByte, letter] : mends) {
      if (c == panelByte) c = letter;
    }
  }
  return text;
}

}  // namespace kelvo
