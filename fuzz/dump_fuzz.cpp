// Any bytes a serial read may deliver: capture with every selector item,
// listing order and report text for every model code.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "acquisition/frame_check.h"
#include "fuzz_require.h"
#include "report/line_reader.h"
#include "report/listing.h"
#include "report/report_lines.h"

using kelvo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvo;
  if (size > 10000) return 0;
  static TReceiveBuffer buffer;
  static TRecordStore store;
  static TScratchTable scratch;
  static TEventListing listing;

  const std::span<const Byte> bytes(data, size);
  for (int selector = -1; selector <= 3; ++selector) {
    const TCaptureVerdict v = CaptureBytes(bytes, buffer, store, selector);
    Require(!v.frameComplete || IsAcceptedLength(size));
    Require(!v.checksumFailure || (selector == kChecksumSelectorIndex && v.checksumTested));
    Require(v.frameComplete == (IsAcceptedLength(size) && !v.checksumFailure));
  }

  std::size_t occupied = 0;
  for (std::size_t r = 0; r < kRingRecords; ++r) occupied += store.rows[r][kCodeByte] != 0;
  BuildListing(store, scratch, listing);
  Require(listing.count == occupied);
  for (std::size_t i = 0; i < listing.count; ++i) Require(listing.entries[i][kCodeByte] != 0);
  for (std::size_t i = listing.count; i < kRingRecords; ++i) {
    Require(listing.entries[i] == TEventRecord{});
  }

  for (int model = 0; model <= 4; ++model) {
    std::string text;
    AppendReportText(text, model, listing);
    const auto lines = ReadAllLines(text);
    // Headers, one line per event, and the final empty read.
    Require(lines.size() == (model == 0 ? 1u : 2u) + listing.count + 1u);
    Require(lines.back().empty());
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) Require(lines[i].size() <= 87);
  }
  return 0;
}
