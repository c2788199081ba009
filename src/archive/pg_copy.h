#pragma once
// Rows held back and written together: from arrays in the server's binary
// form by one insert through the pipe (HeldRows), or by one binary COPY
// (CopyRows). Only for pg_statements.cpp.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/pg_pipeline.h"

namespace kelvo::archive::pg {

// A one-dimensional array in the server's binary form, from index 1:
// dimensions, whether any element is NULL, the element type, its length
// and lower bound, then the elements (each its length, -1 for NULL, and
// bytes) as `elements` holds them.
inline constexpr std::uint32_t kInt8Oid = 20;
inline constexpr std::uint32_t kTextOid = 25;
inline constexpr std::uint32_t kByteaOid = 17;

inline void AppendInt32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

inline void AppendInt64(std::string& out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  AppendInt32(out, static_cast<std::uint32_t>(bits >> 32));
  AppendInt32(out, static_cast<std::uint32_t>(bits));
}

inline std::string BinaryArray(std::uint32_t oid, std::size_t count, bool nulls,
                               std::string_view elements) {
  std::string array;
  array.reserve(20 + elements.size());
  AppendInt32(array, 1);
  AppendInt32(array, nulls ? 1 : 0);
  AppendInt32(array, oid);
  AppendInt32(array, static_cast<std::uint32_t>(count));
  AppendInt32(array, 1);
  array += elements;
  return array;
}

// Texts as a text[] in binary form.
inline std::string TextArray(const std::vector<std::string>& texts) {
  std::string elements;
  for (const std::string& text : texts) {
    AppendInt32(elements, static_cast<std::uint32_t>(text.size()));
    elements += text;
  }
  return BinaryArray(kTextOid, texts.size(), false, elements);
}

// Rows of one table held back and written by one statement that inserts
// them from arrays, a column an array in the server's binary form: it goes
// through the pipe like any other write, so the program goes on while the
// server stores them. The columns are integers ('i', sent as bigint), text
// ('t') or bytes ('b'), in the order of the statement's parameters.
class HeldRows {
 public:
  HeldRows(Pipe::Prepared insert, std::string_view types) : insert_(insert) {
    for (const char type : types)
      columns_.push_back({type == 't' ? kTextOid : type == 'b' ? kByteaOid : kInt8Oid, {}, 0});
  }

  HeldRows& Int(std::int64_t value) {
    Column& column = Next(kInt8Oid);
    AppendInt32(column.elements, 8);
    AppendInt64(column.elements, value);
    return *this;
  }
  HeldRows& Maybe(std::optional<std::int64_t> value) {
    if (value) return Int(*value);
    return Null(kInt8Oid);
  }
  HeldRows& Text(std::string_view value) {
    Column& column = Next(kTextOid);
    AppendInt32(column.elements, static_cast<std::uint32_t>(value.size()));
    column.elements.append(value);
    return *this;
  }
  HeldRows& MaybeText(const std::optional<std::string>& value) {
    if (value) return Text(*value);
    return Null(kTextOid);
  }
  HeldRows& Bytes(std::span<const std::uint8_t> value) {
    Column& column = Next(kByteaOid);
    AppendInt32(column.elements, static_cast<std::uint32_t>(value.size()));
    column.elements.append(reinterpret_cast<const char*>(value.data()), value.size());
    return *this;
  }
  void EndRow() {
    if (at_ != columns_.size()) throw std::logic_error("a held row lacks columns");
    at_ = 0;
    ++rows_;
  }

  std::size_t Rows() const { return rows_; }
  void Clear() {
    for (Column& column : columns_) {
      column.elements.clear();
      column.nulls = 0;
    }
    rows_ = 0;
    at_ = 0;
  }

  // Queues the rows held (none afterwards, whatever happens); `counted`:
  // the insert must give back a row for each (see Pipe::LaterRows).
  void Queue(Pipe& pipe, bool counted = false) {
    if (rows_ == 0) return;
    Pipe::Params params;
    for (const Column& column : columns_)
      params.Binary(BinaryArray(column.oid, rows_, column.nulls > 0, column.elements));
    const std::size_t rows = rows_;
    Clear();
    if (counted)
      pipe.LaterRows(insert_, params, rows);
    else
      pipe.Later(insert_, params);
  }

 private:
  struct Column {
    std::uint32_t oid;
    std::string elements;
    std::size_t nulls;
  };

  Column& Next(std::uint32_t oid) {
    if (at_ >= columns_.size() || columns_[at_].oid != oid)
      throw std::logic_error("a held row's value does not fit its column");
    return columns_[at_++];
  }
  HeldRows& Null(std::uint32_t oid) {
    Column& column = Next(oid);
    AppendInt32(column.elements, 0xffffffffu);
    ++column.nulls;
    return *this;
  }

  Pipe::Prepared insert_;
  std::vector<Column> columns_;
  std::size_t at_ = 0;  // the column the next value goes to
  std::size_t rows_ = 0;
};

// Rows held back for one table and written by one binary COPY: the server
// stores them faster so than by any statement inserting them, though
// nothing else can go on the connection until it has. The columns are
// given by their types, in the COPY's order: 'l' bigint, 'i' integer.
class CopyRows {
 public:
  CopyRows(const char* copy, std::string_view types) : copy_(copy), types_(types) {}

  CopyRows& Int(std::int64_t value) {
    const char type = Next();
    if (type == 'l') {
      AppendInt32(rows_, 8);
      AppendInt64(rows_, value);
    } else if (type == 'i') {
      if (value < std::numeric_limits<std::int32_t>::min() ||
          value > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range("the number " + std::to_string(value) + " is beyond its column");
      AppendInt32(rows_, 4);
      AppendInt32(rows_, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
    } else {
      throw std::logic_error("a held row's column of no known type");
    }
    return *this;
  }
  CopyRows& Maybe(std::optional<std::int64_t> value) {
    if (value) return Int(*value);
    Next();
    AppendInt32(rows_, 0xffffffffu);  // NULL
    return *this;
  }
  void EndRow() {
    if (at_ != types_.size()) throw std::logic_error("a held row lacks columns");
    at_ = 0;
  }

  const char* Copy() const { return copy_; }
  std::size_t Size() const { return rows_.size(); }
  void Clear() {
    rows_.clear();
    at_ = 0;
  }

  // The COPY's data for the rows held (header and trailer), none afterwards.
  std::string Take() {
    if (rows_.empty()) return {};
    rows_.push_back('\xff');
    rows_.push_back('\xff');  // the end: -1 fields
    at_ = 0;
    return std::exchange(rows_, {});
  }

 private:
  // The signature, no flags, no header extension.
  static constexpr char kHeader[] = "PGCOPY\n\377\r\n\0\0\0\0\0\0\0\0\0";

  char Next() {
    if (at_ == 0) {
      if (rows_.empty()) rows_.append(kHeader, sizeof kHeader - 1);
      rows_.push_back(static_cast<char>(types_.size() >> 8));
      rows_.push_back(static_cast<char>(types_.size() & 0xff));
    }
    if (at_ >= types_.size()) throw std::logic_error("a held row has too many columns");
    return types_[at_++];
  }

  const char* copy_;
  std::string_view types_;
  std::string rows_;
  std::size_t at_ = 0;  // the column the next value goes to
};

}  // namespace kelvo::archive::pg
