/*
 * Picks a Polish noun's form from the count's last digits and puts it after the number.
 */
#include "common/polish_plural.h"

namespace kelvo {

std::string_view PluralForm(std::uint64_t count, const PolishNoun& noun) {
  if (count == 1) return noun.one;
  const std::uint64_t ones = count % 10;
  const std::uint64_t tens = count % 100;
  // 22 has tens 22 and takes few; 112 has tens 12 and takes many.
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return noun.few;
  return noun.many;
}

std::string CountOf(std::uint64_t count, const PolishNoun& noun) {
  std::string out = std::to_string(count);
  out += ' ';
  out += PluralForm(count, noun);
  return out;
}

}  // namespace kelvo
