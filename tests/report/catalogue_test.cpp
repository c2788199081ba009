// Event catalogues: exact Windows-1250 bytes of the texts and headers.

#include "report/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace kelvo {
namespace {

// A text without a name is still the full 54 columns wide, so a blank entry is compared with this
// and not with an empty string.
const std::string kBlank(54, ' ');

// Goes through ForModel on each call, so a model outside 1 to 4 throws std::out_of_range here,
// while an odd code just gives a blank text.
std::string Text(int model, int code) {
  return TEventCatalogue::ForModel(model).Text(code);
}

TEST(EventCatalogue, WorkedExampleAlarmOfZoneOne) {
  // One space, the name, 36 dots (columns 16 to 51), 3 spaces.
  const std::string expected = " ALARM 1 strefy" + std::string(36, '.') + std::string(3, ' ');
  EXPECT_EQ(Text(1, 1), expected);
  // The same text typed out, so that a wrong count in the sum above (15 + 36 + 3 = 54) cannot hide
  // a wrong text.
  EXPECT_EQ(Text(1, 1), " ALARM 1 strefy....................................   ");
}

TEST(EventCatalogue, HeadersAreExact) {
  EXPECT_EQ(TEventCatalogue::ForModel(1).Header(),
            "                       KELVO 7100 - zdarzenia                      ");
  EXPECT_EQ(TEventCatalogue::ForModel(2).Header(),
            "                       KELVO 7200 - zdarzenia                      ");
  EXPECT_EQ(TEventCatalogue::ForModel(3).Header(),
            "                       KELVO 7300 - zdarzenia                      ");
  EXPECT_EQ(TEventCatalogue::ForModel(4).Header(),
            "                        KELVO 7400 - zdarzenia                    ");
  // Lengths are checked apart from the literals because a lost or extra trailing space is hard to
  // see there. The 7400's header is one byte shorter than the other three, so code that lays out a
  // report must not assume one common width.
  for (int model = 1; model <= 3; ++model) {
    EXPECT_EQ(TEventCatalogue::ForModel(model).Header().size(), 67u) << model;
  }
  EXPECT_EQ(TEventCatalogue::ForModel(4).Header().size(), 66u);
}

TEST(EventCatalogue, LastCodePerModel) {
  EXPECT_EQ(TEventCatalogue::ForModel(1).LastCode(), 52);
  EXPECT_EQ(TEventCatalogue::ForModel(2).LastCode(), 117);
  EXPECT_EQ(TEventCatalogue::ForModel(3).LastCode(), 121);
  // For this model the last code is not the last one with a text: 255 has a name, while 256 is
  // blank in the tests below.
  EXPECT_EQ(TEventCatalogue::ForModel(4).LastCode(), 256);
}

TEST(EventCatalogue, UnknownModelCodeThrows) {
  // Both neighbours of the valid range 1 to 4, and values further out. An unknown model is an
  // error for the caller to handle; no default catalogue is handed back.
  for (int model : {-1, 0, 5, 256}) {
    EXPECT_THROW(TEventCatalogue::ForModel(model), std::out_of_range) << model;
  }
}

TEST(EventCatalogue, EveryTextIs54BytesForAnyCode) {
  for (int model = 1; model <= 4; ++model) {
    // Runs from well below zero to well past the highest LastCode of 256, so the lookup has to
    // check its bounds at both ends.
    for (int code = -300; code <= 600; ++code) {
      // ASSERT ends the test at the first wrong size; with 4 models and 901 codes each, one broken
      // rule could otherwise print thousands of failures.
      ASSERT_EQ(Text(model, code).size(), 54u) << "model " << model << " code " << code;
    }
  }
}

TEST(EventCatalogue, EmptySlotAndCodesBeyondTheLastAreBlank) {
  // Three kinds of blank: code 0, codes just past LastCode (53, 118, 122) or far outside it (-1,
  // 1000), and holes inside the 7400's own range such as 40 or 154. A code up to LastCode is
  // therefore no promise of a text.
  const struct {
    int model;
    int code;
  } cases[] = {{1, 0},   {1, 53},  {1, 255}, {2, 0},   {2, 118}, {2, 255}, {3, 0},   {3, 122},
               {3, 255}, {4, 0},   {4, 256}, {4, 40},  {4, 129}, {4, 154}, {4, 163}, {4, 164},
               {4, 168}, {4, 174}, {4, 177}, {4, 179}, {4, 180}, {4, 182}, {1, -1},  {4, 1000}};
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.model, c.code), kBlank) << "model " << c.model << " code " << c.code;
  }
}

