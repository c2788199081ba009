#include "report/listing.h"

#include <algorithm>

namespace kelvo {

void TEventListing::Clear() {
  for (auto& e : entries) e.fill(0);
  count = 0;
}

void BuildListing(TRecordStore& store, TScratchTable& scratch, TEventListing& listing) {
  auto& rows = store.rows;
  const Byte m1 = rows[1][kPassMarker];
  const Byte m511 = rows[kRingRecords - 1][kPassMarker];

  // A wrapped ring holds the newer pass in front of the older one; marker 0 in
  // the last slot means the panel has not gone round yet. Row 0 takes no part
  // in finding the split.
  if (m1 != m511 && m511 != 0) {
    std::size_t p = 2;
    while (p < kRingRecords - 1 && rows[p][kPassMarker] == m1) ++p;
    std::copy(rows.begin() + static_cast<std::ptrdiff_t>(p),
              rows.begin() + static_cast<std::ptrdiff_t>(kRingRecords), scratch.begin());
    std::copy(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(p),
              scratch.begin() + static_cast<std::ptrdiff_t>(kRingRecords - p));
    std::copy(scratch.begin(), scratch.end(), rows.begin());
  }

  listing.Clear();
  for (std::size_t r = kRingRecords; r-- > 0;) {
    if (rows[r][kCodeByte] != 0) listing.entries[listing.count++] = rows[r];
  }
}

}  // namespace kelvo
