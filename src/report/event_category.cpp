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

struct CategoryRange {
  int first;
  int last;
  EventCategory category;
};

// KELVO 7100
constexpr CategoryRange kKelvo7100[] = {
    {1, 2, EventCategory::Alarm},        // ALARM 1 strefy, ALARM 2 strefy
    {3, 4, EventCategory::Fault},        // USZKODZENIE 1 strefy, USZKODZENIE 2 strefy
    {5, 5, EventCategory::Operation},    // OBSŁUGA OBECNA
    {6, 6, EventCategory::Disablement},  // WYŁĄCZENIE strefy 1
    {7, 7, EventCategory::Disablement},  // "WŁĄCZENIE strefy 2": the panel's text repeats code
                                         // 39's, but the code is zone 2's disablement (code 6
                                         // disables zone 1, codes 38 and 39 enable zones 1 and 2)
    {8, 9, EventCategory::Operation},  // POTWIERDZENIE, KASOWANIE PAMIĘCI ZDARZEŃ
    {10, 12, EventCategory::Fault},    // USZKODZENIE BATERII.., USZKODZENIE SIECI, DOZIEMIENIE
    {13, 14, EventCategory::Test},     // TESTOWANIE strefy 1, 2
    {15, 17,
     EventCategory::Fault},  // USZKODZENIE LINII KONTROLNEJ, .. SYGNALIZATORÓW, .. SYSTEMOWE
    {18, 19, EventCategory::Enablement},  // WŁĄCZENIE SYGNALIZATORÓW, WŁĄCZENIE MONITORINGU
    {20, 20, EventCategory::Activation},  // WŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay operates
    {21, 32, EventCategory::Other},       // separator lines
    {33, 34, EventCategory::Operation},     // KASOWANIE ALARMU 1 strefy, 2 strefy
    {35, 36, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA 1 strefy, 2 strefy
    {37, 37, EventCategory::Operation},     // OBSŁUGA NIEOBECNA
    {38, 39, EventCategory::Enablement},    // WŁĄCZENIE strefy 1, 2
    {40, 41, EventCategory::Other},         // separator lines
    {42, 44,
     EventCategory::FaultCleared},  // USUNIĘCIE USZK. BATERII.., .. SIECI, USUNIĘCIE DOZIEMIENIA
    {45, 46, EventCategory::Test},  // WYŁĄCZENIE TESTOWANIA strefy 1, 2
    {47, 48, EventCategory::FaultCleared},  // USUNIĘCIE USZK. LINII KONTROLNEJ, .. SYGNALIZATORÓW
    {49, 49,
     EventCategory::FaultCleared},  // BRAK USZKODZEŃ SYSTEMOWYCH: the end of USZKODZENIE SYSTEMOWE
    {50, 51, EventCategory::Disablement},  // WYŁĄCZENIE SYGNALIZATORÓW, WYŁĄCZENIE MONITORINGU
    {52, 52, EventCategory::Activation},  // WYŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay releases
};

// KELVO 7200
constexpr CategoryRange kKelvo7200[] = {
    {1, 7, EventCategory::Alarm},         // ALARM 2 STREFY .. ALARM 8 STREFY
    {8, 15, EventCategory::Fault},        // USZKODZENIE 1 STREFY .. 8 STREFY
    {16, 23, EventCategory::Test},        // TESTOWANIE STREFY 1 .. 8
    {24, 31, EventCategory::Enablement},  // WŁĄCZENIE STREFY 1 .. 8
    {32, 35, EventCategory::Fault},       // USZKODZENIE LINII KONTROLNEJ 1 .. 4
    {36, 36, EventCategory::Operation},   // POTWIERDZENIE
    {37, 41,
     EventCategory::Fault},  // USZKODZENIE BATERII.., SIECI, DOZIEMIENIE, LINII SYGN.., SYSTEMOWE
    {42, 42, EventCategory::Enablement},  // WŁĄCZENIE SYGNALIZATORÓW
    {43, 43, EventCategory::Alarm},       // ALARM 1 STREFY
    {44, 44, EventCategory::Enablement},  // WŁĄCZENIE MONITORINGU
    {45, 45, EventCategory::Activation},  // WŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay operates
    {46, 48,
     EventCategory::Operation},  // KASOWANIE PAMIĘCI.., OBSŁUGA OBECNA, PRZEŁ.DZIAŁANIA .. OPCJI 1
    {49, 49, EventCategory::Operation},     // WŁĄCZENIE CENTRALI LUB RESET: the panel starts
    {50, 50, EventCategory::Fault},         // USZKODZENIE TABLICY ALARMOWEJ (WYNIESIONEJ)
    {51, 52, EventCategory::Operation},     // ZMIANA USTAWIEŃ.., WPIS STANDARDOWEJ KONFIGURACJI
    {53, 53, EventCategory::Fault},         // USZKODZENIE BEZPIECZNIKA B22
    {54, 63, EventCategory::Other},         // separator lines
    {64, 71, EventCategory::Operation},     // KASOWANIE ALARMU 1 STREFY .. 8 STREFY
    {72, 79, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA 1 STREFY .. 8 STREFY
    {80, 87, EventCategory::Test},          // WYŁĄCZENIE TESTOWANIA STREFY 1 .. 8
    {88, 95, EventCategory::Disablement},   // WYŁĄCZENIE STREFY 1 .. 8
    {96, 99, EventCategory::FaultCleared},  // USUNIĘCIE USZK. LINII KONTROLNEJ 1 .. 4
    {100, 100, EventCategory::Other},       // separator line
    {101, 104,
     EventCategory::FaultCleared},  // USUNIĘCIE USZK. BATERII.., SIECI, DOZIEMIENIA, LINII SYGN..
    {105, 105,
     EventCategory::FaultCleared},  // BRAK USZKODZEŃ SYSTEMOWYCH: the end of USZKODZENIE SYSTEMOWE
    {106, 106, EventCategory::Disablement},  // WYŁĄCZENIE SYGNALIZATORÓW
    {107, 107, EventCategory::Other},        // separator line
    {108, 108, EventCategory::Disablement},  // WYŁĄCZENIE MONITORINGU
    {109, 109,
     EventCategory::Activation},       // WYŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay releases
    {110, 110, EventCategory::Other},  // separator line
    {111, 112, EventCategory::Operation},     // OBSŁUGA NIEOBECNA, PRZEŁ.DZIAŁANIA .. OPCJI 0
    {113, 113, EventCategory::Other},         // separator line
    {114, 114, EventCategory::FaultCleared},  // USUNIĘCIE USZK.TABLICY ALARMOWEJ (WYNIESIONEJ)
    {115, 116, EventCategory::Other},         // separator lines
    {117, 117, EventCategory::FaultCleared},  // USUNIĘCIE USZK. BEZP. B22
};

// KELVO 7300
constexpr CategoryRange kKelvo7300[] = {
    {1, 2, EventCategory::Alarm},       // ALARM 1 LINII, ALARM 2 LINII
    {3, 3, EventCategory::Other},       // separator line
    {4, 5, EventCategory::Activation},  // ZADZIAŁANIE PRZEKAŹNIKA UWOLNIENIA ŚRODKA GAŚN.P6, P7
    {6, 6, EventCategory::Other},       // separator line
    {7, 7, EventCategory::Activation},  // ZADZIAŁANIE PRZEKAŹNIKA USZCZELNIANIA - P1
    {8, 9, EventCategory::Fault},       // USZKODZENIE LINII 1, 2
    {10, 10, EventCategory::Other},     // separator line
    {11, 12, EventCategory::Operation},  // START, STOP
    {13, 13, EventCategory::Alarm},      // ALARM EWAKUACYJNY
    {14, 15,
     EventCategory::Activation},    // ZADZIAŁANIE PRZEK. P13 I WŁ.SYGNALIZ.OSTRZEG.-P11, .. P8
    {16, 17, EventCategory::Test},  // WŁĄCZENIE TESTOWANIA LINII 1, 2
    {18, 19, EventCategory::Enablement},  // WŁĄCZENIE LINII 1, 2
    {20, 20, EventCategory::Other},       // separator line
    {21, 34, EventCategory::Fault},      // USZKODZENIE LINII PRZEKAŹNIKA P6 .. PRZYCISKÓW DODATEK
    {35, 35, EventCategory::Other},      // separator line
    {36, 36, EventCategory::Operation},  // POTWIERDZENIE
    {37, 39, EventCategory::Fault},      // USZKODZENIE BATERII.., ZASILANIA SIECIOWEGO, DOZIEMIENIE
    {40, 40, EventCategory::Operation},  // WŁĄCZENIE 2 POZIOMU DOSTĘPU: the operator's access level
    {41, 41, EventCategory::Fault},      // USZKODZENIE SYSTEMOWE
    {42, 42, EventCategory::Enablement},  // ODBLOKOWANIENIE SYGNALIZATORÓW - P9
    {43, 43, EventCategory::Other},       // separator line
    {44, 44, EventCategory::Enablement},  // ODBLOKOWANIE TRANSMISJI SYGN. ALARMU
    {45, 45, EventCategory::Activation},  // ZADZIAŁANIE PRZEKAŹNIKÓW ALARMU P5 i P17
    {46, 49, EventCategory::Operation},  // KASOWANIE PAMIĘCI.., PRZEŁĄCZENIE .., PRZEŁĄCZENIE ..,
                                         // RESTART ..
    {50, 50, EventCategory::Other},      // separator line
    {51, 52, EventCategory::Operation},  // ZMIANA USTAWIEŃ.., WPIS STANDARDOWEJ KONFIGURACJI
    {53, 53, EventCategory::Fault},      // USZKODZENIE BEZPIECZNIKA BZ2
    {54, 54, EventCategory::Other},      // separator line
    {55, 55,
     EventCategory::Activation},  // UWOLNIENIE ŚRODKA GAŚNICZEGO: the extinguishant is released
    {56, 56, EventCategory::Operation},  // OTWARCIE DRZWI - BLOKOWANIE PRZYC.START,GASZENIE
    {57, 57, EventCategory::Test},       // WŁĄCZENIE TESTOWANIA PRZYCISKÓW START, STOP (ZW10)
    {58, 63, EventCategory::Other},      // separator lines
    {64, 65, EventCategory::Operation},  // KASOWANIE ALARMU LINII 1, 2
    {66, 67, EventCategory::Other},      // separator lines
    {68, 69,
     EventCategory::Activation},  // WYŁĄCZENIE PRZEKAŹNIKA UWOLNIENIA ..P6, P7: relays release
    {70, 70, EventCategory::Other},  // separator line
    {71, 71,
     EventCategory::Activation},  // WYŁĄCZENIE PRZEKAŹNIKA USZCZELNIANIA - P1: the relay releases
    {72, 73, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA LINII 1, 2
    {74, 75, EventCategory::Other},         // separator lines
    {76, 77,
     EventCategory::Operation},  // WZNOWIENIE ODLICZANIA <START>, KASOWANIE PROCEDURY GASZENIA
    {78, 79,
     EventCategory::Activation},    // WYŁĄCZENIE PRZEKAŹNIKÓW P13 I P11, .. P8: relays release
    {80, 81, EventCategory::Test},  // WYŁĄCZENIE TESTOWANIA LINII 1, 2
    {82, 83, EventCategory::Disablement},  // BLOKOWANIE LINII 1, 2
    {84, 84, EventCategory::Other},        // separator line
    {85, 98, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA LINII PRZEKAŹNIKA P6 .. DODATEK
    {99, 100, EventCategory::Other},        // separator lines
    {101, 103,
     EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA BATERII.., ZASILANIA.., DOZIEMIENIA
    {104, 104,
     EventCategory::Operation},  // WYŁĄCZENIE 2 POZIOMU DOSTĘPU: the operator's access level
    {105, 105, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA SYSTEMOWEGO
    {106, 106, EventCategory::Disablement},   // BLOKOWANIE SYGNALIZATORÓW P9
    {107, 107, EventCategory::Other},         // separator line
    {108, 108, EventCategory::Disablement},   // BLOKOWANIE TRANSMISJI SYGNAŁU ALARMU (P5,P17)
    {109, 109, EventCategory::Activation},  // KASOWANIE,ZWOLNIENIE PRZEKAŹNIKÓW ALARMU P5 i P17:
                                            // the relays of code 45 release
    {110, 110, EventCategory::Other},  // separator line
    {111, 112,
     EventCategory::Operation},  // PRZEŁĄCZENIE NA RĘCZNE STEROWANIE, PRZEŁĄCZENIE OPCJI .. - 0
    {113, 116, EventCategory::Other},         // separator lines
    {117, 117, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA BEZPIECZNIKA BZ2
    {118, 119, EventCategory::Other},         // separator lines
    {120, 120, EventCategory::Operation},     // ZAMKNIĘCIE DRZWI-ODBLOKOWANIE PRZYC.START,GASZENIE
    {121, 121, EventCategory::Test},          // WYŁĄCZENIE TESTOWANIA 'START','STOP' (ZW10)
};

// KELVO 7400
constexpr CategoryRange kKelvo7400[] = {
    {1, 1, EventCategory::Other},   // separator line
    {2, 25, EventCategory::Alarm},  // ALARM 1 STREFY .. ALARM 24 STREFY
    {26, 28,
     EventCategory::Operation},      // KASOWANIE STANU ALARMOWANIA, PRZEŁ. ZW1 .., PRZEŁ. ZW2 ..
    {29, 34, EventCategory::Fault},  // USZKODZENIE LINII SYGNALIZATORÓW 1..3, LINII KONTROLNEJ 1..3
    {35, 35, EventCategory::Other},      // separator line
    {36, 36, EventCategory::Operation},  // POTWIERDZENIE
    {37, 39, EventCategory::Fault},  // USZKODZ. BATERII AKUMULAT, USZKODZ. ZASILANIA.., DOZIEMIENIE
    {40, 40, EventCategory::Other},  // blank
    {41, 41, EventCategory::Fault},  // USZKODZENIE SYSTEMOWE
    {42, 42, EventCategory::Enablement},  // WŁĄCZENIE SYGNALIZATORÓW
    {43, 43, EventCategory::Fault},       // USZKODZENIE ŁADOWANIA
    {44, 44, EventCategory::Enablement},  // WŁĄCZENIE TRANSMISJI
    {45, 45, EventCategory::Activation},  // WŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay operates
    {46, 48,
     EventCategory::Operation},  // KASOWANIE PAMIĘCI.., TRYB PRACY Z OBSŁUGĄ OBECNĄ, PRZEŁ. ..
    {49, 49, EventCategory::Operation},     // WŁĄCZENIE CENTRALI LUB RESET: the panel starts
    {50, 50, EventCategory::Fault},         // USZKODZENIE TABLICY WYNIESIONEJ
    {51, 52, EventCategory::Operation},     // ZMIANA USTAWIEŃ.., WPIS STANDARDOWEJ KONFIGURACJI
    {53, 53, EventCategory::Fault},         // USZKODZENIE BEZPIECZNIKA URZ. ZEWN
    {54, 54, EventCategory::Other},         // separator line
    {55, 55, EventCategory::Activation},    // ZADZIAŁANIE PRZEKAŹNIKA USZK. OGÓLNEGO
    {56, 79, EventCategory::Fault},         // USZKODZENIE 1 STREFY .. 24 STREFY
    {80, 103, EventCategory::Test},         // WŁĄCZENIE TESTOWANIA STREFY 1 .. 24
    {104, 127, EventCategory::Enablement},  // WŁĄCZENIE STREFY 1 .. 24
    {128, 154, EventCategory::Other},       // separator line, blanks
    {155, 156, EventCategory::Operation},   // PRZEŁ. ZW1 - TRYB PRACY 16 STREFOWY
    {157, 162,
     EventCategory::FaultCleared},  // USUNIĘCIE USZK. LINII SYGNALIZATORÓW 1..3, USUNI¨CIE .. 1..3
    {163, 164, EventCategory::Other},  // blanks
    {165, 167,
     EventCategory::FaultCleared},  // USUNIĘCIE USZK. BATERII.., .. SIECI, USUNIĘCIE DOZIEMIENIA
    {168, 168, EventCategory::Other},  // blank
    {169, 169,
     EventCategory::FaultCleared},  // BRAK USZKODZEŃ SYSTEMOWYCH: the end of USZKODZENIE SYSTEMOWE
    {170, 170, EventCategory::Disablement},   // WYŁĄCZENIE SYGNALIZATORÓW
    {171, 171, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA ŁADOWANIA
    {172, 172, EventCategory::Disablement},   // WYŁĄCZENIE TRANSMISJI
    {173, 173,
     EventCategory::Activation},       // WYŁĄCZENIE PRZEKAŹNIKA ALARMU: the alarm relay releases
    {174, 174, EventCategory::Other},  // blank
    {175, 176,
     EventCategory::Operation},  // TRYB PRACY Z OBSŁUGĄ NIEOBECNĄ, PRZEŁ.DZIAŁANIA .. OPCJI 0
    {177, 177, EventCategory::Other},         // blank
    {178, 178, EventCategory::FaultCleared},  // USUNIĘCIE USZK.TABLICY WYNIESIONEJ
    {179, 180, EventCategory::Other},         // blanks
    {181, 181, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA BEZP.URZ.ZEWN
    {182, 182, EventCategory::Other},         // blank
    {183, 183, EventCategory::FaultCleared},  // BRAK USZKODZEŃ: every fault has ended
    {184, 207, EventCategory::FaultCleared},  // USUNIĘCIE USZKODZENIA 1 STREFY .. 24 STREFY
    {208, 231, EventCategory::Test},          // WYŁĄCZENIE TESTOWANIA STREFY 1 .. 24
    {232, 255, EventCategory::Disablement},   // WYŁĄCZENIE STREFY 1 .. 24
    {256, 256, EventCategory::Other},         // blank
};

std::span<const CategoryRange> TableOf(int modelCode) {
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
using CategoryArray = std::array<std::optional<EventCategory>, 257>;

[[noreturn]] void TableFault(int modelCode, int code, const std::string& what) {
  throw std::logic_error("category table of model code " + std::to_string(modelCode) + ", code " +
                         std::to_string(code) + ": " + what);
}

CategoryArray Expand(int modelCode) {
  CategoryArray categories{};
  for (const CategoryRange& range : TableOf(modelCode)) {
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

const CategoryArray& TableArray(int modelCode) {
  static const std::array<CategoryArray, 4> tables = {Expand(1), Expand(2), Expand(3), Expand(4)};
  TableOf(modelCode);  // rejects an unknown model code
  return tables[static_cast<std::size_t>(modelCode - 1)];
}

constexpr EnumName<EventCategory> kNames[] = {
    {EventCategory::Alarm, "alarm", "Alarmy"},
    {EventCategory::Fault, "fault", "Uszkodzenia"},
    {EventCategory::FaultCleared, "fault-cleared", "Usunięcia uszkodzeń"},
    {EventCategory::Disablement, "disablement", "Wyłączenia i blokady"},
    {EventCategory::Enablement, "enablement", "Włączenia i odblokowania"},
    {EventCategory::Test, "test", "Testy"},
    {EventCategory::Activation, "activation", "Zadziałania"},
    {EventCategory::Operation, "operation", "Obsługa"},
    {EventCategory::Other, "other", "Inne"},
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
  const CategoryArray& table = TableArray(modelCode);
  if (eventCode < 0 || eventCode >= static_cast<int>(table.size())) return std::nullopt;
  return table[static_cast<std::size_t>(eventCode)];
}

EventCategory CategoryOf(int modelCode, int eventCode) {
  const CategoryArray& table = TableArray(modelCode);
  static const std::array<int, 4> lastCodes = {
      TEventCatalogue::ForModel(1).LastCode(), TEventCatalogue::ForModel(2).LastCode(),
      TEventCatalogue::ForModel(3).LastCode(), TEventCatalogue::ForModel(4).LastCode()};
  if (eventCode < 1 || eventCode > lastCodes[static_cast<std::size_t>(modelCode - 1)]) {
    return EventCategory::Other;
  }
  return table[static_cast<std::size_t>(eventCode)].value_or(EventCategory::Other);
}

}  // namespace kelvo