TEST(EventCatalogue, TextsOfLastDefinedCodesAreNotBlank) {
  EXPECT_NE(Text(1, 52), kBlank);
  EXPECT_NE(Text(2, 117), kBlank);
  EXPECT_NE(Text(3, 121), kBlank);
  // Uses 255 and not LastCode, which is 256 for this model and blank.
  EXPECT_NE(Text(4, 255), kBlank);
}

TEST(EventCatalogue, SameNameOnDifferentCodesGivesSameText) {
  // Two codes may share one text, so a text cannot be turned back into its code.
  EXPECT_EQ(Text(1, 7), Text(1, 39));
  EXPECT_EQ(Text(4, 155), Text(4, 156));
  // The same name as code 27, but without dots.
  EXPECT_NE(Text(4, 155), Text(4, 27));
}

struct ExpectedText {
  int model;
  int code;
  // Where a letter such as C follows a byte escape, the literal is split in two: C is a hex digit,
  // and "\xA5C" would be read as one longer escape. "\x8FN" needs no split, since N is not a hex
  // digit. Keep this when adding rows.
  const char* text;
};

// Expected bytes written out in full: Polish letters as their Windows-1250
// bytes (0xA3 "Ł", 0xA5 "Ą", 0xCA "Ę", 0xD3 "Ó", 0x8C "Ś", 0x8F "Ź").
const ExpectedText kExpectedTexts[] = {
    {1, 1, " ALARM 1 strefy....................................   "},
    {1, 7,
     " W\xA3\xA5"
     "CZENIE strefy 2................................   "},
    {1, 39,
     " W\xA3\xA5"
     "CZENIE strefy 2................................   "},
    {1, 21, " --------------------------------                     "},
    {1, 51,
     " WY\xA3\xA5"
     "CZENIE MONITORINGU ...........................   "},
    {1, 52,
     " WY\xA3\xA5"
     "CZENIE PRZEKA\x8FNIKA ALARMU.....................   "},
    {2, 1, " ALARM 2 STREFY...................................    "},
    {2, 7, " ALARM 8 STREFY...................................    "},
    {2, 15, " USZKODZENIE 8 STREFY.............................    "},
    {2, 43, " ALARM 1 STREFY...................................    "},
    {2, 54, " --------------------------------                     "},
    {2, 114,
     " USUNI\xCA"
     "CIE USZK.TABLICY ALARMOWEJ (WYNIESIONEJ)...    "},
    {2, 117,
     " USUNI\xCA"
     "CIE USZK. BEZP. B22........................    "},
    {3, 1, " ALARM 1 LINII....................................    "},
    {3, 3, " -------------------------------                      "},
    {3, 26, " USZKODZENIE LINII PRZEKA\x8FNIKA P11 (SYGN.OSTRZEG,).   "},
    {3, 31,
     " USZKODZENIE WEJ\x8C"
     "CIA ALARMU ZEWN. (Z.5-6)..........   "},
    {3, 32, " USZK.LINII KONTR.UWOLNIENIA(Z.7-8)/BRAK UWOLNIENIA   "},
    {3, 41, " USZKODZENIE SYSTEMOWE.............. ..............   "},
    {3, 85,
     " USUNI\xCA"
     "CIE USZKODZENIA LINII PRZEKA\x8FNIKA P6 .......   "},
    {3, 90,
     " USUNI\xCA"
     "CIE USZKODZENIA LINII PRZEKA\x8FNIKA P11 ......   "},
    {3, 121,
     " WY\xA3\xA5"
     "CZENIE TESTOWANIA 'START','STOP' (ZW10).......   "},
    {4, 1, " ---------------------------------------              "},
    {4, 2, " ALARM 1 STREFY....................................   "},
    {4, 25, " ALARM 24 STREFY...................................   "},
    {4, 29, " USZKODZENIE LINII SYGNALIZATOR\xD3W  1...............   "},
    {4, 40, "                                                      "},
    {4, 127,
     " W\xA3\xA5"
     "CZENIE STREFY 24...............................   "},
    {4, 128, " -----------------------------------------            "},
    {4, 129, "                                                      "},
    {4, 155, " PRZE\xA3. ZW1 - TRYB PRACY 16 STREFOWY                  "},
    {4, 156, " PRZE\xA3. ZW1 - TRYB PRACY 16 STREFOWY                  "},
    {4, 157,
     " USUNI\xCA"
     "CIE USZK. LINII SYGNALIZATOR\xD3W 1  .........    "},
    {4, 160,
     " USUNI\xA8"
     "CIE USZK. LINII KONTROLNEJ 1...............    "},
    {4, 162,
     " USUNI\xA8"
     "CIE USZK. LINII KONTROLNEJ 3...............    "},
    {4, 165,
     " USUNI\xCA"
     "CIE USZK. BATERII AKUMULATOR\xE0W.............    "},
    {4, 232,
     " WY\xA3\xA5"
     "CZENIE STREFY 1..............................    "},
    {4, 255,
     " WY\xA3\xA5"
     "CZENIE STREFY 24.............................    "},
};

