#pragma once
// The statements the SQLite engine runs, each prepared once on its
// connection (kept by its text's address). Only for sqlite_statements.cpp.

namespace kelvo::archive::sqlite {

// The connection's settings: foreign keys checked, the write-ahead log, every commit on the disk.
inline constexpr const char* kForeignKeys = "PRAGMA foreign_keys = ON";
inline constexpr const char* kWriteAheadLog = "PRAGMA journal_mode = WAL";
inline constexpr const char* kSynchronous = "PRAGMA synchronous = FULL";
// The checks of a file for damage: quick, before writing into a file not closed cleanly; whole
// (Check).
inline constexpr const char* kQuickCheck = "PRAGMA quick_check(20)";
inline constexpr const char* kIntegrityCheck = "PRAGMA integrity_check(20)";
// A write transaction, taking the write lock at once; one that only reads.
inline constexpr const char* kBeginWrite = "BEGIN IMMEDIATE";
inline constexpr const char* kBeginRead = "BEGIN";
// Changes another connection committed (ChangeCount).
inline constexpr const char* kDataVersion = "PRAGMA data_version";
// Fewer checkpoints while many stores go in.
inline constexpr const char* kBulkCheckpoints = "PRAGMA wal_autocheckpoint = 16384";
// Readings.
inline constexpr const char* kInsertReading =
    "INSERT INTO readings (sha256, model, raw, size, verdict, event_count, newest_event, "
    "received_utc, device, program_version, archived_utc, panel_id) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
inline constexpr const char* kReadingByHash =
    "SELECT id FROM readings WHERE sha256 = ?1 AND model = ?2";
inline constexpr const char* kReadingById =
    "SELECT model, verdict, panel_id, received_utc, newest_event, sha256 FROM "
    "readings WHERE id = ?1";
inline constexpr const char* kRawBytes = "SELECT raw FROM readings WHERE id = ?1";
inline constexpr const char* kSetPanel = "UPDATE readings SET panel_id = ?1 WHERE id = ?2";
inline constexpr const char* kNoteAssignment =
    "INSERT INTO assignments (reading_id, panel_id, assigned_utc) VALUES (?1, ?2, ?3)";
inline constexpr const char* kNoteChange =
    "INSERT INTO change_log (at_utc, action, reading_id, from_panel, from_name, into_panel, "
    "into_name, host, device, program_version, undoes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
    "?8, ?9, ?10, ?11)";
// Panels.
inline constexpr const char* kPanelByName = "SELECT id, model FROM panels WHERE name = ?1";
// A new panel; no row when one of that name exists.
inline constexpr const char* kCreatePanel =
    "INSERT INTO panels (name, model, created_utc) VALUES (:name, :model, :created) "
    "ON CONFLICT (name) DO NOTHING RETURNING id";
inline constexpr const char* kPanelById = "SELECT name, model FROM panels WHERE id = ?1";
inline constexpr const char* kSetLastRecord = "UPDATE panels SET last_record = ?1 WHERE id = ?2";
// Histories.
inline constexpr const char* kTail =
    "SELECT seq, record FROM history_events WHERE panel_id = ?1 "
    "ORDER BY seq DESC LIMIT ?2";
inline constexpr const char* kLoadState =
    "SELECT role_version, events, readings, kinds, state FROM panel_states WHERE panel_id = "
    "?1";
inline constexpr const char* kLastStitched =
    "SELECT r.received_utc, r.newest_event, r.sha256, h.position FROM history_readings h "
    "JOIN readings r ON r.id = h.reading_id WHERE h.panel_id = ?1 ORDER BY h.position "
    "DESC LIMIT 1";
inline constexpr const char* kInsertGap =
    "INSERT INTO history_gaps (panel_id, after_seq, kind, reading_id) VALUES (?1, ?2, ?3, "
    "?4)";
inline constexpr const char* kInsertStitched =
    "INSERT INTO history_readings (reading_id, panel_id, position, overlap, new_events) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
inline constexpr const char* kHistoryEvents =
    "SELECT seq, record, reading_id FROM history_events WHERE panel_id = ?1 ORDER BY seq";
// The codes searched for.
inline constexpr const char* kClearSearchCodes = "DELETE FROM search_codes";
inline constexpr const char* kAddSearchCode =
    "INSERT OR IGNORE INTO search_codes (model, code) VALUES (?1, ?2)";
// The memory kept for pages, with its size in KiB after it (negative: see
// SQLite's cache_size).
inline constexpr const char* kSetCacheSize = "PRAGMA cache_size = ";
// Events inserted many rows a statement: the head, then one tuple a row,
// separated by commas.
inline constexpr const char* kInsertEvents =
    "INSERT OR FAIL INTO history_events (panel_id, seq, record, code, event_time, reading_id) "
    "VALUES ";
inline constexpr const char* kEventValues = "(?,?,?,?,?,?)";

}  // namespace kelvo::archive::sqlite
