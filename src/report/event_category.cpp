// The category table. Each line gives a range of codes of one catalogue and
// their category, with the catalogue's names beside it for review. Where the
// category is not the one the text's leading word suggests, the line says why.

#include "report/event_category.h"

#include <span>
#include <stdexcept>
#include <string>

#include "common/enum_names.h"
#include "report/catalogue.h"

namespace kelvo {
namespace {

using enum EventCategory;

struct TCategoryRange {
  int first;
  int last;
  EventCategory category;
};

// KELVO 7100
constexpr TCategoryRange kKelvo7100[] = {
    {1, 2, kAlarm},           // ALARM 1 strefy, ALARM 2 strefy
    {3, 4, kFault},           // USZKODZENIE 1 strefy, USZKODZENIE 2 strefy
    {5, 5, kOperation},       // OBSŁUGA OBECNA
    {6, 6, kDisablement},     // WYŁĄCZENIE strefy 1
    {7, 7, kDisablement},     // "WŁĄCZENIE strefy 2": the panel's text repeats code 39's,
                              // but the code is zone 2's disablement (code 6 disables zone 1,
                              // codes 38 and 39 enable zones 1 and 2)
    {8, 9, kOperation},       // POTWIERDZENIE, KASOWANIE PAMIĘCI ZDARZEŃ
    {10, 12, kFault},         // USZKODZENIE BATERII.., USZKODZENIE SIECI, DOZIEMIENIE
    {13, 14, kTest},          // TESTOWANIE strefy 1, 2
    {15, 17, kFault},         // USZKODZENIE LINII KONTROLNEJ, .. SYGNALIZATORÓW, .. SYSTEMOWE
    {18, 19, kEnablement},    // WŁĄCZENIE SYGNALIZATORÓW, WŁĄCZENIE MONITORINGU
    {20, 20, kActivation},    // WŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay operates
    {21, 32, kOther},         // separator lines
    {33, 34, kOperation},     // KASOWANIE ALARMU 1 strefy, 2 strefy
    {35, 36, kFaultCleared},  // USUNIĘCIE USZKODZENIA 1 strefy, 2 strefy
    {37, 37, kOperation},     // OBSŁUGA NIEOBECNA
    {38, 39, kEnablement},    // WŁĄCZENIE strefy 1, 2
    {40, 41, kOther},         // separator lines
    {42, 44, kFaultCleared},  // USUNIĘCIE USZK. BATERII.., .. SIECI, USUNIĘCIE DOZIEMIENIA
    {45, 46, kTest},          // WYŁĄCZENIE TESTOWANIA strefy 1, 2
    {47, 48, kFaultCleared},  // USUNIĘCIE USZK. LINII KONTROLNEJ, .. SYGNALIZATORÓW
    {49, 49, kFaultCleared},  // BRAK USZKODZEŃ SYSTEMOWYCH: the end of USZKODZENIE SYSTEMOWE
    {50, 51, kDisablement},   // WYŁĄCZENIE SYGNALIZATORÓW, WYŁĄCZENIE MONITORINGU
    {52, 52, kActivation},    // WYŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay releases
};

// KELVO 7200
constexpr TCategoryRange kKelvo7200[] = {
    {1, 7, kAlarm},           // ALARM 2 STREFY .. ALARM 8 STREFY
    {8, 15, kFault},          // USZKODZENIE 1 STREFY .. 8 STREFY
    {16, 23, kTest},          // TESTOWANIE STREFY 1 .. 8
    {24, 31, kEnablement},    // WŁĄCZENIE STREFY 1 .. 8
    {32, 35, kFault},         // USZKODZENIE LINII KONTROLNEJ 1 .. 4
    {36, 36, kOperation},     // POTWIERDZENIE
    {37, 41, kFault},         // USZKODZENIE BATERII.., SIECI, DOZIEMIENIE, LINII SYGN.., SYSTEMOWE
    {42, 42, kEnablement},    // WŁĄCZENIE SYGNALIZATORÓW
    {43, 43, kAlarm},         // ALARM 1 STREFY
    {44, 44, kEnablement},    // WŁĄCZENIE MONITORINGU
    {45, 45, kActivation},    // WŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay operates
    {46, 48, kOperation},     // KASOWANIE PAMIĘCI.., OBSŁUGA OBECNA, PRZEŁ.DZIAŁANIA .. OPCJI 1
    {49, 49, kOperation},     // WŁĄCZENIE CENTRALI LUB RESET: the panel starts
    {50, 50, kFault},         // USZKODZENIE TABLICY ALARMOWEJ (WYNIESIONEJ)
    {51, 52, kOperation},     // ZMIANA USTAWIEŃ.., WPIS STANDARDOWEJ KONFIGURACJI
    {53, 53, kFault},         // USZKODZENIE BEZPIECZNIKA B22
    {54, 63, kOther},         // separator lines
    {64, 71, kOperation},     // KASOWANIE ALARMU 1 STREFY .. 8 STREFY
    {72, 79, kFaultCleared},  // USUNIĘCIE USZKODZENIA 1 STREFY .. 8 STREFY
    {80, 87, kTest},          // WYŁĄCZENIE TESTOWANIA STREFY 1 .. 8
    {88, 95, kDisablement},   // WYŁĄCZENIE STREFY 1 .. 8
    {96, 99, kFaultCleared},  // USUNIĘCIE USZK. LINII KONTROLNEJ 1 .. 4
    {100, 100, kOther},       // separator line
    {101, 104, kFaultCleared},  // USUNIĘCIE USZK. BATERII.., SIECI, DOZIEMIENIA, LINII SYGN..
    {105, 105, kFaultCleared},  // BRAK USZKODZEŃ SYSTEMOWYCH: the end of USZKODZENIE SYSTEMOWE
    {106, 106, kDisablement},   // WYŁĄCZENIE SYGNALIZATORÓW
    {107, 107, kOther},         // separator line
    {108, 108, kDisablement},   // WYŁĄCZENIE MONITORINGU
    {109, 109, kActivation},    // WYŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay releases
    {110, 110, kOther},         // separator line
    {111, 112, kOperation},     // OBSŁUGA NIEOBECNA, PRZEŁ.DZIAŁANIA .. OPCJI 0
    {113, 113, kOther},         // separator line
    {114, 114, kFaultCleared},  // USUNIĘCIE USZK.TABLICY ALARMOWEJ (WYNIESIONEJ)
    {115, 116, kOther},         // separator lines
    {117, 117, kFaultCleared},  // USUNIĘCIE USZK. BEZP. B22
};

// KELVO 7300
constexpr TCategoryRange kKelvo7300[] = {
    {1, 2, kAlarm},         // ALARM 1 LINII, ALARM 2 LINII
    {3, 3, kOther},         // separator line
    {4, 5, kActivation},    // ZADZIAŁANIE PRZEKAŹNIKA UWOLNIENIA ŚRODKA GAŚN.P6, P7
    {6, 6, kOther},         // separator line
    {7, 7, kActivation},    // ZADZIAŁANIE PRZEKAŹNIKA USZCZELNIANIA - P1
    {8, 9, kFault},         // USZKODZENIE LINII 1, 2
    {10, 10, kOther},       // separator line
    {11, 12, kOperation},   // START, STOP
    {13, 13, kAlarm},       // ALARM EWAKUACYJNY
    {14, 15, kActivation},  // ZADZIAŁANIE PRZEK. P13 I WŁ.SYGNALIZ.OSTRZEG.-P11, .. P8
    {16, 17, kTest},        // WŁĄCZENIE TESTOWANIA LINII 1, 2
    {18, 19, kEnablement},  // WŁĄCZENIE LINII 1, 2
    {20, 20, kOther},       // separator line
    {21, 34, kFault},       // USZKODZENIE LINII PRZEKAŹNIKA P6 .. PRZYCISKÓW DODATEK
    {35, 35, kOther},       // separator line
    {36, 36, kOperation},   // POTWIERDZENIE
    {37, 39, kFault},       // USZKODZENIE BATERII.., ZASILANIA SIECIOWEGO, DOZIEMIENIE
    {40, 40, kOperation},   // WŁĄCZENIE 2 POZIOMU DOSTĘPU: the operator's access level
    {41, 41, kFault},       // USZKODZENIE SYSTEMOWE
    {42, 42, kEnablement},  // ODBLOKOWANIENIE SYGNALIZATORÓW - P9
    {43, 43, kOther},       // separator line
    {44, 44, kEnablement},  // ODBLOKOWANIE TRANSMISJI SYGN. ALARMU
    {45, 45, kActivation},  // ZADZIAŁANIE PRZEKAŹNIKÓW ALARMU P5 i P17
    {46, 49, kOperation},  // KASOWANIE PAMIĘCI.., PRZEŁĄCZENIE .., PRZEŁĄCZENIE .., RESTART ..
    {50, 50, kOther},      // separator line
    {51, 52, kOperation},  // ZMIANA USTAWIEŃ.., WPIS STANDARDOWEJ KONFIGURACJI
    {53, 53, kFault},      // USZKODZENIE BEZPIECZNIKA BZ2
    {54, 54, kOther},      // separator line
    {55, 55, kActivation},      // UWOLNIENIE ŚRODKA GAŚNICZEGO: the extinguishant is released
    {56, 56, kOperation},       // OTWARCIE DRZWI - BLOKOWANIE PRZYC.START,GASZENIE
    {57, 57, kTest},            // WŁĄCZENIE TESTOWANIA PRZYCISKÓW START, STOP (ZW10)
    {58, 63, kOther},           // separator lines
    {64, 65, kOperation},       // KASOWANIE ALARMU LINII 1, 2
    {66, 67, kOther},           // separator lines
    {68, 69, kActivation},      // WYŁĄCZENIE PRZEKAŹNIKA UWOLNIENIA ..P6, P7: relays release
    {70, 70, kOther},           // separator line
    {71, 71, kActivation},      // WYŁĄCZENIE PRZEKAŹNIKA USZCZELNIANIA - P1: the relay releases
    {72, 73, kFaultCleared},    // USUNIĘCIE USZKODZENIA LINII 1, 2
    {74, 75, kOther},           // separator lines
    {76, 77, kOperation},       // WZNOWIENIE ODLICZANIA <START>, KASOWANIE PROCEDURY GASZENIA
    {78, 79, kActivation},      // WYŁĄCZENIE PRZEKAŹNIKÓW P13 I P11, .. P8: relays release
    {80, 81, kTest},            // WYŁĄCZENIE TESTOWANIA LINII 1, 2
    {82, 83, kDisablement},     // BLOKOWANIE LINII 1, 2
    {84, 84, kOther},           // separator line
    {85, 98, kFaultCleared},    // USUNIĘCIE USZKODZENIA LINII PRZEKAŹNIKA P6 .. DODATEK
    {99, 100, kOther},          // separator lines
    {101, 103, kFaultCleared},  // USUNIĘCIE USZKODZENIA BATERII.., ZASILANIA.., DOZIEMIENIA
    {104, 104, kOperation},     // WYŁĄCZENIE 2 POZIOMU DOSTĘPU: the operator's access level
    {105, 105, kFaultCleared},  // USUNIĘCIE USZKODZENIA SYSTEMOWEGO
    {106, 106, kDisablement},   // BLOKOWANIE SYGNALIZATORÓW P9
    {107, 107, kOther},         // separator line
    {108, 108, kDisablement},   // BLOKOWANIE TRANSMISJI SYGNAŁU ALARMU (P5,P17)
    {109, 109, kActivation},    // KASOWANIE,ZWOLNIENIE PRZEKAŹNIKÓW ALARMU P5 i P17: the relays
                                // of code 45 release
    {110, 110, kOther},         // separator line
    {111, 112, kOperation},     // PRZEŁĄCZENIE NA RĘCZNE STEROWANIE, PRZEŁĄCZENIE OPCJI .. - 0
    {113, 116, kOther},         // separator lines
    {117, 117, kFaultCleared},  // USUNIĘCIE USZKODZENIA BEZPIECZNIKA BZ2
    {118, 119, kOther},         // separator lines
    {120, 120, kOperation},     // ZAMKNIĘCIE DRZWI-ODBLOKOWANIE PRZYC.START,GASZENIE
    {121, 121, kTest},          // WYŁĄCZENIE TESTOWANIA 'START','STOP' (ZW10)
};

// KELVO 7400
constexpr TCategoryRange kKelvo7400[] = {
    {1, 1, kOther},             // separator line
    {2, 25, kAlarm},            // ALARM 1 STREFY .. ALARM 24 STREFY
    {26, 28, kOperation},       // KASOWANIE STANU ALARMOWANIA, PRZEŁ. ZW1 .., PRZEŁ. ZW2 ..
    {29, 34, kFault},           // USZKODZENIE LINII SYGNALIZATORÓW 1..3, LINII KONTROLNEJ 1..3
    {35, 35, kOther},           // separator line
    {36, 36, kOperation},       // POTWIERDZENIE
    {37, 39, kFault},           // USZKODZ. BATERII AKUMULAT, USZKODZ. ZASILANIA.., DOZIEMIENIE
    {40, 40, kOther},           // blank
    {41, 41, kFault},           // USZKODZENIE SYSTEMOWE
    {42, 42, kEnablement},      // WŁĄCZENIE SYGNALIZATORÓW
    {43, 43, kFault},           // USZKODZENIE ŁADOWANIA
    {44, 44, kEnablement},      // WŁĄCZENIE TRANSMISJI
    {45, 45, kActivation},      // WŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay operates
    {46, 48, kOperation},       // KASOWANIE PAMIĘCI.., TRYB PRACY Z OBSŁUGĄ OBECNĄ, PRZEŁ. ..
    {49, 49, kOperation},       // WŁĄCZENIE CENTRALI LUB RESET: the panel starts
    {50, 50, kFault},           // USZKODZENIE TABLICY WYNIESIONEJ
    {51, 52, kOperation},       // ZMIANA USTAWIEŃ.., WPIS STANDARDOWEJ KONFIGURACJI
    {53, 53, kFault},           // USZKODZENIE BEZPIECZNIKA URZ. ZEWN
    {54, 54, kOther},           // separator line
    {55, 55, kActivation},      // ZADZIAŁANIE PRZEKAŹNIKA USZK. OGÓLNEGO
    {56, 79, kFault},           // USZKODZENIE 1 STREFY .. 24 STREFY
    {80, 103, kTest},           // WŁĄCZENIE TESTOWANIA STREFY 1 .. 24
    {104, 127, kEnablement},    // WŁĄCZENIE STREFY 1 .. 24
    {128, 154, kOther},         // separator line, blanks
    {155, 156, kOperation},     // PRZEŁ. ZW1 - TRYB PRACY 16 STREFOWY
    {157, 162, kFaultCleared},  // USUNIĘCIE USZK. LINII SYGNALIZATORÓW 1..3, USUNI¨CIE .. 1..3
    {163, 164, kOther},         // blanks
    {165, 167, kFaultCleared},  // USUNIĘCIE USZK. BATERII.., .. SIECI, USUNIĘCIE DOZIEMIENIA
    {168, 168, kOther},         // blank
    {169, 169, kFaultCleared},  // BRAK USZKODZEŃ SYSTEMOWYCH: the end of USZKODZENIE SYSTEMOWE
    {170, 170, kDisablement},   // WYŁĄCZENIE SYGNALIZATORÓW
    {171, 171, kFaultCleared},  // USUNIĘCIE USZKODZENIA ŁADOWANIA
    {172, 172, kDisablement},   // WYŁĄCZENIE TRANSMISJI
    {173, 173, kActivation},    // WYŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay releases
    {174, 174, kOther},         // blank
    {175, 176, kOperation},     // TRYB PRACY Z OBSŁUGĄ NIEOBECNĄ, PRZEŁ.DZIAŁANIA .. OPCJI 0
    {177, 177, kOther},         // blank
    {178, 178, kFaultCleared},  // USUNIĘCIE USZK.TABLICY WYNIESIONEJ
    {179, 180, kOther},         // blanks
    {181, 181, kFaultCleared},  // USUNIĘCIE USZKODZENIA BEZP.URZ.ZEWN
    {182, 182, kOther},         // blank
    {183, 183, kFaultCleared},  // BRAK USZKODZEŃ: every fault has ended
    {184, 207, kFaultCleared},  // USUNIĘCIE USZKODZENIA 1 STREFY .. 24 STREFY
    {208, 231, kTest},          // WYŁĄCZENIE TESTOWANIA STREFY 1 .. 24
    {232, 255, kDisablement},   // WYŁĄCZENIE STREFY 1 .. 24
    {256, 256, kOther},         // blank
};

std::span<const TCategoryRange> TableOf(int modelCode) {
  switch (modelCode) {
    case 1:
      return kKelvo7100;
    case 2:
      return kKelvo7200;
    case 3:
      return kKelvo7300;
    case 4:
      return kKelvo7400;
  }
  throw std::out_of_range("no category table for model code " + std::to_string(modelCode));
}

// Per model, the table's category of every code 0..256 (nullopt where the
// table gives none), for fast look-ups.
using TCategoryArray = std::array<std::optional<EventCategory>, 257>;

[[noreturn]] void TableFault(int modelCode, int code, const std::string& what) {
  throw std::logic_error("category table of model code " + std::to_string(modelCode) + ", code " +
                         std::to_string(code) + ": " + what);
}

TCategoryArray Expand(int modelCode) {
  TCategoryArray categories{};
  for (const TCategoryRange& range : TableOf(modelCode)) {
    if (range.first < 1 || range.last < range.first ||
        range.last >= static_cast<int>(categories.size())) {
      TableFault(modelCode, range.first, "not a range of event codes");
    }
    for (int code = range.first; code <= range.last; ++code) {
      auto& entry = categories[static_cast<std::size_t>(code)];
      if (entry.has_value()) TableFault(modelCode, code, "the code has two categories");
      entry = range.category;
    }
  }
  return categories;
}

const TCategoryArray& TableArray(int modelCode) {
  static const std::array<TCategoryArray, 4> tables = {Expand(1), Expand(2), Expand(3), Expand(4)};
  TableOf(modelCode);  // rejects an unknown model code
  return tables[static_cast<std::size_t>(modelCode - 1)];
}

constexpr TEnumName<EventCategory> kNames[] = {
    {kAlarm, "alarm", "Alarmy"},
    {kFault, "fault", "Uszkodzenia"},
    {kFaultCleared, "fault-cleared", "Usunięcia uszkodzeń"},
    {kDisablement, "disablement", "Wyłączenia i blokady"},
    {kEnablement, "enablement", "Włączenia i odblokowania"},
    {kTest, "test", "Testy"},
    {kActivation, "activation", "Zadziałania"},
    {kOperation, "operation", "Obsługa"},
    {kOther, "other", "Inne"},
};

}  // namespace

std::string_view CategoryKey(EventCategory category) {
  return NameOf<EventCategory>(kNames, category).key;
}

std::string_view CategoryLabel(EventCategory category) {
  return NameOf<EventCategory>(kNames, category).label;
}

std::optional<EventCategory> CategoryFromKey(std::string_view key) {
  return ValueOfKey<EventCategory>(kNames, key);
}

EventCategory CategoryOf(PanelModel model, int eventCode) {
  return CategoryOf(Traits(model).code, eventCode);
}

std::optional<EventCategory> CategoryTableEntry(int modelCode, int eventCode) {
  const TCategoryArray& table = TableArray(modelCode);
  if (eventCode < 0 || eventCode >= static_cast<int>(table.size())) return std::nullopt;
  return table[static_cast<std::size_t>(eventCode)];
}

EventCategory CategoryOf(int modelCode, int eventCode) {
  const TCategoryArray& table = TableArray(modelCode);
  static const std::array<int, 4> lastCodes = {
      TEventCatalogue::ForModel(1).LastCode(), TEventCatalogue::ForModel(2).LastCode(),
      TEventCatalogue::ForModel(3).LastCode(), TEventCatalogue::ForModel(4).LastCode()};
  if (eventCode < 1 || eventCode > lastCodes[static_cast<std::size_t>(modelCode - 1)]) {
    return kOther;
  }
  return table[static_cast<std::size_t>(eventCode)].value_or(kOther);
}

}  // namespace kelvo
