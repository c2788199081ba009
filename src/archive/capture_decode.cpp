#include "archive/capture_decode.h"

#include <chrono>
#include <memory>

#include "acquisition/frame_check.h"
#include "report/listing.h"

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
  for (Verdict v : {Verdict::Complete, Verdict::WrongLength, Verdict::ChecksumFailure})
    if (VerdictName(v) == name) return v;
  return std::nullopt;
}

bool IsModelNumber(int number) {
  return number == 7100 || number == 7200 || number == 7300 || number == 7400;
}

std::optional<std::int64_t> EventTimeOf(RecordKey key) {
  const TEventRecord r = RecordOf(key);
  int v[6];  // second, minute, hour, day, month, year
  for (int i = 0; i < 6; ++i) {
    const int hi = r[kSecondByte + i] >> 4, lo = r[kSecondByte + i] & 0x0F;
    if (hi > 9 || lo > 9) return std::nullopt;
    v[i] = hi * 10 + lo;
  }
  const int year = v[5] < 80 ? 2000 + v[5] : 1900 + v[5];
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(v[4])},
                                         std::chrono::day{static_cast<unsigned>(v[3])}};
  if (!date.ok() || v[2] > 23 || v[1] > 59 || v[0] > 59) return std::nullopt;
  return ((((std::int64_t{year} * 100 + v[4]) * 100 + v[3]) * 100 + v[2]) * 100 + v[1]) * 100 +
         v[0];
}

DecodedCapture DecodeCapture(std::span<const std::uint8_t> raw, int modelNumber) {
  struct Work {
    TReceiveBuffer buffer{};
    TRecordStore store{};
    TScratchTable scratch{};
    TEventListing listing{};
  };
  auto work = std::make_unique<Work>();
  const int selectorIndex = IsModelNumber(modelNumber) ? modelNumber / 100 - 71 : -1;
  const TCaptureVerdict verdict = CaptureBytes(raw, work->buffer, work->store, selectorIndex);
  DecodedCapture decoded;
  if (verdict.checksumFailure) {
    decoded.verdict = Verdict::ChecksumFailure;
    return decoded;
  }
  if (!verdict.frameComplete) return decoded;
  decoded.verdict = Verdict::Complete;
  BuildListing(work->store, work->scratch, work->listing);
  decoded.events.reserve(work->listing.count);
  for (std::size_t i = work->listing.count; i-- > 0;)
    decoded.events.push_back(KeyOf(work->listing.entries[i]));
  return decoded;
}

}  // namespace kelvo::archive
