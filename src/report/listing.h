#pragma once
// Chronological order of a received ring: the occupied slots, newest first,
// numbered so that the oldest event is number 1.

#include <array>
#include <cstddef>

#include "acquisition/record_store.h"

namespace kelvo {

struct TEventListing {
  std::array<TEventRecord, kRingRecords> entries{};  // entries beyond count are zero
  std::size_t count = 0;

  // Event number of entry i (0 = newest): count - i.
  int Number(std::size_t i) const { return static_cast<int>(count - i); }
  void Clear();
};

// Rotates a wrapped ring in rows 0..511 of the store so that its oldest pass
// comes first (using the scratch table), then fills the listing with the
// occupied rows from 511 down to 0. Row 512 is not used.
void BuildListing(TRecordStore& store, ScratchTable& scratch, TEventListing& listing);

}  // namespace kelvo
