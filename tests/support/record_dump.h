#pragma once
// A panel's event memory made of chosen records, for tests whose events sit
// on the edges of the filters and of the calendar.

#include <cstddef>
#include <span>
#include <vector>

#include "acquisition/record_store.h"

namespace kelvo::test {

// One record: event code, BCD time bytes as the panel stores them.
struct RecordSpec {
  int code;
  Byte year, month, day, hour, minute, second;
};

// A dump holding these records in slots 0.., the oldest first; the other
// slots are empty.
inline std::vector<Byte> DumpOf(std::span<const RecordSpec> records) {
  std::vector<Byte> dump(kRingRecords * kRecordBytes, 0);
  for (std::size_t slot = 0; slot < records.size(); ++slot) {
    const RecordSpec& r = records[slot];
    Byte* rec = &dump[slot * kRecordBytes];
    rec[0] = static_cast<Byte>(r.code);
    rec[1] = r.second;
    rec[2] = r.minute;
    rec[3] = r.hour;
    rec[4] = r.day;
    rec[5] = r.month;
    rec[6] = r.year;
    rec[7] = 1;
  }
  return dump;
}

}  // namespace kelvo::test
