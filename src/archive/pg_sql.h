#pragma once
// The statements the PostgreSQL engine prepares once on its connection and
// sends through the pipe (see Pipe::Prepared). Only for pg_statements.cpp.

#include "archive/pg_pipeline.h"
#include "archive/statements.h"

namespace kelvo::archive::pg {

// The statements sent through the pipe.
inline constexpr Pipe::Prepared kReadingByHash{
    "kelvo_reading_by_hash", "SELECT id FROM readings WHERE sha256 = $1 AND model = $2"};
inline constexpr Pipe::Prepared kInsertReading{
    "kelvo_insert_reading",
    "INSERT INTO readings (sha256, model, raw, size, verdict, event_count, newest_event, "
    "received_utc, device, program_version, archived_utc, panel_id) VALUES ($1, $2, $3, $4, $5, "
    "$6, $7, $8, $9, $10, $11, $12) ON CONFLICT (sha256, model) DO NOTHING RETURNING id"};
inline constexpr Pipe::Prepared kPanelByName{"kelvo_panel_by_name",
                                             "SELECT id, model FROM panels WHERE name = $1"};
inline constexpr Pipe::Prepared kCreatePanel{
    "kelvo_create_panel",
    "INSERT INTO panels (name, model, created_utc) VALUES ($1, $2, $3) ON CONFLICT (name) DO "
    "NOTHING RETURNING id"};
inline constexpr Pipe::Prepared kSetPanel{"kelvo_set_panel",
                                          "UPDATE readings SET panel_id = $1 WHERE id = $2"};
// The lock of a panel found by name as the batch began: no row when another
// program has renamed it since.
inline constexpr Pipe::Prepared kLockNamedPanel{
    "kelvo_lock_named_panel", "SELECT id FROM panels WHERE id = $1 AND name = $2 FOR UPDATE"};
// Asked once per batch, planned each time (see Pipe::Prepared).
inline constexpr Pipe::Prepared kPanelsByName{
    "", "SELECT id, model, name FROM panels WHERE name = ANY($1::text[])"};
inline constexpr Pipe::Prepared kLockPanel{"kelvo_lock_panel",
                                           "SELECT id FROM panels WHERE id = $1 FOR UPDATE"};
inline constexpr Pipe::Prepared kSetLastRecord{"kelvo_set_last_record",
                                               "UPDATE panels SET last_record = $1 WHERE id = $2"};
inline constexpr Pipe::Prepared kTail{
    "kelvo_tail",
    "SELECT seq, record FROM history_events WHERE panel_id = $1 ORDER BY seq DESC LIMIT $2"};
inline constexpr Pipe::Prepared kLoadState{
    "kelvo_load_state",
    "SELECT role_version, events, readings, kinds, state FROM panel_states WHERE panel_id = $1"};
inline constexpr Pipe::Prepared kSaveStateNow{
    "kelvo_save_state",
    "INSERT INTO panel_states (panel_id, role_version, events, readings, kinds, state) VALUES "
    "($1, $2, $3, $4, $5, $6) ON CONFLICT (panel_id) DO UPDATE SET role_version = "
    "excluded.role_version, events = excluded.events, readings = excluded.readings, kinds = "
    "excluded.kinds, state = excluded.state"};
inline constexpr const char* kCopyEvents =
    "COPY history_events (panel_id, seq, record, code, event_time, reading_id) FROM STDIN "
    "(FORMAT binary)";
// The held rows' inserts: integers come as bigint (cast where a column is
// narrower, out of range failing).
inline constexpr Pipe::Prepared kInsertStitched{
    "kelvo_insert_stitched",
    "INSERT INTO history_readings (reading_id, panel_id, position, overlap, new_events) SELECT * "
    "FROM unnest($1::bigint[], $2::bigint[], $3::bigint[], $4::bigint[], $5::bigint[])"};
inline constexpr Pipe::Prepared kInsertGaps{
    "kelvo_insert_gaps",
    "INSERT INTO history_gaps (panel_id, after_seq, kind, reading_id) SELECT * FROM "
    "unnest($1::bigint[], $2::bigint[], $3::text[], $4::bigint[])"};
inline constexpr Pipe::Prepared kInsertAssignments{
    "kelvo_insert_assignments",
    "INSERT INTO assignments (reading_id, panel_id, assigned_utc) SELECT * FROM "
    "unnest($1::bigint[], $2::bigint[], $3::text[])"};
inline constexpr Pipe::Prepared kInsertChanges{
    "kelvo_insert_changes",
    "INSERT INTO change_log (at_utc, action, reading_id, from_panel, from_name, into_panel, "
    "into_name, host, device, program_version, undoes) SELECT * FROM unnest($1::text[], "
    "$2::text[], $3::bigint[], $4::bigint[], $5::text[], $6::bigint[], $7::text[], $8::text[], "
    "$9::text[], $10::text[], $11::bigint[])"};
// Readings whose ids were taken from the sequence beforehand (see Expect).
inline constexpr Pipe::Prepared kInsertReadings{
    "kelvo_insert_readings",
    "INSERT INTO readings (id, sha256, model, raw, size, verdict, event_count, newest_event, "
    "received_utc, device, program_version, archived_utc, panel_id) SELECT * FROM "
    "unnest($1::bigint[], $2::text[], $3::bigint[], $4::bytea[], $5::bigint[], $6::text[], "
    "$7::bigint[], $8::bigint[], $9::text[], $10::text[], $11::text[], $12::text[], "
    "$13::bigint[]) ON CONFLICT (sha256, model) DO NOTHING RETURNING id"};
inline constexpr Pipe::Prepared kReadingsByHash{
    "", "SELECT sha256, model, id FROM readings WHERE sha256 = ANY($1::text[])"};
inline constexpr Pipe::Prepared kCreatePanelWithId{
    "kelvo_create_panel_with_id",
    "INSERT INTO panels (id, name, model, created_utc) VALUES ($1, $2, $3, $4) ON CONFLICT (name) "
    "DO NOTHING RETURNING id"};
inline constexpr Pipe::Prepared kReservePanelIds{
    "kelvo_reserve_panel_ids",
    "SELECT nextval(q.s) FROM (SELECT pg_get_serial_sequence('panels', 'id') AS s) q, "
    "generate_series(1, $1::integer)"};
inline constexpr Pipe::Prepared kReserveReadingIds{
    "kelvo_reserve_reading_ids",
    "SELECT nextval(q.s) FROM (SELECT pg_get_serial_sequence('readings', 'id') AS s) q, "
    "generate_series(1, $1::integer)"};
// A foreign-key check's plan is made once per connection and kept until the
// statistics of its table change: one made while panels held a few rows
// (analysed then by autovacuum) reads the whole table at every check as it
// grows, a reading's rows then costing 30 us a check.
inline constexpr Pipe::Prepared kDiscardPlans{"", "DISCARD PLANS"};
inline constexpr Pipe::Prepared kLastStitched{
    "kelvo_last_stitched",
    "SELECT r.received_utc, r.newest_event, r.sha256, h.position FROM history_readings h JOIN "
    "readings r ON r.id = h.reading_id WHERE h.panel_id = $1 ORDER BY h.position DESC LIMIT 1"};

// A new reading's columns after its id, in the order of both of its inserts
// (held rows, or a statement's parameters).
template <typename Row>
Row& ReadingColumns(Row& row, const NewReading& reading) {
  row.Text(reading.sha256)
      .Int(reading.model)
      .Bytes(reading.raw)
      .Int(static_cast<std::int64_t>(reading.raw.size()))
      .Text(std::string(reading.verdict))
      .Int(reading.events)
      .Int(reading.newestEvent)
      .Text(reading.receivedUtc)
      .Text(reading.device)
      .Text(reading.programVersion)
      .Text(reading.archivedUtc)
      .Maybe(reading.panel);
  return row;
}

// The statements run through SOCI.
// What the server says to the program: warnings and worse.
inline constexpr const char* kQuietNotices = "SET client_min_messages = WARNING";
// The schema public pinned as the search path where the server's default one
// is in force (see the connection's opening).
inline constexpr const char* kPinSearchPath =
    "SELECT count(set_config('search_path', 'public', false)) FROM pg_settings "
    "WHERE name = 'search_path' AND source = 'default'";
// How far the write-ahead log goes: written on a primary, replayed on a
// replica.
inline constexpr const char* kWalPosition =
    "SELECT (COALESCE(CASE WHEN pg_is_in_recovery() THEN pg_last_wal_replay_lsn()"
    " ELSE pg_current_wal_lsn() END, '0/0') - '0/0'::pg_lsn)::bigint";
// A transaction that only reads, seeing one snapshot throughout.
inline constexpr const char* kBeginRead = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";
// What stitching needs of a stored reading.
inline constexpr const char* kReadingById =
    "SELECT model, verdict, panel_id, received_utc, newest_event, sha256 FROM readings "
    "WHERE id = :id";
// A reading's raw bytes, as hexadecimal text.
inline constexpr const char* kRawBytes = "SELECT encode(raw, 'hex') FROM readings WHERE id = :id";
// A change added to the log, with its id.
inline constexpr const char* kNoteChange =
    "INSERT INTO change_log (at_utc, action, reading_id, from_panel, from_name, "
    "into_panel, into_name, host, device, program_version, undoes) VALUES (:at, :action, "
    ":reading, :from_panel, :from_name, :into_panel, :into_name, :host, :device, "
    ":program, :undoes) RETURNING id";
// A panel by its id.
inline constexpr const char* kPanelById = "SELECT name, model FROM panels WHERE id = :id";
// Every event of a history, oldest first.
inline constexpr const char* kHistoryEvents =
    "SELECT seq, record, reading_id FROM history_events WHERE "
    "panel_id = :p ORDER BY seq";
// The codes of the last search forgotten, the new ones put in from two arrays,
// and counted for the planner (without statistics it would take the
// temporary table for a large one).
inline constexpr const char* kClearSearchCodes = "DELETE FROM search_codes";
inline constexpr const char* kFillSearchCodes =
    "INSERT INTO search_codes (model, code) SELECT DISTINCT u.m, u.c FROM "
    "unnest(CAST(:a AS integer[]), CAST(:b AS integer[])) AS u(m, c)";
inline constexpr const char* kAnalyzeSearchCodes = "ANALYZE search_codes";

}  // namespace kelvo::archive::pg
