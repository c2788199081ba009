#pragma once
// The category of every event code of the four catalogues: what kind of event
// a text reports (an alarm, a fault, a disablement, ...). The window's filter
// and chart, the exports and the command-line filters all use these.

#include <array>
#include <optional>
#include <string_view>

#include "acquisition/panel_model.h"

namespace kelvo {

enum class EventCategory {
  Alarm,         // ALARM ...
  Fault,         // USZKODZENIE, USZKODZ., USZK., DOZIEMIENIE
  FaultCleared,  // USUNIĘCIE ..., BRAK USZKODZEŃ ...
  Disablement,   // WYŁĄCZENIE, BLOKOWANIE of zones, lines, sounders, transmission
  Enablement,    // WŁĄCZENIE, ODBLOKOWANIE of the same
  Test,          // TESTOWANIE and the test modes' start and end
  Activation,    // outputs and relays operating and releasing, extinguishant released
  Operation,     // operator and system actions: KASOWANIE, POTWIERDZENIE, START, ...
  Other,         // separator lines, blank texts, codes beyond the catalogue
};

inline constexpr std::array<EventCategory, 9> kAllEventCategories = {
    EventCategory::Alarm,       EventCategory::Fault,      EventCategory::FaultCleared,
    EventCategory::Disablement, EventCategory::Enablement, EventCategory::Test,
    EventCategory::Activation,  EventCategory::Operation,  EventCategory::Other,
};

// The category's name in options and exported data: "alarm", "fault",
// "fault-cleared", "disablement", "enablement", "test", "activation",
// "operation", "other".
std::string_view CategoryKey(EventCategory category);

// The category of a name as CategoryKey gives it; nullopt for any other text.
std::optional<EventCategory> CategoryFromKey(std::string_view key);

// The category's Polish label for the window, in UTF-8 ("Alarmy",
// "Uszkodzenia", "Usunięcia uszkodzeń", ...).
std::string_view CategoryLabel(EventCategory category);

// The category of event code `eventCode` of model code 1..4. Code 0 (an empty
// slot) and codes above the model's last code, whose texts are blank, are
// kOther. Throws std::out_of_range for any other model code.
EventCategory CategoryOf(int modelCode, int eventCode);
EventCategory CategoryOf(PanelModel model, int eventCode);

// The category table's own entry for a code: nullopt when the table gives the
// code no category (so that a test can prove it gives every code one).
std::optional<EventCategory> CategoryTableEntry(int modelCode, int eventCode);

}  // namespace kelvo
