#pragma once
// A panel's event memory over time, for tests, benchmarks and the example
// archive: events are written round the 512-slot ring as the panel writes
// them (a new pass marker each time round), and a dump of the ring can be
// taken at any moment, as a reading would receive it.

#include <cstdint>
#include <random>
#include <vector>

#include "acquisition/record_store.h"

namespace kelvo {

class PanelRing {
 public:
  // `lastCode`: highest event code used; `seed` makes the sequence repeatable.
  PanelRing(int lastCode, std::uint32_t seed);

  // Writes `count` more events, each 1 to 180 minutes after the previous one.
  void AddEvents(int count);
  // Empties the memory, as a service reset does.
  void Clear();

  // The 4096 record bytes in ring order, plus a trailer with a right checksum
  // when `withTrailer`.
  std::vector<Byte> Dump(bool withTrailer = false) const;

  // Every event written so far, oldest first (also those overwritten since).
  const std::vector<TEventRecord>& Written() const { return written_; }
  // Events the ring holds now.
  int Held() const;

 private:
  std::array<TEventRecord, kRingRecords> ring_{};
  std::vector<TEventRecord> written_;
  std::size_t next_ = 0;  // slot the next event goes to
  Byte marker_ = 1;
  int lastCode_;
  std::mt19937 random_;
  std::int64_t minutes_ = 0;  // since 2024-01-01 00:00
};

}  // namespace kelvo
