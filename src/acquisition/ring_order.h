#pragma once
// Chronological order of a received ring. The panel writes its events round
// a ring of 512 slots; once it has gone round, the newer pass stands in front
// of the older one. The pass marker (byte 7) is the same for every record of
// one pass, and 0 in the last slot means the panel has not gone round yet.

#include <cstddef>

#include "acquisition/record_store.h"

namespace kelvo {

// The slot the oldest record is in: 0 when the ring has not wrapped, else the
// first slot from slot 2 on whose marker differs from slot 1's. The ring is
// taken as wrapped only when slot 1's and slot 511's markers differ and slot
// 511's is not 0; slot 0 takes no part in finding the split. Chronological
// order is then slots p..511 followed by slots 0..p-1 (empty slots included;
// they are skipped when listed).
std::size_t OldestSlot(const TRecordStore& store);

}  // namespace kelvo