TEST(EventCatalogue, SpotChecksAcrossAllRanges) {
  for (const auto& e : kExpectedTexts) {
    // Checks the typed literal itself first, so a miscounted space in the table is reported as
    // such and not as a catalogue error.
    ASSERT_EQ(std::string(e.text).size(), 54u) << "model " << e.model << " code " << e.code;
    EXPECT_EQ(Text(e.model, e.code), e.text) << "model " << e.model << " code " << e.code;
  }
}

TEST(EventCatalogue, PanelBytesA8AndE0AreKept) {
  for (int code : {160, 161, 162}) {
    const std::string text = Text(4, code);
    // Seven bytes: the leading space, the five letters of USUNI, and the panel's byte at index 6.
    EXPECT_EQ(text.substr(0, 7), std::string(" USUNI\xA8", 7)) << code;
    // Where char is signed, '\xA8' is -88 and would not equal 0xA8 (168), hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(text[6]), 0xA8) << code;
  }
  const std::string text165 = Text(4, 165);
  // The byte follows " USUNI?CIE USZK. BATERII AKUMULATOR", which is 35 characters, so its index
  // is 35. The next check shows that this same text has the usual 0xCA at index 6: the odd bytes
  // belong to single entries, not to the whole model.
  EXPECT_EQ(text165.find('\xE0'), 35u);
  EXPECT_EQ(static_cast<unsigned char>(text165[6]), 0xCA);
}

// Shown, printed or exported, the KELVO 7400's own bytes read as the letters
// its other names have; the text is otherwise unchanged, and so are other
// models' texts and every other byte.
TEST(EventCatalogue, ShownTextOfKelvo7400MendsThePanelBytesOnly) {
  for (int code : {160, 161, 162}) {
    const std::string shown = ShownText(PanelModel::Kelvo7400, Text(4, code));
    // Starts from the raw text and changes one byte, so comparing the whole string also proves
    // that length and all other bytes are kept.
    std::string expected = Text(4, code);
    expected[6] = '\xCA';
    EXPECT_EQ(shown, expected) << code;
  }
  std::string expected165 = Text(4, 165);
  // 0xE0 becomes 0xD3, the byte that the model's other names have in this word, as in
  // SYGNALIZATOR\xD3W.
  expected165[35] = '\xD3';
  EXPECT_EQ(ShownText(PanelModel::Kelvo7400, Text(4, 165)), expected165);
  // Every code of the model is shown without the two bytes.
  for (int code = 1; code <= 256; ++code) {
    const std::string shown = ShownText(PanelModel::Kelvo7400, Text(4, code));
    // find_first_of looks for either byte of the set, not for the two in sequence.
    EXPECT_EQ(shown.find_first_of("\xA8\xE0"), std::string::npos) << code;
  }
  // The replacement depends on the model and not on the bytes alone: the same two bytes pass
  // through unchanged for these three.
  for (PanelModel model : {PanelModel::Kelvo7100, PanelModel::Kelvo7200, PanelModel::Kelvo7300}) {
    EXPECT_EQ(ShownText(model, "\xA8\xE0"), "\xA8\xE0");
  }
  // With no model given, nothing is replaced.
  EXPECT_EQ(ShownText(std::nullopt, "\xA8\xE0"), "\xA8\xE0");
  // Bytes of a whole report line other than those two stay.
  EXPECT_EQ(ShownText(PanelModel::Kelvo7400, "001.\xA8 24.01.01/00:00:00 \xCA\xD3\xE1"),
            "001.\xCA 24.01.01/00:00:00 \xCA\xD3\xE1");
}

