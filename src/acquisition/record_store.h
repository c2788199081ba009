#pragma once
// The event memory of a panel as it arrives over the serial link: 512 event
// records of 8 bytes in ring order, optionally followed by an 8-byte trailer.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvo {

using Byte = std::uint8_t;

inline constexpr std::size_t kRecordBytes = 8;
inline constexpr std::size_t kRingRecords = 512;
inline constexpr std::size_t kRingBytes = kRingRecords * kRecordBytes;  // 4096
inline constexpr std::size_t kStoreRows = kRingRecords + 1;             // 513
inline constexpr std::size_t kTrailerRow = kRingRecords;                // row 512
inline constexpr std::size_t kFrameBytes = kStoreRows * kRecordBytes;   // 4104
inline constexpr std::size_t kReadRequest = 4106;                       // bytes asked of one read
inline constexpr std::size_t kReceiveBufferBytes = 4107;                // receive buffer size

// Byte positions inside an event record.
inline constexpr std::size_t kCodeByte = 0;    // 0 = empty slot, else the event code
inline constexpr std::size_t kSecondByte = 1;  // BCD
inline constexpr std::size_t kMinuteByte = 2;  // BCD
inline constexpr std::size_t kHourByte = 3;    // BCD
inline constexpr std::size_t kDayByte = 4;     // BCD
inline constexpr std::size_t kMonthByte = 5;   // BCD
inline constexpr std::size_t kYearByte = 6;    // BCD, last two digits
inline constexpr std::size_t kPassMarker = 7;  // same for one pass around the ring

// Byte positions inside the frame trailer (row 512).
inline constexpr std::size_t kTrailerFillerBytes = 6;  // bytes 0..5
inline constexpr std::size_t kChecksumLowByte = 6;
inline constexpr std::size_t kChecksumHighByte = 7;

// One event, 8 bytes as the panel stores it.
using TEventRecord = std::array<Byte, kRecordBytes>;

// Scratch rows used while the ring is put into chronological order.
using ScratchTable = std::array<TEventRecord, kRingRecords>;

// Buffer that one read of the serial port fills; zeroed before every read.
using ReceiveBuffer = std::array<Byte, kReceiveBufferBytes>;

// The store that one dump fills: rows 0..511 hold the records in ring order,
// row 512 the frame trailer. Byte c of row r is byte 8r + c of the dump.
struct TRecordStore {
  std::array<TEventRecord, kStoreRows> rows{};

  // Zeroes rows 0..511 (the trailer row is overwritten by every capture).
  void ClearRing();
  // Zeroes all 513 rows.
  void ClearAll();
  // Copies bytes 0..4103 of a receive buffer (zero beyond the bytes read)
  // into rows 0..512.
  void FillFromDump(const ReceiveBuffer& buffer);
  // Sum of the 4096 record bytes and of trailer bytes 0..5, each 0..255.
  std::uint32_t Checksum() const;

  const TEventRecord& Trailer() const { return rows[kTrailerRow]; }
};

}  // namespace kelvo
