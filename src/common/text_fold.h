#pragma once
// Text folding for search: a technician types "usuniecie linii" and finds
// "USUNIĘCIE USZKODZENIA LINII 1". Letter case and the Polish diacritics are
// ignored; everything else is compared byte for byte.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

// Folds UTF-8 text: ASCII letters become lower case, the 18 Polish letters
// with diacritics (ą ć ę ł ń ó ś ź ż and their capitals) become their base
// ASCII letter in lower case. Every other byte, including bytes that are not
// valid UTF-8, is kept as it is, so any input folds without failing.
std::string FoldForSearch(std::string_view utf8);

// The same folding for Windows-1250 text (the event texts), giving the same
// result as FoldForSearch(Cp1250ToUtf8(cp1250)) for the letters it folds.
std::string FoldCp1250ForSearch(std::string_view cp1250);

// A search for words: the query is split at white space; a text matches when
// every word occurs in it (in any order) at the start of one of its words
// ("zasil" finds ZASILANIA), a number as a whole number ("5" finds STREFY 5
// and P5, not STREFY 15), case and Polish diacritics ignored. A query
// without words matches every text.
class SearchWords {
 public:
  SearchWords() = default;
  explicit SearchWords(std::string_view utf8Query);

  bool Empty() const { return words_.empty(); }
  // The folded words of the query, in the order given.
  const std::vector<std::string>& Words() const { return words_; }

  // Whether every word occurs in `utf8Text`.
  bool Matches(std::string_view utf8Text) const;
  // Whether every word occurs in `folded`, a text already folded with
  // FoldForSearch or FoldCp1250ForSearch (for lists searched many times).
  bool MatchesFolded(std::string_view folded) const;

 private:
  std::vector<std::string> words_;
};

}  // namespace kelvo
