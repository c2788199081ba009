#pragma once
// The compiled-in event catalogues as written down: one entry per code or code
// range, names in UTF-8. TEventCatalogue turns them into the padded
// Windows-1250 texts on first use.

#include <span>
#include <string_view>

namespace kelvo::catalogue_data {

// Whether an entry's name is followed by dots up to the catalogue's dot column.
enum TDots { kDots, kNoDots };
// Marks an entry whose codes carry names with a number rising by one per code.
enum TTo { kTo };
// Marks an entry whose codes have a blank text (54 spaces).
enum TBlank { kBlank };

enum class TEntryKind { kSame, kNumbered, kBlank };

// Codes `first`..`last` of a catalogue.
struct TEntrySource {
  // One code with one name.
  constexpr TEntrySource(int code, std::string_view name, TDots dots = kDots)
      : first(code), last(code), name(name), dots(dots) {}
  // Consecutive codes with the same name.
  constexpr TEntrySource(int firstCode, int lastCode, std::string_view name, TDots dots = kDots)
      : first(firstCode), last(lastCode), name(name), dots(dots) {}
  // Consecutive codes from `firstName` to `lastName`, which differ only in one
  // number that rises by one per code.
  constexpr TEntrySource(int firstCode, int lastCode, std::string_view firstName, TTo,
                         std::string_view lastName)
      : first(firstCode),
        last(lastCode),
        name(firstName),
        lastName(lastName),
        kind(TEntryKind::kNumbered) {}
  // Blank codes.
  constexpr TEntrySource(int code, TBlank) : first(code), last(code), kind(TEntryKind::kBlank) {}
  constexpr TEntrySource(int firstCode, int lastCode, TBlank)
      : first(firstCode), last(lastCode), kind(TEntryKind::kBlank) {}

  int first;
  int last;
  std::string_view name;
  std::string_view lastName;
  TDots dots = kDots;
  TEntryKind kind = TEntryKind::kSame;
};

// From `fromCode` on (up to the next step), dots end at `column` (the text's
// leading space is column 1).
struct TDotColumn {
  int fromCode;
  int column;
};

struct TCatalogueSource {
  // Header: `leadingSpaces` spaces, `title`, `trailingSpaces` spaces.
  int leadingSpaces;
  std::string_view title;
  int trailingSpaces;
  std::span<const TDotColumn> dotColumns;  // ascending `fromCode`, first at code 1
  std::span<const TEntrySource> entries;   // ascending codes from 1, no gaps
};

// The source of model code 1..4; throws std::out_of_range for any other.
const TCatalogueSource& CatalogueSource(int modelCode);

}  // namespace kelvo::catalogue_data
