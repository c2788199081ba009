#pragma once
// The names of an enumeration's values in one table: the key that options
// and exported data use, and the label a technician reads, looked up both
// ways.

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace kelvo {

template <typename E>
struct EnumName {
  E value;
  std::string_view key;
  std::string_view label;
};

// The table's entry for `value`; throws std::out_of_range when it has none.
template <typename E>
const EnumName<E>& NameOf(std::span<const EnumName<E>> names, E value) {
  for (const EnumName<E>& name : names)
    if (name.value == value) return name;
  throw std::out_of_range("no name for this value");
}

// The value whose key is `key`; nullopt for any other text.
template <typename E>
std::optional<E> ValueOfKey(std::span<const EnumName<E>> names, std::string_view key) {
  for (const EnumName<E>& name : names)
    if (name.key == key) return name.value;
  return std::nullopt;
}

}  // namespace kelvo
