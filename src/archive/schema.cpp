#include "archive/schema.h"

#include <string>

namespace kelvo::archive {

namespace {

// The steps are written once, with the words the engines spell differently:
// `id` the type of a key numbered by the database, `blob` that of raw bytes,
// `keyed` what makes a table stored by its primary key alone.
std::vector<std::vector<std::string>> Steps(const std::string& id, const std::string& blob,
                                            const std::string& keyed) {
  return {
      // Version 1: the captures and the panels.
      {"CREATE TABLE archive_meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
       "CREATE TABLE panels (id " + id +
           " PRIMARY KEY, name TEXT NOT NULL UNIQUE, model INTEGER NOT NULL, created_utc TEXT NOT "
           "NULL)",
       "CREATE TABLE readings (id " + id + " PRIMARY KEY, sha256 TEXT NOT NULL, " +
           "model INTEGER NOT NULL, raw " + blob + " NOT NULL, size INTEGER NOT NULL, " +
           "verdict TEXT NOT NULL, event_count INTEGER NOT NULL, newest_event BIGINT NOT NULL, "
           "received_utc TEXT NOT NULL, device TEXT NOT NULL, program_version TEXT NOT NULL, "
           "archived_utc TEXT NOT NULL, panel_id BIGINT REFERENCES panels(id), "
           "UNIQUE (sha256, model))",
       "CREATE INDEX readings_panel ON readings (panel_id, received_utc)",
       "CREATE TABLE assignments (id " + id +
           " PRIMARY KEY, reading_id BIGINT NOT NULL REFERENCES readings(id), "
           "panel_id BIGINT REFERENCES panels(id), assigned_utc TEXT NOT NULL)"},
      // Version 2: the stitched histories.
      {"CREATE TABLE history_events (panel_id BIGINT NOT NULL REFERENCES panels(id), "
       "seq INTEGER NOT NULL, record BIGINT NOT NULL, code INTEGER NOT NULL, "
       "event_time BIGINT, reading_id BIGINT NOT NULL REFERENCES readings(id), "
       "PRIMARY KEY (panel_id, seq))" +
           keyed,
       "ALTER TABLE panels ADD COLUMN last_record BIGINT",
       "CREATE INDEX history_events_time ON history_events (event_time)",
       "CREATE INDEX history_events_code ON history_events (code, event_time)",
       "CREATE TABLE history_gaps (panel_id BIGINT NOT NULL REFERENCES panels(id), "
       "after_seq INTEGER NOT NULL, kind TEXT NOT NULL, "
       "reading_id BIGINT NOT NULL REFERENCES readings(id), PRIMARY KEY (panel_id, after_seq))",
       "CREATE TABLE history_readings (reading_id BIGINT PRIMARY KEY REFERENCES readings(id), "
       "panel_id BIGINT NOT NULL REFERENCES panels(id), position INTEGER NOT NULL, "
       "overlap INTEGER NOT NULL, new_events INTEGER NOT NULL)",
       "CREATE INDEX history_readings_panel ON history_readings (panel_id, position)"},
      // Version 3: search indexes led by the panel (so a code alone names
      // the text of an event within it): a text search reads, panel by
      // panel, only the events of the codes it matches, and a date range
      // each panel's stretch of it. A panel's new events go to the ends of
      // its own stretches of them (its events come with rising times), so
      // storing a reading touches few pages, however large the archive. The
      // history is derived from the readings (and built again from them when
      // needed): its events no longer check their panel and reading on every
      // insert.
      {"DROP INDEX history_events_time", "DROP INDEX history_events_code",
       "CREATE TABLE history_events_v3 (panel_id BIGINT NOT NULL, seq INTEGER NOT NULL, "
       "record BIGINT NOT NULL, code INTEGER NOT NULL, event_time BIGINT, "
       "reading_id BIGINT NOT NULL, PRIMARY KEY (panel_id, seq))" +
           keyed,
       "INSERT INTO history_events_v3 (panel_id, seq, record, code, event_time, reading_id) "
       "SELECT panel_id, seq, record, code, event_time, reading_id FROM history_events",
       "DROP TABLE history_events", "ALTER TABLE history_events_v3 RENAME TO history_events",
       "CREATE INDEX history_events_by_code ON history_events (panel_id, code, event_time)",
       "CREATE INDEX history_events_by_time ON history_events (panel_id, event_time)"},
      // Version 4: the state at the end of each panel's history, kept as
      // readings are stored (stored_state.h), so that the list of what is
      // open at every panel replays no history. Filled by the migration.
      {"CREATE TABLE panel_states (panel_id BIGINT PRIMARY KEY, role_version INTEGER NOT NULL, "
       "events BIGINT NOT NULL, readings BIGINT NOT NULL, kinds INTEGER NOT NULL, "
       "state TEXT NOT NULL)"},
      // Version 5: the log of changes: every assignment of a reading to a panel, every
      // rename, merge and undone merge, with when, the panels' names then,
      // and the host, device and program that made it. A merge's readings
      // are listed, so that it can be undone.
      {"CREATE TABLE change_log (id " + id +
           " PRIMARY KEY, at_utc TEXT NOT NULL, action TEXT NOT NULL, "
           "reading_id BIGINT REFERENCES readings(id), "
           "from_panel BIGINT REFERENCES panels(id), from_name TEXT, "
           "into_panel BIGINT REFERENCES panels(id), into_name TEXT, "
           "host TEXT NOT NULL, device TEXT NOT NULL, program_version TEXT NOT NULL, "
           "undoes BIGINT REFERENCES change_log(id), undone_by BIGINT REFERENCES change_log(id))",
       "CREATE TABLE change_log_readings (change_id BIGINT NOT NULL REFERENCES change_log(id), "
       "reading_id BIGINT NOT NULL REFERENCES readings(id), PRIMARY KEY (change_id, reading_id))" +
           keyed},
  };
}

}  // namespace

const EngineSchema& SqliteSchema() {
  static const EngineSchema schema{
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'archive_meta'",
      "SELECT count(*) FROM sqlite_master WHERE type = 'table'",
      // BEGIN IMMEDIATE holds the file's write lock already.
      nullptr,
      Steps("INTEGER", "BLOB", " WITHOUT ROWID"),
      {" INDEXED BY history_events_by_time", " INDEXED BY history_events_by_code"},
  };
  return schema;
}

const EngineSchema& PostgresqlSchema() {
  static const EngineSchema schema{
      // Asked at every open: the catalogue's own look-up of the name, not
      // the information schema's views (which join half the catalogue).
      // The schema is the archive's one, public unless the address, role or
      // database set a search path (the connection sets it, see
      // pg_statements.cpp), never one named after the role.
      "SELECT count(to_regclass(quote_ident(current_schema()) || '.archive_meta'))",
      // The catalogue, not the information schema, which shows a role only
      // the tables it has a privilege on: another program's tables count
      // whoever asks.
      "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
      "c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p', 'v', 'm', "
      "'f')",
      "SELECT pg_advisory_xact_lock(7300731)",
      Steps("BIGSERIAL", "BYTEA", ""),
      {"", ""},
  };
  return schema;
}

}  // namespace kelvo::archive
