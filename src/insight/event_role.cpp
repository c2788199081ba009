// The role table. Each line gives a code or a range of codes of one
// catalogue and what they do, with the catalogue's names beside it for
// review; a code with several effects has several lines, applied in order.
// A subject with "%" is numbered: the number rises by one per code of the
// range. Where a role is a judgement rather than the text's plain meaning, the
// line says why.

#include "insight/event_role.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <string>

#include "common/enum_names.h"
#include "report/catalogue.h"

namespace kelvo::insight {
namespace {

// What a table line stands for.
enum class LineKind { None, Effect, Group };

struct GroupEffect {
  EffectAction action;
  ConditionKind kind;
};

struct RoleLine {
  int first = 0;
  int last = 0;
  LineKind line = LineKind::None;
  EffectAction action = EffectAction::Opens;
  ConditionKind kind = ConditionKind::Fault;
  std::string_view subject;  // UTF-8; "%" stands for the code's number
  int number = 0;            // the number of the range's first code
  std::span<const GroupEffect> group;
};

constexpr RoleLine None(int first, int last) {
  return {first, last, LineKind::None, EffectAction::Opens, ConditionKind::Fault, {}, 0, {}};
}
constexpr RoleLine None(int code) {
  return None(code, code);
}
constexpr RoleLine Effect(int first, int last, EffectAction action, ConditionKind kind,
                          std::string_view subject, int number) {
  return {first, last, LineKind::Effect, action, kind, subject, number, {}};
}
// Codes first..last open (close) the condition of subjects numbered from
// `number` on.
constexpr RoleLine Opens(int first, int last, ConditionKind kind, std::string_view subject,
                         int number) {
  return Effect(first, last, EffectAction::Opens, kind, subject, number);
}
constexpr RoleLine Closes(int first, int last, ConditionKind kind, std::string_view subject,
                          int number) {
  return Effect(first, last, EffectAction::Closes, kind, subject, number);
}
constexpr RoleLine Opens(int code, ConditionKind kind, std::string_view subject) {
  return Effect(code, code, EffectAction::Opens, kind, subject, 0);
}
constexpr RoleLine Closes(int code, ConditionKind kind, std::string_view subject) {
  return Effect(code, code, EffectAction::Closes, kind, subject, 0);
}
constexpr RoleLine OpensUntilReset(int code, ConditionKind kind, std::string_view subject) {
  return Effect(code, code, EffectAction::OpensUntilReset, kind, subject, 0);
}
constexpr RoleLine ClosesEvery(int code, ConditionKind kind) {
  return Effect(code, code, EffectAction::ClosesEvery, kind, {}, 0);
}
constexpr RoleLine Resets(int code) {
  return Effect(code, code, EffectAction::Resets, ConditionKind::Alarm, {}, 0);
}
constexpr RoleLine Group(int code, std::span<const GroupEffect> group) {
  return {code, code, LineKind::Group, EffectAction::Opens, ConditionKind::Fault, {}, 0, group};
}

// The panel starting or its controller restarting: alarms and outputs end, so
// does what stays open until a reset; whether a fault, a test or a mode
// outlives a restart is not known (a fault still there is reported again), so
// they stay open but uncertain. Disablements are the panel's settings and
// outlive it.
constexpr GroupEffect kRestart[] = {
    {EffectAction::ClosesEvery, ConditionKind::Alarm},
    {EffectAction::ClosesEvery, ConditionKind::Activation},
    {EffectAction::Resets, ConditionKind::Alarm},
    {EffectAction::MakesUncertain, ConditionKind::Fault},
    {EffectAction::MakesUncertain, ConditionKind::Test},
    {EffectAction::MakesUncertain, ConditionKind::Mode},
};

// The standard configuration written over the panel's own: whether it keeps
// the disablements, tests and modes is not known.
constexpr GroupEffect kStandardConfiguration[] = {
    {EffectAction::MakesUncertain, ConditionKind::Disablement},
    {EffectAction::MakesUncertain, ConditionKind::Test},
    {EffectAction::MakesUncertain, ConditionKind::Mode},
};

// KELVO 7100
constexpr RoleLine kKelvo7100[] = {
    Opens(1, 2, ConditionKind::Alarm, "strefa %", 1),     // ALARM 1 strefy, ALARM 2 strefy
    Opens(3, 4, ConditionKind::Fault, "strefa %", 1),     // USZKODZENIE 1 strefy, 2 strefy
    Closes(5, ConditionKind::Mode, "obsługa nieobecna"),  // OBSŁUGA OBECNA
    Opens(6, 7, ConditionKind::Disablement, "strefa %",
          1),    // WYŁĄCZENIE strefy 1, "WŁĄCZENIE strefy 2": the
                 // text repeats code 39's, the code is zone 2's
                 // disablement (as its category says)
    None(8, 9),  // POTWIERDZENIE, KASOWANIE PAMIĘCI ZDARZEŃ
    Opens(10, ConditionKind::Fault, "akumulatory"),             // USZKODZENIE BATERII AKUMULATORÓW
    Opens(11, ConditionKind::Fault, "zasilanie sieciowe"),      // USZKODZENIE SIECI
    Opens(12, ConditionKind::Fault, "doziemienie"),             // DOZIEMIENIE
    Opens(13, 14, ConditionKind::Test, "strefa %", 1),          // TESTOWANIE strefy 1, 2
    Opens(15, ConditionKind::Fault, "linia kontrolna"),         // USZKODZENIE LINII KONTROLNEJ
    Opens(16, ConditionKind::Fault, "linia sygnalizatorów"),    // USZKODZENIE LINII SYGNALIZATORÓW
    Opens(17, ConditionKind::Fault, "system"),                  // USZKODZENIE SYSTEMOWE
    Closes(18, ConditionKind::Disablement, "sygnalizatory"),    // WŁĄCZENIE SYGNALIZATORÓW
    Closes(19, ConditionKind::Disablement, "monitoring"),       // WŁĄCZENIE MONITORINGU
    Opens(20, ConditionKind::Activation, "przekaźnik alarmu"),  // WŁĄCZENIE PRZEKAŹNIKA ALARMU
    None(21, 32),                                               // separator lines
    Closes(33, 34, ConditionKind::Alarm, "strefa %", 1),  // KASOWANIE ALARMU 1 strefy, 2 strefy
    Closes(35, 36, ConditionKind::Fault, "strefa %",
           1),  // USUNIĘCIE USZKODZENIA 1 strefy, 2 strefy
    Opens(37, ConditionKind::Mode, "obsługa nieobecna"),        // OBSŁUGA NIEOBECNA
    Closes(38, 39, ConditionKind::Disablement, "strefa %", 1),  // WŁĄCZENIE strefy 1, 2
    None(40, 41),                                               // separator lines
    Closes(42, ConditionKind::Fault, "akumulatory"),  // USUNIĘCIE USZK. BATERII AKUMULATORÓW
    Closes(43, ConditionKind::Fault, "zasilanie sieciowe"),  // USUNIĘCIE USZKODZENIA SIECI
    Closes(44, ConditionKind::Fault, "doziemienie"),         // USUNIĘCIE DOZIEMIENIA
    Closes(45, 46, ConditionKind::Test, "strefa %", 1),      // WYŁĄCZENIE TESTOWANIA strefy 1, 2
    Closes(47, ConditionKind::Fault, "linia kontrolna"),     // USUNIĘCIE USZK. LINII KONTROLNEJ
    Closes(48, ConditionKind::Fault,
           "linia sygnalizatorów"),  // USUNIĘCIE USZK. LINII SYGNALIZATORÓW
    Closes(49, ConditionKind::Fault,
           "system"),  // BRAK USZKODZEŃ SYSTEMOWYCH: the system fault only
    Opens(50, ConditionKind::Disablement, "sygnalizatory"),      // WYŁĄCZENIE SYGNALIZATORÓW
    Opens(51, ConditionKind::Disablement, "monitoring"),         // WYŁĄCZENIE MONITORINGU
    Closes(52, ConditionKind::Activation, "przekaźnik alarmu"),  // WYŁĄCZENIE PRZEKAŹNIKA ALARMU
};

// KELVO 7200
constexpr RoleLine kKelvo7200[] = {
    Opens(1, 7, ConditionKind::Alarm, "strefa %", 2),           // ALARM 2 STREFY .. ALARM 8 STREFY
    Opens(8, 15, ConditionKind::Fault, "strefa %", 1),          // USZKODZENIE 1 STREFY .. 8 STREFY
    Opens(16, 23, ConditionKind::Test, "strefa %", 1),          // TESTOWANIE STREFY 1 .. 8
    Closes(24, 31, ConditionKind::Disablement, "strefa %", 1),  // WŁĄCZENIE STREFY 1 .. 8
    Opens(32, 35, ConditionKind::Fault, "linia kontrolna %",
          1),                                                 // USZKODZENIE LINII KONTROLNEJ 1 .. 4
    None(36),                                                 // POTWIERDZENIE
    Opens(37, ConditionKind::Fault, "akumulatory"),           // USZKODZENIE BATERII AKUMULATORÓW
    Opens(38, ConditionKind::Fault, "zasilanie sieciowe"),    // USZKODZENIE SIECI
    Opens(39, ConditionKind::Fault, "doziemienie"),           // DOZIEMIENIE
    Opens(40, ConditionKind::Fault, "linia sygnalizatorów"),  // USZKODZENIE LINII SYGNALIZATORÓW
    Opens(41, ConditionKind::Fault, "system"),                // USZKODZENIE SYSTEMOWE
    Closes(42, ConditionKind::Disablement, "sygnalizatory"),  // WŁĄCZENIE SYGNALIZATORÓW
    Opens(43, ConditionKind::Alarm, "strefa 1"),              // ALARM 1 STREFY
    Closes(44, ConditionKind::Disablement, "monitoring"),     // WŁĄCZENIE MONITORINGU
    Opens(45, ConditionKind::Activation, "przekaźnik alarmu"),  // WŁĄCZENIE PRZEKAŹNIKA ALARMU
    None(46),                                                   // KASOWANIE PAMIĘCI ZDARZEŃ
    Closes(47, ConditionKind::Mode, "obsługa nieobecna"),       // OBSŁUGA OBECNA
    None(48),  // PRZEŁ.DZIAŁANIA LINII SYGNALIZ.WG OPCJI 1: a setting of how the line works
    Group(49, kRestart),  // WŁĄCZENIE CENTRALI LUB RESET
    Opens(50, ConditionKind::Fault,
          "tablica wyniesiona"),        // USZKODZENIE TABLICY ALARMOWEJ (WYNIESIONEJ)
    None(51),                           // ZMIANA USTAWIEŃ KONFIGURACYJNYCH
    Group(52, kStandardConfiguration),  // WPIS STANDARDOWEJ KONFIGURACJI
    Opens(53, ConditionKind::Fault, "bezpiecznik B22"),   // USZKODZENIE BEZPIECZNIKA B22
    None(54, 63),                                         // separator lines
    Closes(64, 71, ConditionKind::Alarm, "strefa %", 1),  // KASOWANIE ALARMU 1 STREFY .. 8 STREFY
    Closes(72, 79, ConditionKind::Fault, "strefa %",
           1),  // USUNIĘCIE USZKODZENIA 1 STREFY .. 8 STREFY
    Closes(80, 87, ConditionKind::Test, "strefa %", 1),  // WYŁĄCZENIE TESTOWANIA STREFY 1 .. 8
    Opens(88, 95, ConditionKind::Disablement, "strefa %", 1),  // WYŁĄCZENIE STREFY 1 .. 8
    Closes(96, 99, ConditionKind::Fault, "linia kontrolna %",
           1),                                         // USUNIĘCIE USZK. LINII KONTROLNEJ 1 .. 4
    None(100),                                         // separator line
    Closes(101, ConditionKind::Fault, "akumulatory"),  // USUNIĘCIE USZK. BATERII AKUMULATORÓW
    Closes(102, ConditionKind::Fault, "zasilanie sieciowe"),  // USUNIĘCIE USZKODZENIA SIECI
    Closes(103, ConditionKind::Fault, "doziemienie"),         // USUNIĘCIE DOZIEMIENIA
    Closes(104, ConditionKind::Fault,
           "linia sygnalizatorów"),  // USUNIĘCIE USZK. LINII SYGNALIZATORÓW
    Closes(105, ConditionKind::Fault,
           "system"),  // BRAK USZKODZEŃ SYSTEMOWYCH: the system fault only
    Opens(106, ConditionKind::Disablement, "sygnalizatory"),      // WYŁĄCZENIE SYGNALIZATORÓW
    None(107),                                                    // separator line
    Opens(108, ConditionKind::Disablement, "monitoring"),         // WYŁĄCZENIE MONITORINGU
    Closes(109, ConditionKind::Activation, "przekaźnik alarmu"),  // WYŁĄCZENIE PRZEKAŹNIKA ALARMU
    None(110),                                                    // separator line
    Opens(111, ConditionKind::Mode, "obsługa nieobecna"),         // OBSŁUGA NIEOBECNA
    None(112),  // PRZEŁ.DZIAŁANIA LINII SYGNALIZ.WG OPCJI 0: a setting of how the line works
    None(113),  // separator line
    Closes(114, ConditionKind::Fault,
           "tablica wyniesiona"),  // USUNIĘCIE USZK.TABLICY ALARMOWEJ (WYNIESIONEJ)
    None(115, 116),                // separator lines
    Closes(117, ConditionKind::Fault, "bezpiecznik B22"),  // USUNIĘCIE USZK. BEZP. B22
};

// KELVO 7300, the extinguishing control panel
constexpr RoleLine kKelvo7300[] = {
    Opens(1, 2, ConditionKind::Alarm, "linia %", 1),  // ALARM 1 LINII, ALARM 2 LINII
    None(3),                                          // separator line
    Opens(4, ConditionKind::Activation,
          "przekaźnik P6"),  // ZADZIAŁANIE PRZEKAŹNIKA UWOLNIENIA ŚRODKA GAŚN.P6
    Opens(5, ConditionKind::Activation,
          "przekaźnik P7"),  // ZADZIAŁANIE PRZEKAŹNIKA UWOLNIENIA ŚRODKA GAŚN.P7
    None(6),                 // separator line
    Opens(7, ConditionKind::Activation,
          "przekaźnik P1"),  // ZADZIAŁANIE PRZEKAŹNIKA USZCZELNIANIA - P1
    Opens(8, 9, ConditionKind::Fault, "linia %", 1),  // USZKODZENIE LINII 1, 2
    None(10),                                         // separator line
    None(11, 12),  // START, STOP: the operator's buttons of the extinguishing procedure
    OpensUntilReset(13, ConditionKind::Alarm,
                    "alarm ewakuacyjny"),  // ALARM EWAKUACYJNY: no event of its own
                                           // ends it; the procedure's reset does
    Opens(14, ConditionKind::Activation,
          "przekaźniki P13 i P11"),  // ZADZIAŁANIE PRZEK. P13 I WŁ.SYGNALIZ..-P11
    Opens(15, ConditionKind::Activation, "przekaźnik P8"),  // ZADZIAŁANIE PRZEKAŹNIKA P8 - DODATEK
    Opens(16, 17, ConditionKind::Test, "linia %", 1),       // WŁĄCZENIE TESTOWANIA LINII 1, 2
    Closes(18, 19, ConditionKind::Disablement, "linia %", 1),  // WŁĄCZENIE LINII 1, 2
    None(20),                                                  // separator line
    Opens(21, 26, ConditionKind::Fault, "linia przekaźnika P%",
          6),  // USZKODZENIE LINII PRZEKAŹNIKA P6 .. P11
    Opens(27, ConditionKind::Fault,
          "linia przycisków START"),  // USZKODZENIE LINII PRZYCISKÓW START
    Opens(28, ConditionKind::Fault, "linia przycisków STOP"),  // USZKODZENIE LINII PRZYCISKÓW STOP
    Opens(29, ConditionKind::Fault,
          "linia kontrolna Z1-2"),  // USZKODZENIE LINII KONTROLNEJ (Z.1-2)
    Opens(30, ConditionKind::Fault,
          "linia blokady automatyki Z3-4"),  // .. LINII BLOK.STER.AUTOMAT (Z.3-4)
    Opens(31, ConditionKind::Fault,
          "wejście alarmu zewnętrznego Z5-6"),  // .. WEJŚCIA ALARMU ZEWN. (Z.5-6)
    Opens(32, ConditionKind::Fault,
          "linia kontroli uwolnienia Z7-8"),  // USZK.LINII KONTR.UWOLNIENIA(Z.7-8)/..
    Opens(33, ConditionKind::Fault,
          "linia kontroli ciśnienia Z9-10"),  // .. LINII KONTR.CIŚNIENIA, MASY (Z.9-10)
    Opens(34, ConditionKind::Fault,
          "linia przycisków DODATEK Z11-12"),               // .. PRZYCISKÓW DODATEK (Z.11-12)
    None(35),                                               // separator line
    None(36),                                               // POTWIERDZENIE
    Opens(37, ConditionKind::Fault, "akumulatory"),         // USZKODZENIE BATERII AKUMULATORÓW
    Opens(38, ConditionKind::Fault, "zasilanie sieciowe"),  // USZKODZENIE ZASILANIA SIECIOWEGO
    Opens(39, ConditionKind::Fault, "doziemienie"),         // DOZIEMIENIE
    Opens(40, ConditionKind::Mode, "2 poziom dostępu"),     // WŁĄCZENIE 2 POZIOMU DOSTĘPU
    Opens(41, ConditionKind::Fault, "system"),              // USZKODZENIE SYSTEMOWE
    Closes(42, ConditionKind::Disablement,
           "sygnalizatory P9"),  // ODBLOKOWANIENIE SYGNALIZATORÓW - P9
    None(43),                    // separator line
    Closes(44, ConditionKind::Disablement,
           "transmisja alarmu"),  // ODBLOKOWANIE TRANSMISJI SYGN. ALARMU
    Opens(45, ConditionKind::Activation,
          "przekaźniki alarmu P5 i P17"),  // ZADZIAŁANIE PRZEKAŹNIKÓW ALARMU P5..
    None(46),                              // KASOWANIE PAMIĘCI ZDARZEŃ
    Closes(47, ConditionKind::Mode,
           "sterowanie ręczne"),        // PRZEŁĄCZENIE NA STEROWANIE AUTOMATYCZE/RĘCZNE:
                                        // taken as the way back to automatic control, the
                                        // counterpart of code 111
    None(48),                           // PRZEŁĄCZENIE OPCJI ALARMU ZEWNĘTRZNEGO - 1: a setting
    Group(49, kRestart),                // RESTART STEROWNIKA CENTRALI
    None(50),                           // separator line
    None(51),                           // ZMIANA USTAWIEŃ KONFIGURACYJNYCH
    Group(52, kStandardConfiguration),  // WPIS STANDARDOWEJ KONFIGURACJI
    Opens(53, ConditionKind::Fault, "bezpiecznik BZ2"),  // USZKODZENIE BEZPIECZNIKA BZ2
    None(54),                                            // separator line
    OpensUntilReset(55, ConditionKind::Activation,
                    "uwolnienie środka gaśniczego"),  // UWOLNIENIE ŚRODKA
                                                      // GAŚNICZEGO: released
                                                      // until the reset
    Opens(56, ConditionKind::Mode,
          "drzwi otwarte, START zablokowany"),  // OTWARCIE DRZWI - BLOKOWANIE ..START
    Opens(57, ConditionKind::Test,
          "przyciski START, STOP"),  // WŁĄCZENIE TESTOWANIA PRZYCISKÓW START, STOP
    None(58, 63),                    // separator lines
    Closes(64, 65, ConditionKind::Alarm, "linia %", 1),  // KASOWANIE ALARMU LINII 1, 2
    None(66, 67),                                        // separator lines
    Closes(68, ConditionKind::Activation,
           "przekaźnik P6"),  // WYŁĄCZENIE PRZEKAŹNIKA UWOLNIENIA ŚRODKA GAŚN.P6
    Closes(69, ConditionKind::Activation,
           "przekaźnik P7"),  // WYŁĄCZENIE PRZEKAŹNIKA UWOLNIENIA ŚRODKA GAŚN.P7
    None(70),                 // separator line
    Closes(71, ConditionKind::Activation,
           "przekaźnik P1"),  // WYŁĄCZENIE PRZEKAŹNIKA USZCZELNIANIA - P1
    Closes(72, 73, ConditionKind::Fault, "linia %", 1),  // USUNIĘCIE USZKODZENIA LINII 1, 2
    None(74, 75),                                        // separator lines
    None(76),    // WZNOWIENIE ODLICZANIA <START>: the countdown goes on after STOP
    Resets(77),  // KASOWANIE PROCEDURY GASZENIA
    Closes(78, ConditionKind::Activation,
           "przekaźniki P13 i P11"),  // WYŁĄCZENIE PRZEKAŹNIKÓW P13 I P11
    Closes(79, ConditionKind::Activation, "przekaźnik P8"),  // WYŁĄCZENIE PRZEKAŹNIKA P8 - DODATEK
    Closes(80, 81, ConditionKind::Test, "linia %", 1),       // WYŁĄCZENIE TESTOWANIA LINII 1, 2
    Opens(82, 83, ConditionKind::Disablement, "linia %", 1),  // BLOKOWANIE LINII 1, 2
    None(84),                                                 // separator line
    Closes(85, 90, ConditionKind::Fault, "linia przekaźnika P%",
           6),  // USUNIĘCIE USZK. LINII PRZEKAŹNIKA P6..P11
    Closes(91, ConditionKind::Fault,
           "linia przycisków START"),  // USUNIĘCIE USZKODZENIA LINII PRZYCISKÓW START
    Closes(92, ConditionKind::Fault,
           "linia przycisków STOP"),  // USUNIĘCIE USZKODZENIA LINII PRZYCISKÓW STOP
    Closes(93, ConditionKind::Fault,
           "linia kontrolna Z1-2"),  // USUNIĘCIE USZK. LINII KONTROLNEJ (Z.1-2)
    Closes(94, ConditionKind::Fault,
           "linia blokady automatyki Z3-4"),  // .. BLOK.STER.AUTOMAT. (Z.3-4)
    Closes(95, ConditionKind::Fault,
           "wejście alarmu zewnętrznego Z5-6"),  // .. WEJ. ALARMU ZEWN. (Z.5-6)
    Closes(96, ConditionKind::Fault,
           "linia kontroli uwolnienia Z7-8"),  // .. KONTROLI UWOLNIENIA (Z.7-8)
    Closes(97, ConditionKind::Fault,
           "linia kontroli ciśnienia Z9-10"),  // .. KONTR.CIŚN.LUB MASY (Z.9-10)
    Closes(98, ConditionKind::Fault,
           "linia przycisków DODATEK Z11-12"),                // .. PRZYCISKÓW DODATEK (Z.11-12)
    None(99, 100),                                            // separator lines
    Closes(101, ConditionKind::Fault, "akumulatory"),         // USUNIĘCIE USZKODZENIA BATERII ..
    Closes(102, ConditionKind::Fault, "zasilanie sieciowe"),  // USUNIĘCIE USZKODZENIA ZASILANIA ..
    Closes(103, ConditionKind::Fault, "doziemienie"),         // USUNIĘCIE DOZIEMIENIA
    Closes(104, ConditionKind::Mode, "2 poziom dostępu"),     // WYŁĄCZENIE 2 POZIOMU DOSTĘPU
    Closes(105, ConditionKind::Fault, "system"),              // USUNIĘCIE USZKODZENIA SYSTEMOWEGO
    Opens(106, ConditionKind::Disablement, "sygnalizatory P9"),  // BLOKOWANIE SYGNALIZATORÓW P9
    None(107),                                                   // separator line
    Opens(108, ConditionKind::Disablement,
          "transmisja alarmu"),  // BLOKOWANIE TRANSMISJI SYGNAŁU ALARMU
    Closes(109, ConditionKind::Activation,
           "przekaźniki alarmu P5 i P17"),                 // KASOWANIE,ZWOLNIENIE PRZEK.. P5..
    None(110),                                             // separator line
    Opens(111, ConditionKind::Mode, "sterowanie ręczne"),  // PRZEŁĄCZENIE NA RĘCZNE STEROWANIE
    None(112),       // PRZEŁĄCZENIE OPCJI ALARMU ZEWNĘTRZNEGO - 0
    None(113, 116),  // separator lines
    Closes(117, ConditionKind::Fault, "bezpiecznik BZ2"),  // USUNIĘCIE USZKODZENIA BEZPIECZNIKA BZ2
    None(118, 119),                                        // separator lines
    Closes(120, ConditionKind::Mode,
           "drzwi otwarte, START zablokowany"),  // ZAMKNIĘCIE DRZWI-ODBLOKOWANIE ..
    Closes(121, ConditionKind::Test,
           "przyciski START, STOP"),  // WYŁĄCZENIE TESTOWANIA 'START','STOP' (ZW10)
};

// KELVO 7400
constexpr RoleLine kKelvo7400[] = {
    None(1),                                            // separator line
    Opens(2, 25, ConditionKind::Alarm, "strefa %", 1),  // ALARM 1 STREFY .. ALARM 24 STREFY
    ClosesEvery(26, ConditionKind::Alarm),              // KASOWANIE STANU ALARMOWANIA
    None(27, 28),  // PRZEŁ. ZW1 - TRYB PRACY 16 STREFOWY, PRZEŁ. ZW2 ..: jumper settings
    Opens(29, 31, ConditionKind::Fault, "linia sygnalizatorów %",
          1),  // USZKODZENIE LINII SYGNALIZATORÓW 1..3
    Opens(32, 34, ConditionKind::Fault, "linia kontrolna %",
          1),                                                   // USZKODZENIE LINII KONTROLNEJ 1..3
    None(35, 36),                                               // separator line, POTWIERDZENIE
    Opens(37, ConditionKind::Fault, "akumulatory"),             // USZKODZ. BATERII AKUMULAT
    Opens(38, ConditionKind::Fault, "zasilanie sieciowe"),      // USZKODZ. ZASILANIA SIECIOWEGO
    Opens(39, ConditionKind::Fault, "doziemienie"),             // DOZIEMIENIE
    None(40),                                                   // blank
    Opens(41, ConditionKind::Fault, "system"),                  // USZKODZENIE SYSTEMOWE
    Closes(42, ConditionKind::Disablement, "sygnalizatory"),    // WŁĄCZENIE SYGNALIZATORÓW
    Opens(43, ConditionKind::Fault, "ładowanie akumulatorów"),  // USZKODZENIE ŁADOWANIA
    Closes(44, ConditionKind::Disablement, "transmisja alarmu"),  // WŁĄCZENIE TRANSMISJI
    Opens(45, ConditionKind::Activation, "przekaźnik alarmu"),    // WŁĄCZENIE PRZEKAŹNIKA ALARMU
    None(46),                                                     // KASOWANIE PAMIĘCI ZDARZEŃ
    Closes(47, ConditionKind::Mode, "obsługa nieobecna"),         // TRYB PRACY Z OBSŁUGĄ OBECNĄ
    None(48),             // PRZEŁ. DZIAŁANIA LINII SYGNALIZ.WG OPCJI 1: a setting
    Group(49, kRestart),  // WŁĄCZENIE CENTRALI LUB RESET
    Opens(50, ConditionKind::Fault, "tablica wyniesiona"),  // USZKODZENIE TABLICY WYNIESIONEJ
    None(51),                                               // ZMIANA USTAWIEŃ KONFIGURACYJNYCH
    Group(52, kStandardConfiguration),                      // WPIS STANDARDOWEJ KONFIGURACJI
    Opens(53, ConditionKind::Fault,
          "bezpiecznik urządzeń zewn."),  // USZKODZENIE BEZPIECZNIKA URZ. ZEWN
    None(54),                             // separator line
    Opens(55, ConditionKind::Activation,
          "przekaźnik uszkodzenia"),  // ZADZIAŁANIE PRZEKAŹNIKA USZK. OGÓLNEGO:
                                      // released when no fault is left (183)
    Opens(56, 79, ConditionKind::Fault, "strefa %", 1),  // USZKODZENIE 1 STREFY .. 24 STREFY
    Opens(80, 103, ConditionKind::Test, "strefa %", 1),  // WŁĄCZENIE TESTOWANIA STREFY 1 .. 24
    Closes(104, 127, ConditionKind::Disablement, "strefa %", 1),  // WŁĄCZENIE STREFY 1 .. 24
    None(128, 156),  // separator line, blanks, PRZEŁ. ZW1 - TRYB PRACY 16 STREFOWY (twice)
    Closes(157, 159, ConditionKind::Fault, "linia sygnalizatorów %",
           1),  // USUNIĘCIE USZK. LINII SYGN.. 1..3
    Closes(160, 162, ConditionKind::Fault, "linia kontrolna %",
           1),                                         // USUNI¨CIE USZK. LINII KONTR.. 1..3
    None(163, 164),                                    // blanks
    Closes(165, ConditionKind::Fault, "akumulatory"),  // USUNIĘCIE USZK. BATERII AKUMULATORŕW
    Closes(166, ConditionKind::Fault, "zasilanie sieciowe"),  // USUNIĘCIE USZKODZENIA SIECI
    Closes(167, ConditionKind::Fault, "doziemienie"),         // USUNIĘCIE DOZIEMIENIA
    None(168),                                                // blank
    Closes(169, ConditionKind::Fault,
           "system"),  // BRAK USZKODZEŃ SYSTEMOWYCH: the system fault only
    Opens(170, ConditionKind::Disablement, "sygnalizatory"),      // WYŁĄCZENIE SYGNALIZATORÓW
    Closes(171, ConditionKind::Fault, "ładowanie akumulatorów"),  // USUNIĘCIE USZKODZENIA ŁADOWANIA
    Opens(172, ConditionKind::Disablement, "transmisja alarmu"),  // WYŁĄCZENIE TRANSMISJI
    Closes(173, ConditionKind::Activation, "przekaźnik alarmu"),  // WYŁĄCZENIE PRZEKAŹNIKA ALARMU
    None(174),                                                    // blank
    Opens(175, ConditionKind::Mode, "obsługa nieobecna"),  // TRYB PRACY Z OBSŁUGĄ NIEOBECNĄ
    None(176),  // PRZEŁ.DZIAŁANIA LINII SYGNALIZ.WG OPCJI 0: a setting
    None(177),  // blank
    Closes(178, ConditionKind::Fault, "tablica wyniesiona"),  // USUNIĘCIE USZK.TABLICY WYNIESIONEJ
    None(179, 180),                                           // blanks
    Closes(181, ConditionKind::Fault,
           "bezpiecznik urządzeń zewn."),    // USUNIĘCIE USZKODZENIA BEZP.URZ.ZEWN
    None(182),                               // blank
    ClosesEvery(183, ConditionKind::Fault),  // BRAK USZKODZEŃ: every fault has ended,
    Closes(183, ConditionKind::Activation,
           "przekaźnik uszkodzenia"),  // and with them the fault relay
    Closes(184, 207, ConditionKind::Fault, "strefa %",
           1),  // USUNIĘCIE USZKODZENIA 1 STREFY .. 24 STREFY
    Closes(208, 231, ConditionKind::Test, "strefa %", 1),  // WYŁĄCZENIE TESTOWANIA STREFY 1 .. 24
    Opens(232, 255, ConditionKind::Disablement, "strefa %", 1),  // WYŁĄCZENIE STREFY 1 .. 24
    None(256),                                                   // blank
};

std::span<const RoleLine> LinesOf(int modelCode) {
  static constexpr std::array<std::span<const RoleLine>, 4> kTables = {kKelvo7100, kKelvo7200,
                                                                       kKelvo7300, kKelvo7400};
  if (modelCode < 1 || modelCode > 4)
    throw std::out_of_range("no role table for model code " + std::to_string(modelCode));
  return kTables[static_cast<std::size_t>(modelCode - 1)];
}

// The subject of code `code` of a line: "%" replaced by its number.
std::string SubjectOf(const RoleLine& line, int code) {
  std::string name(line.subject);
  if (const std::size_t mark = name.find('%'); mark != std::string::npos)
    name.replace(mark, 1, std::to_string(line.number + code - line.first));
  return name;
}

// Every code's effects (index = event code) and whether the table names the
// code, per model; the subjects' names.
struct RoleTables {
  std::vector<std::string> subjects;
  std::array<std::array<std::vector<EventEffect>, 257>, 4> effects;
  std::array<std::array<bool, 257>, 4> covered{};
  std::array<std::vector<SubjectId>, 4> testable;
};

const RoleTables& Roles() {
  static const RoleTables roles = [] {
    RoleTables r;
    std::map<std::string, SubjectId> ids;
    auto idOf = [&](const std::string& name) {
      const auto [it, added] = ids.emplace(name, static_cast<SubjectId>(r.subjects.size()));
      if (added) r.subjects.push_back(name);
      return it->second;
    };
    for (int model = 1; model <= 4; ++model) {
      const auto m = static_cast<std::size_t>(model - 1);
      for (const RoleLine& line : LinesOf(model)) {
        if (line.first < 1 || line.last > 256 || line.last < line.first)
          throw std::logic_error("role table: a line of codes " + std::to_string(line.first) +
                                 ".." + std::to_string(line.last));
        for (int code = line.first; code <= line.last; ++code) {
          const auto c = static_cast<std::size_t>(code);
          r.covered[m][c] = true;
          std::vector<EventEffect>& effects = r.effects[m][c];
          if (line.line == LineKind::Group) {
            for (const GroupEffect& g : line.group) effects.push_back({g.action, g.kind, 0});
          } else if (line.line == LineKind::Effect) {
            const bool named = line.action == EffectAction::Opens ||
                               line.action == EffectAction::OpensUntilReset ||
                               line.action == EffectAction::Closes;
            const SubjectId subject = named ? idOf(SubjectOf(line, code)) : 0;
            effects.push_back({line.action, line.kind, subject});
            if (line.action == EffectAction::Opens && line.kind == ConditionKind::Test) {
              auto& testable = r.testable[m];
              if (std::find(testable.begin(), testable.end(), subject) == testable.end())
                testable.push_back(subject);
            }
          }
        }
      }
    }
    return r;
  }();
  return roles;
}

constexpr EnumName<ConditionKind> kKindNames[] = {
    {ConditionKind::Fault, "fault", "uszkodzenie"},
    {ConditionKind::Disablement, "disablement", "wyłączenie"},
    {ConditionKind::Test, "test", "test"},
    {ConditionKind::Alarm, "alarm", "alarm"},
    {ConditionKind::Mode, "mode", "tryb"},
    {ConditionKind::Activation, "activation", "zadziałanie"},
};

}  // namespace

std::string_view KindKey(ConditionKind kind) {
  return NameOf<ConditionKind>(kKindNames, kind).key;
}

std::string_view KindLabel(ConditionKind kind) {
  return NameOf<ConditionKind>(kKindNames, kind).label;
}

std::optional<ConditionKind> KindFromKey(std::string_view key) {
  return ValueOfKey<ConditionKind>(kKindNames, key);
}

const std::string& SubjectName(SubjectId subject) {
  return Roles().subjects.at(subject);
}

std::size_t SubjectCount() {
  return Roles().subjects.size();
}

std::span<const EventEffect> RoleOf(int modelCode, int eventCode) {
  LinesOf(modelCode);  // throws for an unknown model
  static const std::array<int, 4> lastCodes = {
      TEventCatalogue::ForModel(1).LastCode(), TEventCatalogue::ForModel(2).LastCode(),
      TEventCatalogue::ForModel(3).LastCode(), TEventCatalogue::ForModel(4).LastCode()};
  const auto m = static_cast<std::size_t>(modelCode - 1);
  if (eventCode < 1 || eventCode > lastCodes[m]) return {};
  return Roles().effects[m][static_cast<std::size_t>(eventCode)];
}

bool RoleTableCovers(int modelCode, int eventCode) {
  LinesOf(modelCode);
  if (eventCode < 0 || eventCode > 256) return false;
  return Roles()
      .covered[static_cast<std::size_t>(modelCode - 1)][static_cast<std::size_t>(eventCode)];
}

const std::vector<SubjectId>& TestableSubjects(int modelCode) {
  LinesOf(modelCode);
  return Roles().testable[static_cast<std::size_t>(modelCode - 1)];
}

std::string DescribeRole(std::span<const EventEffect> effects) {
  if (effects.empty()) return "none";
  std::string text;
  for (const EventEffect& e : effects) {
    if (!text.empty()) text += "; ";
    const std::string kind(KindKey(e.kind));
    switch (e.action) {
      case EffectAction::Opens:
        text += "opens " + kind + " \"" + SubjectName(e.subject) + "\"";
        break;
      case EffectAction::OpensUntilReset:
        text += "opens " + kind + " \"" + SubjectName(e.subject) + "\" until reset";
        break;
      case EffectAction::Closes:
        text += "closes " + kind + " \"" + SubjectName(e.subject) + "\"";
        break;
      case EffectAction::ClosesEvery:
        text += "closes every " + kind;
        break;
      case EffectAction::Resets:
        text += "reset";
        break;
      case EffectAction::MakesUncertain:
        text += "leaves every " + kind + " uncertain";
        break;
    }
  }
  return text;
}

}  // namespace kelvo::insight