TEST(EventCatalogue, PolishLettersAreWindows1250Bytes) {
  // 0xD1 "Ń" in "ZDARZEŃ", alongside the letters of the spot checks.
  EXPECT_EQ(Text(1, 9),
            " KASOWANIE PAMI\xCA"
            "CI ZDARZE\xD1.........................   ");
  // Every byte of every text is printable ASCII or one of the catalogues'
  // Windows-1250 letters; a UTF-8 byte sequence left in a text fails here.
  const std::set<unsigned char> letters = {0xA3, 0xA5, 0xCA, 0xD3, 0x8C, 0x8F, 0xD1, 0xA8, 0xE0};
  for (int model = 1; model <= 4; ++model) {
    for (int code = 0; code <= 256; ++code) {
      for (char ch : Text(model, code)) {
        // Without the cast a signed char would make every Polish letter negative, and it would
        // fail the range check below.
        const auto byte = static_cast<unsigned char>(ch);
        // For example, "Ł" left in UTF-8 is 0xC5 0x81, and neither byte is in the set. 0xA8 and
        // 0xE0 are allowed because Text returns the raw catalogue bytes; only ShownText replaces
        // them.
        EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || letters.count(byte) == 1)
            << "model " << model << " code " << code << " byte " << int{byte};
      }
    }
  }
}

// Numbered ranges: each code's name carries its own number; the text is the
// name, dots to the dot column, spaces.
TEST(EventCatalogue, NumberedRangesCountUpByOne) {
  const struct {
    int model;
    int first;
    int last;
    const char* prefix;
    // The number in the first code's name, which need not be 1: the 7200's codes 1 to 7 are alarms
    // 2 to 8, and its alarm 1 sits at code 43.
    int firstNumber;
    // Includes any spaces between the name and the dots, since the search for the end of the dots
    // starts right after the suffix and would stop at such a space.
    const char* suffix;
    std::size_t dotColumn;
  } ranges[] = {
      {2, 1, 7, " ALARM ", 2, " STREFY", 50},
      {2, 8, 15, " USZKODZENIE ", 1, " STREFY", 50},
      {2, 32, 35, " USZKODZENIE LINII KONTROLNEJ ", 1, "", 50},
      {2, 96, 99,
       " USUNI\xCA"
       "CIE USZK. LINII KONTROLNEJ ",
       1, "", 50},
      {3, 85, 90,
       " USUNI\xCA"
       "CIE USZKODZENIA LINII PRZEKA\x8FNIKA P",
       6, " ", 51},
      {4, 2, 25, " ALARM ", 1, " STREFY", 51},
      {4, 56, 79, " USZKODZENIE ", 1, " STREFY", 51},
      {4, 104, 127,
       " W\xA3\xA5"
       "CZENIE STREFY ",
       1, "", 51},
      {4, 157, 159,
       " USUNI\xCA"
       "CIE USZK. LINII SYGNALIZATOR\xD3W ",
       1, "  ", 50},
      {4, 184, 207,
       " USUNI\xCA"
       "CIE USZKODZENIA ",
       1, " STREFY", 50},
      {4, 208, 231,
       " WY\xA3\xA5"
       "CZENIE TESTOWANIA STREFY ",
       1, "", 50},
      {4, 232, 255,
       " WY\xA3\xA5"
       "CZENIE STREFY ",
       1, "", 50},
  };
  for (const auto& r : ranges) {
    for (int code = r.first; code <= r.last; ++code) {
      // For model 3, code 90 gives 6 + 90 - 85 = 11, so the name ends in "P11 ". A second digit
      // makes the name one byte longer and takes one dot away; the dot column stays put.
      const std::string name = r.prefix + std::to_string(r.firstNumber + code - r.first) + r.suffix;
      const std::string text = Text(r.model, code);
      ASSERT_EQ(text.size(), 54u);
      EXPECT_EQ(text.substr(0, name.size()), name) << "model " << r.model << " code " << code;
      // Equals the dot column only if every byte from the name's end up to it is a dot; a gap
      // gives a smaller index.
      EXPECT_EQ(text.find_first_not_of('.', name.size()), r.dotColumn)
          << "model " << r.model << " code " << code;
      // npos means that nothing but spaces follows the dots.
      EXPECT_EQ(text.find_first_not_of(' ', r.dotColumn), std::string::npos)
          << "model " << r.model << " code " << code;
    }
  }
}

