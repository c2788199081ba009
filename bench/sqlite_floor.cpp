// The storage floor of an SQLite archive: every row of an archive written
// into an empty archive of the same schema (tables and indexes) with
// one-row prepared inserts, committed and flushed in batches as an import
// commits them, with the archive's own settings, and the archive closed (its
// write-ahead log copied into the file) as an import closes it. What an
// import costs above this is the program's work (decoding, hashing,
// stitching).
//
//   sqlite_floor SOURCE TARGET DUMPS
//
// DUMPS is how many dumps the source holds: the commits come every 1,000
// dumps' worth of rows, and the rate is given in dumps per second.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(sqlite3* db, const std::string& what) {
  std::fprintf(stderr, "sqlite_floor: %s: %s\n", what.c_str(), db ? sqlite3_errmsg(db) : "");
  std::exit(2);
}

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Die(db, sql);
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sqlite_floor SOURCE TARGET DUMPS\n");
    return 2;
  }
  const long dumps = std::atol(argv[3]);
  sqlite3* target = nullptr;
  if (sqlite3_open(argv[2], &target) != SQLITE_OK) Die(target, "open target");
  // The archive's settings (see the SQLite statements of the archive).
  Exec(target, "PRAGMA journal_mode = WAL");
  Exec(target, "PRAGMA synchronous = FULL");
  Exec(target, "PRAGMA cache_size = -65536");
  Exec(target, "PRAGMA wal_autocheckpoint = 16384");
  Exec(target, "ATTACH DATABASE '" + std::string(argv[1]) + "' AS source");

  // The schema, tables first in the order they were made, then indexes.
  std::vector<std::string> tables, schema;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(target,
                           "SELECT type, name, sql FROM source.sqlite_master WHERE sql IS NOT NULL "
                           "AND name NOT LIKE 'sqlite_%' ORDER BY type = 'index', rowid",
                           -1, &st, nullptr) != SQLITE_OK)
      Die(target, "schema");
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      if (type == "table")
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    }
    sqlite3_finalize(st);
  }
  for (const std::string& sql : schema) Exec(target, sql);
  long rows = 0;
  for (const std::string& table : tables) {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(target, ("SELECT count(*) FROM source.\"" + table + "\"").c_str(), -1,
                       &count, nullptr);
    if (sqlite3_step(count) == SQLITE_ROW) rows += sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
  }
  const long perCommit = dumps > 0 ? std::max(1L, rows * 1000 / dumps) : rows;

  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuSeconds();
  long done = 0;
  Exec(target, "BEGIN");
  for (const std::string& table : tables) {
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(target, ("SELECT * FROM source.\"" + table + "\"").c_str(), -1, &read,
                           nullptr) != SQLITE_OK)
      Die(target, "read " + table);
    const int columns = sqlite3_column_count(read);
    std::string insert = "INSERT INTO main.\"" + table + "\" VALUES (";
    for (int c = 0; c < columns; ++c) insert += c == 0 ? "?" : ", ?";
    insert += ")";
    sqlite3_stmt* write = nullptr;
    if (sqlite3_prepare_v2(target, insert.c_str(), -1, &write, nullptr) != SQLITE_OK)
      Die(target, insert);
    while (sqlite3_step(read) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c)
        sqlite3_bind_value(write, c + 1, sqlite3_column_value(read, c));
      if (sqlite3_step(write) != SQLITE_DONE) Die(target, "insert into " + table);
      sqlite3_reset(write);
      if (++done % perCommit == 0) {
        Exec(target, "COMMIT");
        Exec(target, "BEGIN");
      }
    }
    sqlite3_finalize(write);
    sqlite3_finalize(read);
  }
  Exec(target, "COMMIT");
  // Closed within the time, as every import command closes its archive:
  // the last connection copies the write-ahead log into the file.
  Exec(target, "DETACH DATABASE source");
  if (sqlite3_close(target) != SQLITE_OK) Die(target, "close");
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuStart;
  std::printf(
      "floor: %ld rows of %ld dumps in %.1f s (%.0f dumps/s), processor time %.1f s "
      "(%.0f dumps/s)\n",
      rows, dumps, wall, static_cast<double>(dumps) / wall, cpu, static_cast<double>(dumps) / cpu);
  return 0;
}
