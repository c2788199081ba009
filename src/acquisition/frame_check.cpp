/*
 * Judges a filled record store by its byte count and, for some models, by its trailer checksum.
 * CaptureBytes fills the store through a caller's buffer and passes it on; the selector index is
 * turned into a model, and the overload taking a model decides.
 */
#include "acquisition/frame_check.h"

#include <algorithm>

namespace kelvo {

bool IsAcceptedLength(std::size_t readCount) {
  return readCount == kRingBytes || readCount == kRingBytes + 1 || readCount == kFrameBytes;
}

CaptureVerdict CheckCapture(const TRecordStore& store, std::size_t readCount,
                            std::optional<PanelModel> selected) {
  CaptureVerdict v;
  const TEventRecord& trailer = store.Trailer();
  const std::uint32_t sum = store.Checksum();
  v.checksumComputed = static_cast<std::uint16_t>(sum & 0xFFFFu);
  v.checksumFound =
      static_cast<std::uint16_t>(trailer[kChecksumLowByte] | (trailer[kChecksumHighByte] << 8));
  if (selected && Traits(*selected).testsChecksum) {
    // A 4096-byte dump leaves the zeroed trailer without 0xFF bytes, so it passes untested instead
    // of failing against a checksum of 0.
    const auto filler = std::count(trailer.begin(), trailer.begin() + kTrailerFillerBytes, 0xFF);
    if (filler >= 5) {
      v.checksumTested = true;
      v.checksumFailure = trailer[kChecksumLowByte] != (sum & 0xFFu) ||
                          trailer[kChecksumHighByte] != ((sum >> 8) & 0xFFu);
    }
  }
  v.frameComplete = !v.checksumFailure && IsAcceptedLength(readCount);
  return v;
}

CaptureVerdict CheckCapture(const TRecordStore& store, std::size_t readCount, int selectorIndex) {
  return CheckCapture(store, readCount, PanelModelFromSelectorIndex(selectorIndex));
}

CaptureVerdict CaptureBytes(std::span<const Byte> bytes, ReceiveBuffer& buffer, TRecordStore& store,
                            int selectorIndex) {
  // Without this, a short read would inherit the previous dump's tail, perhaps a trailer that
  // triggers the checksum test.
  buffer.fill(0);
  const std::size_t n = std::min(bytes.size(), kReadRequest);
  std::copy_n(bytes.begin(), n, buffer.begin());
  store.FillFromDump(buffer);
  return CheckCapture(store, bytes.size(), selectorIndex);
}

}  // namespace kelvo
