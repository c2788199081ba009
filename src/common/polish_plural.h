#pragma once
// Polish plural forms of a noun after a number: "1 zdarzenie", "2 zdarzenia",
// "5 zdarzeń", "12 zdarzeń", "22 zdarzenia".

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

// The three forms of a noun (UTF-8): after 1, after 2..4 (also 22..24, 32..34,
// ... but not 12..14), and after every other number (0, 5..21, 25..31, ...).
struct PolishNoun {
  std::string_view one;   // "zdarzenie"
  std::string_view few;   // "zdarzenia"
  std::string_view many;  // "zdarzeń"
};

inline constexpr PolishNoun kEventNoun{"zdarzenie", "zdarzenia", "zdarzeń"};
inline constexpr PolishNoun kNewEventNoun{"nowe zdarzenie", "nowe zdarzenia", "nowych zdarzeń"};
inline constexpr PolishNoun kReadingNoun{"odczyt", "odczyty", "odczytów"};
// After "z" (out of): the genitive, "z 1 zdarzenia", "z 5 zdarzeń".
inline constexpr PolishNoun kOfEventsNoun{"zdarzenia", "zdarzeń", "zdarzeń"};

// The form that follows `count`.
std::string_view PluralForm(std::uint64_t count, const PolishNoun& noun);

// The number and its noun: "22 zdarzenia".
std::string CountOf(std::uint64_t count, const PolishNoun& noun);

}  // namespace kelvo
