#pragma once
// The capture's verdict on one read: complete frame, checksum failure, or
// neither (a disturbed transmission that the reception timeout reports).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "acquisition/panel_model.h"
#include "acquisition/record_store.h"

namespace kelvo {

struct CaptureVerdict {
  bool frameComplete = false;          // accepted length and no checksum failure
  bool checksumFailure = false;        // the trailer carried a checksum and it was wrong
  bool checksumTested = false;         // the trailer was tested at all
  std::uint16_t checksumFound = 0;     // bytes 6..7 of the trailer, low byte first
  std::uint16_t checksumComputed = 0;  // low 16 bits of TRecordStore::Checksum()
};

// True for the read counts of a complete dump: 4096, 4097 and 4104.
bool IsAcceptedLength(std::size_t readCount);

// Judges a filled store. `readCount` is the number of bytes the read
// delivered. The checksum is tested only for a model whose traits say so
// (KELVO 7300), and only when five or six of the trailer's filler bytes are
// 0xFF.
CaptureVerdict CheckCapture(const TRecordStore& store, std::size_t readCount,
                            std::optional<PanelModel> selected);
// The same with the model selector's item index (-1 when nothing is selected).
CaptureVerdict CheckCapture(const TRecordStore& store, std::size_t readCount, int selectorIndex);

// Does what the capture does with the bytes one read delivered: zeroes the
// receive buffer, copies at most kReadRequest bytes into it, fills the store
// and judges it with readCount = bytes.size(). A sequence longer than a read
// can deliver is therefore never a complete frame.
CaptureVerdict CaptureBytes(std::span<const Byte> bytes, ReceiveBuffer& buffer, TRecordStore& store,
                            int selectorIndex);

}  // namespace kelvo
