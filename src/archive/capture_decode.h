#pragma once
// The archive's view of a capture: its verdict and, for a complete frame, its
// events oldest first as record keys (see DecodeDump).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "acquisition/reading.h"
#include "archive/stitch.h"

namespace kelvo::archive {

using kelvo::Verdict;

// "complete", "wrong-length", "checksum-failure": the names stored in the
// archive and shown by the tools.
std::string_view VerdictName(Verdict verdict);
std::optional<Verdict> VerdictFromName(std::string_view name);

// Panel model numbers 7100, 7200, 7300, 7400 as the archive stores them; 0
// stands for no model chosen.
bool IsModelNumber(int number);
int ModelNumber(std::optional<PanelModel> model);
std::optional<PanelModel> ModelOfNumber(int number);

// Calendar time of an event as the number YYYYMMDDhhmmss (sortable, the
// archive's column), when every BCD digit is a digit and the date is real.
std::optional<std::int64_t> EventTimeOf(RecordKey key);

struct DecodedCapture {
  Verdict verdict = Verdict::WrongLength;
  std::vector<RecordKey> events;  // oldest first; empty unless complete
};

DecodedCapture DecodeCapture(std::span<const std::uint8_t> raw, int modelNumber);

}  // namespace kelvo::archive
