/*
 * Judges raw dump bytes through DecodeDump and, for a complete frame, reduces its events to record
 * keys in their decoded order. The other functions are stateless conversions between enums or keys
 * and the names and numbers the archive stores.
 */
#include "archive/capture_decode.h"

namespace kelvo::archive {

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Complete:
      return "complete";
    case Verdict::WrongLength:
      return "wrong-length";
    case Verdict::ChecksumFailure:
      return "checksum-failure";
  }
  return "wrong-length";
}

std::optional<Verdict> VerdictFromName(std::string_view name) {
  // Looks the name up through VerdictName, so reading and writing cannot drift apart; an unknown
  // name gives nullopt.
  for (Verdict v : {Verdict::Complete, Verdict::WrongLength, Verdict::ChecksumFailure})
    if (VerdictName(v) == name) return v;
  return std::nullopt;
}

bool IsModelNumber(int number) {
  return PanelModelFromNumber(number).has_value();
}

int ModelNumber(std::optional<PanelModel> model) {
  return model ? Traits(*model).number : 0;
}

std::optional<PanelModel> ModelOfNumber(int number) {
  return PanelModelFromNumber(number);
}

std::optional<std::int64_t> EventTimeOf(RecordKey key) {
  const auto t = DecodeTime(RecordOf(key));
  if (!t) return std::nullopt;
  // Appends two decimal digits per step: 2024-03-05 07:08:09 becomes 20240305070809, beyond 32
  // bits.
  return ((((std::int64_t{t->year} * 100 + t->month) * 100 + t->day) * 100 + t->hour) * 100 +
          t->minute) *
             100 +
         t->second;
}

DecodedCapture DecodeCapture(std::span<const std::uint8_t> raw, int modelNumber) {
  const Reading reading = DecodeDump(raw, ModelOfNumber(modelNumber));
  DecodedCapture decoded;
  decoded.verdict = reading.verdict;
  if (!reading.Complete()) return decoded;
  decoded.events.reserve(reading.events.size());
  for (const Event& e : reading.events) decoded.events.push_back(KeyOf(e.record));
  return decoded;
}

}  // namespace kelvo::archive
