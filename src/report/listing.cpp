/*
 * Puts the store's own rows in chronological order, then scans them backwards to collect the
 * occupied ones newest first.
 */
#include "report/listing.h"

#include <algorithm>

#include "acquisition/ring_order.h"

namespace kelvo {

void TEventListing::Clear() {
  for (auto& e : entries) e.fill(0);
  count = 0;
}

void BuildListing(TRecordStore& store, ScratchTable& scratch, TEventListing& listing) {
  auto& rows = store.rows;
  const std::size_t p = OldestSlot(store);
  if (p != 0) {
    // With p = 3, rows 3..511 land in scratch 0..508 and rows 0..2 in 509..511.
    std::copy(rows.begin() + static_cast<std::ptrdiff_t>(p),
              rows.begin() + static_cast<std::ptrdiff_t>(kRingRecords), scratch.begin());
    std::copy(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(p),
              scratch.begin() + static_cast<std::ptrdiff_t>(kRingRecords - p));
    std::copy(scratch.begin(), scratch.end(), rows.begin());
  }

  listing.Clear();
  // Testing before the decrement lets the unsigned index visit row 0 and stop without wrapping.
  for (std::size_t r = kRingRecords; r-- > 0;) {
    if (rows[r][kCodeByte] != 0) listing.entries[listing.count++] = rows[r];
  }
}

}  // namespace kelvo
