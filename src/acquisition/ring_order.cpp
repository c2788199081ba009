/*
 * Finds a ring's oldest record by a linear scan of pass markers.
 */
#include "acquisition/ring_order.h"

namespace kelvo {

std::size_t OldestSlot(const TRecordStore& store) {
  const auto& rows = store.rows;
  const Byte m1 = rows[1][kPassMarker];
  const Byte m511 = rows[kRingRecords - 1][kPassMarker];
  if (m1 == m511 || m511 == 0) return 0;
  // With slots 1..510 alike, p stops at 511, already known to differ.
  std::size_t p = 2;
  while (p < kRingRecords - 1 && rows[p][kPassMarker] == m1) ++p;
  return p;
}

}  // namespace kelvo
