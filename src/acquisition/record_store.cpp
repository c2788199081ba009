/*
 * Clears, fills and sums the record store, whose rows lie contiguously in dump order.
 */
#include "acquisition/record_store.h"

#include <cstring>

namespace kelvo {

void TRecordStore::ClearRing() {
  for (std::size_t r = 0; r < kRingRecords; ++r) rows[r].fill(0);
}

void TRecordStore::ClearAll() {
  for (auto& row : rows) row.fill(0);
}

void TRecordStore::FillFromDump(const ReceiveBuffer& buffer) {
  static_assert(sizeof(rows) == kFrameBytes);
  static_assert(kReceiveBufferBytes >= kFrameBytes);
  std::memcpy(rows.data(), buffer.data(), kFrameBytes);
}

// The sum can reach 4102 * 255 = 1046010, which needs more than 16 bits but cannot overflow 32;
// CheckCapture compares its low two bytes.
std::uint32_t TRecordStore::Checksum() const {
  std::uint32_t sum = 0;
  for (std::size_t r = 0; r < kRingRecords; ++r) {
    for (Byte b : rows[r]) sum += b;
  }
  for (std::size_t c = 0; c < kTrailerFillerBytes; ++c) sum += rows[kTrailerRow][c];
  return sum;
}

}  // namespace kelvo
