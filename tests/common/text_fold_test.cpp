#include "common/text_fold.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

namespace kelvo {
namespace {

// `in` is UTF-8 for FoldTest and Windows-1250 for FoldCp1250Test; `folded` is UTF-8 in both, apart
// from broken bytes passed through.
struct FoldCase {
  const char* name;
  std::string in;
  std::string folded;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
  *os << c.name;
}

class FoldTest : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, FoldsUtf8) {
  EXPECT_EQ(FoldForSearch(GetParam().in), GetParam().folded);
}

// Lower-casing covers ASCII and the Polish letters only, which is why the capital Ü stays a
// capital.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldTest,
    testing::Values(
        FoldCase{"Empty", "", ""},
        FoldCase{"AsciiUpperToLower", "ALARM 1 Strefy", "alarm 1 strefy"},
        FoldCase{"PolishSmall", "ąćęłńóśźż", "acelnoszz"},
        FoldCase{"PolishCapital", "ĄĆĘŁŃÓŚŹŻ", "acelnoszz"},
        FoldCase{"CatalogueName", "USUNIĘCIE USZK. BATERII AKUMULATORÓW",
                 "usuniecie uszk. baterii akumulatorow"},
        FoldCase{"ZadzialanieAndPrzekaznik", "ZADZIAŁANIE PRZEKAŹNIKA", "zadzialanie przekaznika"},
        FoldCase{"DigitsAndPunctuationKept", "(Z.7-8)/P6,'START'", "(z.7-8)/p6,'start'"},
        // Letters of other languages are not Polish: kept as they are.
        FoldCase{"OtherLatinKept", "é Ü ß ŕ", "é Ü ß ŕ"},
        FoldCase{"CyrillicKept", "Пожар", "Пожар"}, FoldCase{"ThreeByteKept", "20 €", "20 €"},
        // Broken UTF-8 never fails and never swallows the following letter.
        FoldCase{"LoneLeadByteAtEnd", "A\xC4", "a\xC4"},
        FoldCase{"LeadByteBeforeAscii",
                 "\xC4"
                 "B",
                 "\xC4"
                 "b"},
        FoldCase{"StrayContinuation",
                 "\x85"
                 "A",
                 "\x85"
                 "a"},
        FoldCase{"Cp1250BytesAreNotUtf8", "\xA5\xCA", "\xA5\xCA"}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

// A fixture of its own: a TEST_P runs with every suite instantiated for its fixture, so sharing
// FoldTest would feed the UTF-8 cases to the Windows-1250 function.
class FoldCp1250Test : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldCp1250Test, FoldsWindows1250) {
  EXPECT_EQ(FoldCp1250ForSearch(GetParam().in), GetParam().folded);
}

// The folded text can be longer than the input: 0xA8 becomes the two bytes of U+00A8, and 0x81,
// which has no character in Windows-1250, becomes the three bytes of U+FFFD. Offsets in one
// therefore do not fit the other.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldCp1250Test,
    testing::Values(FoldCase{"PolishSmall", "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF", "acelnoszz"},
                    FoldCase{"PolishCapital", "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF", "acelnoszz"},
                    FoldCase{"CatalogueText", " W\xA3\xA5\x43ZENIE strefy 2......",
                             " wlaczenie strefy 2......"},
                    // Bytes that are no Polish letter keep their meaning (as UTF-8).
                    FoldCase{"DiaeresisKept",
                             "USUNI\xA8"
                             "CIE",
                             "usuni\xC2\xA8"
                             "cie"},
                    FoldCase{"UndefinedByteReplaced", "A\x81", "a\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });

struct WordsCase {
  const char* name;
  const char* query;
  const char* text;
  bool matches;
};

void PrintTo(const WordsCase& c, std::ostream* os) {
  *os << c.name;
}

class SearchWordsTest : public testing::TestWithParam<WordsCase> {};

TEST_P(SearchWordsTest, MatchesWhenEveryWordOccurs) {
  const WordsCase& c = GetParam();
  const SearchWords words(c.query);
  EXPECT_EQ(words.Matches(c.text), c.matches);
  // MatchesFolded expects text already passed through FoldForSearch and must agree with Matches on
  // the raw text, so a caller can fold once and search many times.
  EXPECT_EQ(words.MatchesFolded(FoldForSearch(c.text)), c.matches);
}

// A word without letters before it in the query may still follow a letter in the text, so "13"
// finds P13, but "p1" does not, because its number would go on with another digit. In
// AfterPolishLetter the Ę counts as a letter, so "cie" does not start a word there. A query of
// blanks has no words and matches even an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchWordsTest,
    testing::Values(
        WordsCase{"EmptyQueryMatchesAll", "", "ALARM 1 STREFY", true},
        WordsCase{"BlankQueryMatchesAll", " \t ", "", true},
        WordsCase{"OneWord", "alarm", "ALARM 1 STREFY", true},
        WordsCase{"DiacriticsInTextOnly", "usuniecie", "USUNIĘCIE USZKODZENIA SIECI", true},
        WordsCase{"DiacriticsInQueryOnly", "WŁĄCZENIE", "wlaczenie strefy 2", true},
        WordsCase{"MixedCaseDiacritics", "pRzEkAźNiKa", "ZADZIAŁANIE PRZEKAŹNIKA P8", true},
        WordsCase{"AllWordsAnyOrder", "sieci usuniecie", "USUNIĘCIE USZKODZENIA SIECI", true},
        WordsCase{"OneWordMissing", "usuniecie baterii", "USUNIĘCIE USZKODZENIA SIECI", false},
        WordsCase{"PartOfWord", "uszk", "USZKODZENIE LINII 1", true},
        WordsCase{"ExtraSpacesBetweenWords", "  linii   2 ", "USZKODZENIE LINII 2", true},
        WordsCase{"WordWithPunctuation", "uszk.", "USUNIĘCIE USZK. LINII", true},
        WordsCase{"PunctuationMustOccur", "uszk.", "USZKODZENIE LINII", false},
        WordsCase{"LongerThanText", "alarmy", "ALARM", false},
        // A word matches at the start of a word of the text, a number as a
        // whole number.
        WordsCase{"PrefixOfAWord", "zasil", "USZKODZENIE ZASILANIA SIECIOWEGO", true},
        WordsCase{"NotInsideAWord", "silan", "USZKODZENIE ZASILANIA SIECIOWEGO", false},
        WordsCase{"NumberWhole", "strefy 5", "ALARM STREFY 5", true},
        WordsCase{"NumberNotInsideALongerOne", "strefy 5", "ALARM STREFY 15", false},
        WordsCase{"NumberNotTheStartOfALongerOne", "strefy 5", "ALARM STREFY 51", false},
        WordsCase{"NumberAfterALetter", "13", "ZADZIAŁANIE PRZEK. P13", true},
        WordsCase{"NumberBetweenPunctuation", "3", "USUNIĘCIE USZK.LINII (Z.3-4)", true},
        WordsCase{"LetterAndNumber", "p1", "ZADZIAŁANIE PRZEK. P13", false},
        WordsCase{"AfterPolishLetter", "cie", "USUNIĘCIE", false},
        WordsCase{"EmptyText", "alarm", "", false}),
    [](const testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

// Names as customers write them, with typographic quotes, dashes and Polish
// letters in both cases: a word of the query begins where a word of the name
// begins, whatever character (of any script) stands before it.
constexpr const char* kSpring = "Zakład Źródłowy „Ćma” Ślęża";

INSTANTIATE_TEST_SUITE_P(
    Names, SearchWordsTest,
    testing::Values(WordsCase{"AfterLowQuoteWithoutDiacritic", "cma", kSpring, true},
                    WordsCase{"AfterLowQuoteSmallLetter", "ćma", kSpring, true},
                    WordsCase{"AfterLowQuoteCapital", "Ćma", kSpring, true},
                    WordsCase{"QuotedWordWithItsQuotes", "„ćma”", kSpring, true},
                    WordsCase{"CapitalDiacriticFirstLetter", "zrodl", kSpring, true},
                    WordsCase{"EveryWordInAnyCase", "ŚLĘŻA ćMA zakład", kSpring, true},
                    WordsCase{"NotAfterALetterBeforeTheQuote", "ma", kSpring, false},
                    WordsCase{"NotInsideAPolishWord", "leza", kSpring, false},
                    WordsCase{"AfterGuillemet", "orzel", "Hotel «Orzeł» Gdańsk", true},
                    WordsCase{"AfterClosingGuillemet", "gdan", "Hotel »Orzeł«Gdańsk", true},
                    WordsCase{"AfterEnDash", "biuro", "Hala A–Biuro", true},
                    WordsCase{"AfterEmDash", "zach", "Szpital—Zachód", true},
                    WordsCase{"AfterHyphen", "poludnie", "Kraków-Południe", true},
                    WordsCase{"AfterApostrophe", "ponte", "Hotel ’Ponte", true},
                    WordsCase{"NotAfterAnotherScriptsLetter", "ma", "Кма", false},
                    WordsCase{"NotAfterAnAccentedLetter", "a", "Caféa", false},
                    WordsCase{"NotAfterACombiningMark", "a",
                              "Zoe\xCC\x81"
                              "a",
                              false},
                    WordsCase{"NumberAfterQuote", "12", "Blok „12” Łódź", true},
                    WordsCase{"NumberNotInsideALongerOneAfterADash", "2", "Budynek B–12", false},
                    WordsCase{"NumberAfterPolishLetter", "3", "Hala Ł3", true},
                    WordsCase{"WordAfterADigit", "b", "Dom 3b", false},
                    WordsCase{"BrokenUtf8BeforeCountsAsALetter", "ma", "\xC4ma", false}),
    [](const testing::TestParamInfo<WordsCase>& info) { return std::string(info.param.name); });

TEST(SearchWords, KeepsFoldedWordsInQueryOrder) {
  // Tabs separate words as spaces do, and blanks at the ends add no empty words.
  const SearchWords words("  Włączenie\tSTREFY  ");
  EXPECT_EQ(words.Words(), (std::vector<std::string>{"wlaczenie", "strefy"}));
  EXPECT_FALSE(words.Empty());
}

// Folding uses no locale: the result is the same whatever locale the program
// runs in.
TEST(FoldForSearch, SameUnderCAndUtf8Locale) {
  const std::string text = "ŻÓŁĆ Gęślą Jaźń";
  std::setlocale(LC_ALL, "C");
  const std::string inC = FoldForSearch(text);
  // A failed setlocale leaves the locale as it was, so skipping here leaves "C" in force.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(FoldForSearch(text), inC);
  EXPECT_EQ(inC, "zolc gesla jazn");
  // The locale belongs to the whole process, so later tests would inherit C.UTF-8.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kelvo
