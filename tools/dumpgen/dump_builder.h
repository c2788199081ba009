#pragma once
// Builds panel event memory dumps for the simulator, the tests and the
// example data: records with event codes and BCD time stamps, ring wrap, and
// a trailer with a right or wrong checksum.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "acquisition/record_store.h"

namespace kelvo {

struct DumpTime {
  int year = 24, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

enum class TrailerKind { None, Zero, GoodChecksum, BadChecksum };

struct DumpOptions {
  int events = 20;    // occupied slots, 0..512
  int firstCode = 1;  // event code of the oldest event; codes rise and wrap at lastCode
  int lastCode = 52;  // highest code used
  int wrapAt = -1;    // -1: ring not wrapped; else the slot the oldest event is in
  DumpTime start{};   // time of the oldest event; later events one minute apart
  TrailerKind trailer = TrailerKind::None;
  std::size_t length = 0;  // 0: 4096, or 4104 with a trailer; else cut or padded with 0
};

// Byte value of a number 0..99 in BCD.
Byte ToBcd(int value);

// The 4096 record bytes plus, as asked, the trailer; then cut or padded to
// options.length when it is not 0.
std::vector<Byte> BuildDump(const DumpOptions& options);

// Writes a trailer carrying the checksum of the 4096 record bytes in `dump`
// (which must hold at least 4104 bytes): six 0xFF filler bytes, checksum low
// and high byte; `correct` false makes the low byte wrong.
void WriteChecksumTrailer(std::vector<Byte>& dump, bool correct);

}  // namespace kelvo