TEST(EventCatalogue, DotColumnPerCatalogue) {
  // Index just past the last dot = dot column (the leading space is column 1).
  const struct {
    int model;
    int code;
    // The column belongs to the entry, not the model: model 3 has 50 for code 2 and 51 for code 8,
    // and model 4 has both as well.
    std::size_t dotColumn;
  } cases[] = {{1, 1, 51},   {1, 52, 51},  {2, 1, 50},   {2, 117, 50}, {3, 1, 50},
               {3, 2, 50},   {3, 8, 51},   {3, 121, 51}, {4, 26, 51},  {4, 127, 51},
               {4, 166, 50}, {4, 183, 50}, {4, 255, 50}};
  for (const auto& c : cases) {
    const std::string text = Text(c.model, c.code);
    // A text with no dot at all gives npos + 1, which wraps to 0 and fails. Searching from the end
    // passes over dots inside a name.
    EXPECT_EQ(text.find_last_of('.') + 1, c.dotColumn) << "model " << c.model << " code " << c.code;
  }
}

TEST(EventCatalogue, NamesAtTheDotColumnGetNoDots) {
  // A dotted name of 49 characters ends at column 50: a single dot at 51.
  EXPECT_EQ(Text(3, 26).substr(47), "G,).   ");
  // "No dots" names keep their own trailing part and are padded with spaces.
  EXPECT_EQ(Text(3, 57),
            " W\xA3\xA5"
            "CZENIE TESTOWANIA PRZYCISK\xD3W START, STOP (ZW10)   ");
  // This name fills 51 columns by itself, leaving room for just the 3 closing spaces; the dot in
  // "PRZYC." is part of the name.
  EXPECT_EQ(Text(3, 120),
            " ZAMKNI\xCA"
            "CIE DRZWI-ODBLOKOWANIE PRZYC.START,GASZENIE   ");
}

// Whether a reading looks like another model's: a table of readings built
// from their event codes, with the model chosen and the answer.
TEST(EventCatalogue, ModelInDoubtWhenManyEventsHaveNoText) {
  // Builds the least a reading needs here: events numbered from 1, each with its code byte set.
  // The code is cast to Byte, so the rows must use values that fit one.
  const auto reading = [](std::vector<int> codes) {
    Reading r;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      Event e{};
      e.number = static_cast<int>(i) + 1;
      e.record[kCodeByte] = static_cast<Byte>(codes[i]);
      r.events.push_back(e);
    }
    return r;
  };
  // Round brackets matter: they ask for n copies of code, while braces would mean a list of
  // elements.
  const auto repeat = [](std::size_t n, int code) { return std::vector<int>(n, code); };
  const auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* what;
    std::vector<int> codes;
    PanelModel model;
    // Code 90 is past the 7100's last code, 52, so it counts as blank there, but it has a text in
    // the 7200's catalogue.
    std::size_t blank;
    // Doubt needs both a number and a share of blank events: 4 of 4 is too few, 5 of 20 (25%) is
    // enough, 5 of 100 (5%) is not. An empty reading raises no doubt.
    bool doubt;
  } cases[] = {
      {"a 7100's codes, 7100 chosen", repeat(100, 52), PanelModel::Kelvo7100, 0, false},
      {"a 7200's codes, 7100 chosen", repeat(100, 90), PanelModel::Kelvo7100, 100, true},
      {"the same, 7200 chosen", repeat(100, 90), PanelModel::Kelvo7200, 0, false},
      {"four without text", repeat(4, 90), PanelModel::Kelvo7100, 4, false},
      {"five of twenty", join(repeat(5, 90), repeat(15, 1)), PanelModel::Kelvo7100, 5, true},
      {"five of a hundred", join(repeat(5, 90), repeat(95, 1)), PanelModel::Kelvo7100, 5, false},
      {"no events", {}, PanelModel::Kelvo7300, 0, false},
  };
  for (const auto& c : cases) {
    // Adds the row's description to any failure below, as the checks carry no message of their
    // own.
    SCOPED_TRACE(c.what);
    const Reading r = reading(c.codes);
    EXPECT_EQ(EventsWithoutText(r, c.model), c.blank);
    EXPECT_EQ(ModelInDoubt(r, c.model), c.doubt);
  }
}

}  // namespace
}  // namespace kelvo
