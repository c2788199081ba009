#pragma once
// The compiled-in event catalogues as written down: one entry per code or code
// range, names in UTF-8. TEventCatalogue turns them into the padded
// Windows-1250 texts on first use.

#include <span>
#include <string_view>

namespace kelvo::catalogue_data {

// Whether an entry's name is followed by dots up to the catalogue's dot column.
enum Dots { kDots, kNoDots };
// Marks an entry whose codes carry names with a number rising by one per code.
enum To { kTo };
// Marks an entry whose codes have a blank text (54 spaces).
enum Blank { kBlank };

enum class EntryKind { Same, Numbered, Blank };

// Codes `first`..`last` of a catalogue.
struct EntrySource {
  // One code with one name.
  constexpr EntrySource(int code, std::string_view name, Dots dots = kDots)
      : first(code), last(code), name(name), dots(dots) {}
  // Consecutive codes with the same name.
  constexpr EntrySource(int firstCode, int lastCode, std::string_view name, Dots dots = kDots)
      : first(firstCode), last(lastCode), name(name), dots(dots) {}
  // Consecutive codes from `firstName` to `lastName`, which differ only in one
  // number that rises by one per code.
  constexpr EntrySource(int firstCode, int lastCode, std::string_view firstName, To,
                        std::string_view lastName)
      : first(firstCode),
        last(lastCode),
        name(firstName),
        lastName(lastName),
        kind(EntryKind::Numbered) {}
  // Blank codes.
  constexpr EntrySource(int code, Blank) : first(code), last(code), kind(EntryKind::Blank) {}
  constexpr EntrySource(int firstCode, int lastCode, Blank)
      : first(firstCode), last(lastCode), kind(EntryKind::Blank) {}

  int first;
  int last;
  std::string_view name;
  std::string_view lastName;
  Dots dots = kDots;
  EntryKind kind = EntryKind::Same;
};

// From `fromCode` on (up to the next step), dots end at `column` (the text's
// leading space is column 1).
struct DotColumnFrom {
  int fromCode;
  int column;
};

struct CatalogueSourceTable {
  // Header: `leadingSpaces` spaces, `title`, `trailingSpaces` spaces.
  int leadingSpaces;
  std::string_view title;
  int trailingSpaces;
  std::span<const DotColumnFrom> dotColumns;  // ascending `fromCode`, first at code 1
  std::span<const EntrySource> entries;       // ascending codes from 1, no gaps
};

// The source of model code 1..4; throws std::out_of_range for any other.
const CatalogueSourceTable& CatalogueSource(int modelCode);

}  // namespace kelvo::catalogue_data
