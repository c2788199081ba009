// Any bytes a serial read may deliver: DecodeDump for every model choice
// against the capture with every selector item, the listing order and the
// report text for every model code.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "acquisition/frame_check.h"
#include "acquisition/reading.h"
#include "fuzz_require.h"
#include "report/line_reader.h"
#include "report/listing.h"
#include "report/report_lines.h"

using kelvo::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvo;
  if (size > 10000) return 0;
  static ReceiveBuffer buffer;
  static TRecordStore store;
  static ScratchTable scratch;
  static TEventListing listing;

  const std::span<const Byte> bytes(data, size);
  for (int selector = -1; selector <= 3; ++selector) {
    const CaptureVerdict v = CaptureBytes(bytes, buffer, store, selector);
    Require(!v.frameComplete || IsAcceptedLength(size));
    const std::optional<PanelModel> model = PanelModelFromSelectorIndex(selector);
    Require(!v.checksumFailure || (model && Traits(*model).testsChecksum && v.checksumTested));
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

    // The reading of the same bytes: raw bytes kept, the capture's verdict,
    // events oldest first numbered from 1, each a listing entry, same text.
    const std::optional<PanelModel> chosen = PanelModelFromCode(model);
    const Reading reading = DecodeDump(bytes, chosen);
    Require(reading.model == chosen);
    Require(reading.raw.size() == size &&
            std::equal(bytes.begin(), bytes.end(), reading.raw.begin()));
    const CaptureVerdict v =
        CaptureBytes(bytes, buffer, store, chosen ? SelectorIndex(*chosen) : -1);
    Require(reading.Complete() == v.frameComplete);
    Require((reading.verdict == Verdict::ChecksumFailure) == v.checksumFailure);
    Require(reading.checksum.tested == v.checksumTested);
    Require(reading.oldestSlot < kRingRecords);
    Require(reading.events.size() == listing.count);
    for (std::size_t i = 0; i < reading.events.size(); ++i) {
      const Event& e = reading.events[i];
      Require(e.number == static_cast<int>(i) + 1 && e.Code() != 0 && e.slot < kRingRecords);
      Require(e.record == listing.entries[listing.count - 1 - i]);
      if (e.time) {
        Require(e.time->year >= 1980 && e.time->year <= 2079);
        Require(e.time->month >= 1 && e.time->month <= 12 && e.time->day >= 1);
        Require(e.time->hour <= 23 && e.time->minute <= 59 && e.time->second <= 59);
      }
    }
    Require(ReportText(reading) == text);
  }
  return 0;
}
