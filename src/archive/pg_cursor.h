#pragma once
// A cursor of the PostgreSQL engine (see Statements::OpenCursor). Only for
// pg_statements.cpp.

#include <soci/soci.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/statements.h"

namespace kelvo::archive::pg {

// The integers SOCI exchanges.
using ll = long long;

// A cursor of the server's, declared in the open transaction and read a
// chunk of rows at a time: a client holds a chunk per cursor, however many
// rows the query gives.
class PgCursor final : public Cursor {
 public:
  PgCursor(soci::session& sql, std::string name, const char* query,
           std::span<const std::int64_t> values)
      : sql_(sql), name_(std::move(name)), fetch_("FETCH FORWARD 256 FROM " + name_) {
    std::vector<ll> bound(values.begin(), values.end());
    soci::statement st = (sql_.prepare << "DECLARE " + name_ + " NO SCROLL CURSOR FOR " + query);
    for (ll& value : bound) st.exchange(soci::use(value));
    st.define_and_bind();
    st.execute(true);
  }
  ~PgCursor() override {
    try {
      sql_ << "CLOSE " + name_;
    } catch (...) {
    }
  }

  bool Next(CursorRow& row) override {
    if (at_ == values_[0].size()) {
      if (ended_) return false;
      for (std::size_t c = 0; c < kColumns; ++c) {
        values_[c].resize(kChunk);
        nulls_[c].resize(kChunk);
      }
      sql_ << fetch_, soci::into(values_[0], nulls_[0]), soci::into(values_[1], nulls_[1]),
          soci::into(values_[2], nulls_[2]), soci::into(values_[3], nulls_[3]);
      // SOCI empties the vectors when no row came.
      if (!sql_.got_data()) values_[0].clear();
      ended_ = values_[0].size() < kChunk;
      at_ = 0;
      if (values_[0].empty()) return false;
    }
    for (std::size_t c = 0; c < kColumns; ++c)
      row.value[c] = nulls_[c][at_] == soci::i_null ? 0 : values_[c][at_];
    ++at_;
    return true;
  }

 private:
  static constexpr std::size_t kColumns = 4;
  static constexpr std::size_t kChunk = 256;  // as in fetch_
  soci::session& sql_;
  std::string name_;
  std::string fetch_;
  std::array<std::vector<ll>, kColumns> values_;
  std::array<std::vector<soci::indicator>, kColumns> nulls_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace kelvo::archive::pg
