#include "common/text_fold.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "common/codepage.h"

namespace kelvo {
namespace {

struct FoldedLetter {
  char32_t letter;
  char base;
};

// The Polish letters with diacritics and the letter each is searched as.
constexpr FoldedLetter kPolishLetters[] = {
    {U'ą', 'a'}, {U'Ą', 'a'}, {U'ć', 'c'}, {U'Ć', 'c'}, {U'ę', 'e'}, {U'Ę', 'e'},
    {U'ł', 'l'}, {U'Ł', 'l'}, {U'ń', 'n'}, {U'Ń', 'n'}, {U'ó', 'o'}, {U'Ó', 'o'},
    {U'ś', 's'}, {U'Ś', 's'}, {U'ź', 'z'}, {U'Ź', 'z'}, {U'ż', 'z'}, {U'Ż', 'z'},
};

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string FoldForSearch(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // Every Polish letter is a two-byte sequence (U+00D3 .. U+017C).
    if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size() &&
        IsContinuation(static_cast<unsigned char>(utf8[i + 1]))) {
      const char32_t letter = (static_cast<char32_t>(lead & 0x1F) << 6) |
                              (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      const auto* found =
          std::find_if(std::begin(kPolishLetters), std::end(kPolishLetters),
                       [letter](const FoldedLetter& f) { return f.letter == letter; });
      if (found != std::end(kPolishLetters)) {
        out += found->base;
      } else {
        out.append(utf8.substr(i, 2));
      }
      ++i;
      continue;
    }
    out += FoldAscii(utf8[i]);
  }
  return out;
}

std::string FoldCp1250ForSearch(std::string_view cp1250) {
  return FoldForSearch(Cp1250ToUtf8(cp1250));
}

SearchWords::SearchWords(std::string_view utf8Query) {
  std::size_t i = 0;
  while (i < utf8Query.size()) {
    while (i < utf8Query.size() && IsSpace(utf8Query[i])) ++i;
    std::size_t end = i;
    while (end < utf8Query.size() && !IsSpace(utf8Query[end])) ++end;
    if (end > i) words_.push_back(FoldForSearch(utf8Query.substr(i, end - i)));
    i = end;
  }
}

bool SearchWords::Matches(std::string_view utf8Text) const {
  return Empty() || MatchesFolded(FoldForSearch(utf8Text));
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether the character that ends just before `at` in folded text is a
// letter, a mark or a digit of any script (ICU's general categories L, M and
// N), so that a word of the query does not start there. Quotation marks
// („ ” « »), dashes and other punctuation are no part of a word. A byte that
// is no valid UTF-8 counts as a letter, as the text around it is unknown.
bool WordCharacterBefore(std::string_view folded, std::size_t at) {
  if (at == 0) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_PREV(bytes, 0, i, c);
  if (c < 0) return true;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Whether `word` stands in `folded` at the start of one of its words ("zasil"
// in "zasilania", not "strefy 5" in "strefy 15"), a number as a whole number
// ("5" in "z.5-6" and "p5", not in "15" or "51").
bool OccursAtWordStart(std::string_view folded, std::string_view word) {
  for (std::size_t at = folded.find(word); at != std::string_view::npos;
       at = folded.find(word, at + 1)) {
    const char before = at == 0 ? ' ' : folded[at - 1];
    const std::size_t end = at + word.size();
    const char after = end < folded.size() ? folded[end] : ' ';
    const bool startOk =
        IsDigit(word.front()) ? !IsDigit(before) : !WordCharacterBefore(folded, at);
    const bool endOk = !IsDigit(word.back()) || !IsDigit(after);
    if (startOk && endOk) return true;
  }
  return false;
}

}  // namespace

bool SearchWords::MatchesFolded(std::string_view folded) const {
  return std::all_of(words_.begin(), words_.end(),
                     [folded](const std::string& word) { return OccursAtWordStart(folded, word); });
}

}  // namespace kelvo
