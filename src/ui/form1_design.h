#pragma once
// The main window's design: captions, positions and sizes of its controls,
// and the texts its handlers put on them. Captions are written here in UTF-8
// and converted to the program's Windows-1250 once, at start-up.

#include <array>
#include <string>
#include <string_view>

namespace kelvo {

struct ControlDesign {
  std::string_view name;
  int left, top, width, height;
  std::string_view caption;  // UTF-8
};

inline constexpr std::string_view kForm1Caption = "KELVO 7100/7200/7300/7400 ver1.3";
inline constexpr int kForm1Width = 765;  // outer size
inline constexpr int kForm1Height = 492;

// Labels of the main window (auto-sized where the width is 0).
inline constexpr std::array<ControlDesign, 18> kForm1Labels{{
    {"Label3", 280, 0, 244, 13, "PROGRAM  ODCZYTUJĄCY  PAMIĘĆ  ZDARZEŃ"},
    {"Label11", 352, 24, 80, 15, "KELVO 7100"},
    {"Label4", 352, 24, 80, 15, "KELVO 7200"},
    {"Label2", 352, 24, 80, 15, "KELVO 7300"},
    {"Label15", 350, 20, 80, 15, "KELVO 7400"},
    {"Label7", 264, 48, 273, 13, "NACIŚNIJ W CENTRALCE (przez czas >5s)  PRZYCISK  "},
    {"Label8", 280, 72, 107, 13, "\" POTWIERDZENIE \""},
    {"Label16", 400, 72, 69, 13, "I CZEKAJ  18s"},
    {"Label5", 296, 48, 223, 13, "POCZEKAJ DO ZAKOŃCZENIA TRANSMISJI "},
    {"Label12", 288, 72, 176, 13, "I NACIŚNIJ PRZYCISK \" WYJŚCIE \""},
    {"Label1", 18, 40, 237, 20, "ZAKŁÓCONA TRANSMISJA "},
    {"Label18", 70, 60, 116, 20, " powtorz odczyt"},
    {"Label9", 344, 376, 0, 16, "Zdarzenia zostaly zapisane w zbiorze kv7100zd.txt"},
    {"Label10", 344, 376, 0, 16, "Zdarzenia zostaly zapisane w zbiorze kv7200zd.txt"},
    {"Label6", 344, 376, 0, 16, "Zdarzenia zostaly zapisane w zbiorze: kv7300zd.txt"},
    {"Label13", 350, 380, 0, 16, "Zdarzenia zostaly zapisane w zbiorze kv7400zd.txt"},
    {"Label14", 560, 0, 0, 13, "Label14"},
    {"Label17", 200, 70, 0, 13, "Label17"},
}};

inline constexpr ControlDesign kButton1{"Button1", 8, 346, 75, 25, "WYJŚCIE"};
inline constexpr ControlDesign kProgressBar1{"ProgressBar1", 96, 376, 241, 16, ""};
inline constexpr ControlDesign kRadioGroup1{"RadioGroup1", 0, 100, 89, 121, "Typ centrali:"};
inline constexpr ControlDesign kRadioGroup2{"RadioGroup2", 0, 222, 89, 119, "Wybierz port:"};
inline constexpr ControlDesign kRichEdit1{"RichEdit1", 96, 96, 569, 265, "RichEdit1"};

// What the empty list says at start, until a model is chosen: the first step.
inline constexpr std::string_view kStartHint =
    "Wybierz typ centrali, potem port; odczytane zdarzenia pojawią się tutaj.";

inline constexpr std::array<std::string_view, 4> kModelItems{"KELVO 7100", "KELVO 7200",
                                                             "KELVO 7300", "KELVO 7400"};
inline constexpr std::array<std::string_view, 4> kPortItems{"COM1", "COM2", "COM3", "COM4"};

// Main menu "Plik" and its items, in order ("-" is a separator line).
inline constexpr std::string_view kMenuPlik = "Plik";
inline constexpr std::string_view kMenuPrinterSetup = "Ustawienia drukarki";
inline constexpr std::string_view kMenuPrint = "Drukuj";
inline constexpr std::string_view kMenuExit = "Wyjscie";

// Texts the diagnostic label receives when no model report can be read or
// when a reception ends without a good frame. They stay invisible.
inline constexpr std::string_view kNoSavedReportText = " nie do odczytu wej.";
inline constexpr std::string_view kTimeoutWithoutFrameText =
    " wszedl w timeover bez ustawionego FL";

// The red failure text while the port is closed, and the reasons a port
// fails to open: "Port COM2 (/dev/ttyS1) nie jest otwarty: brak urządzenia".
inline constexpr std::string_view kPortClosedText =
    "Port zamknięty: wybierz typ centrali, aby wznowić odczyt";
inline constexpr std::string_view kPortNotOpen = "nie jest otwarty";
inline constexpr std::string_view kReasonNoDevice = "brak urządzenia";
inline constexpr std::string_view kReasonBusy = "zajęty przez inny program";
inline constexpr std::string_view kReasonNoPermission = "brak uprawnień";
inline constexpr std::string_view kReasonNotSerial = "to nie jest port szeregowy";
inline constexpr std::string_view kReasonDeviceError = "błąd urządzenia";
inline constexpr std::string_view kReasonOther = "błąd nr ";

// Per model (index = model code - 1): the title label shown, the saved-file
// notice label.
inline constexpr std::array<std::string_view, 4> kModelTitleLabels{"Label11", "Label4", "Label2",
                                                                   "Label15"};
inline constexpr std::array<std::string_view, 4> kSavedNoticeLabels{"Label9", "Label10", "Label6",
                                                                    "Label13"};

}  // namespace kelvo
