#pragma once
// The statements the archive runs alike on both engines over the engine's
// connection, by purpose; every value is a bound parameter. The search's
// are in search_sql.h, each engine's own in its statements' files
// (sqlite_statements.cpp, pg_sql.h) and the schema in schema.cpp.

namespace kelvo::archive::sql {

// Transactions and the savepoint a batch runs each step in.
namespace tx {

// A step of a batch, undone alone when it fails.
inline constexpr const char* kSavepoint = "SAVEPOINT step";
inline constexpr const char* kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT step";
inline constexpr const char* kReleaseSavepoint = "RELEASE SAVEPOINT step";
// The transaction ended.
inline constexpr const char* kRollback = "ROLLBACK";
inline constexpr const char* kCommit = "COMMIT";

}  // namespace tx

// Opening: the identity and the schema version (archive_open.cpp).
namespace opening {

// The archive's UUID, and one added when it has none.
inline constexpr const char* kIdentity = "SELECT value FROM archive_meta WHERE name = 'archive_id'";
inline constexpr const char* kAddIdentity =
    "INSERT INTO archive_meta (name, value) VALUES ('archive_id', :id) ON CONFLICT "
    "(name) DO NOTHING";
// The schema version, as the first migration notes it and the next ones change it.
inline constexpr const char* kSchemaVersion =
    "SELECT value FROM archive_meta WHERE name = 'schema_version'";
inline constexpr const char* kFirstVersion =
    "INSERT INTO archive_meta (name, value) VALUES ('schema_version', :v)";
inline constexpr const char* kNextVersion =
    "UPDATE archive_meta SET value = :v WHERE name = 'schema_version'";
// Every panel, whose history (or kept state) a migration makes.
inline constexpr const char* kPanelIds = "SELECT id FROM panels ORDER BY id";

}  // namespace opening

// Storing and stitching (archive_store.cpp).
namespace store {

// What stitching a reading added: its overlap and new events, and the gap before them.
inline constexpr const char* kStitchedStep =
    "SELECT overlap, new_events FROM history_readings WHERE reading_id = :r";
inline constexpr const char* kGapOfReading = "SELECT kind FROM history_gaps WHERE reading_id = :r";
// A panel's history removed, to be built again.
inline constexpr const char* kForgetEvents = "DELETE FROM history_events WHERE panel_id = :p";
inline constexpr const char* kForgetGaps = "DELETE FROM history_gaps WHERE panel_id = :p";
inline constexpr const char* kForgetStitched = "DELETE FROM history_readings WHERE panel_id = :p";
// A panel's complete readings in the order they are stitched in.
inline constexpr const char* kCompleteReadings =
    "SELECT id, model FROM readings WHERE panel_id = :p AND verdict = "
    "'complete' ORDER BY received_utc, newest_event, sha256";
// The panels of a model with the last event of their histories (Suggest).
inline constexpr const char* kPanelEnds =
    "SELECT id, last_record FROM panels WHERE model = :m AND "
    "last_record IS NOT NULL";

}  // namespace store

// Reading the archive back (archive_lookup.cpp).
namespace lookup {

// A panel's stitched readings in order, with their overlaps and new events.
inline constexpr const char* kStitchedReadings =
    "SELECT reading_id, overlap, new_events FROM history_readings WHERE "
    "panel_id = :p ORDER BY position";
// Every reading (Check).
inline constexpr const char* kReadingIds = "SELECT id FROM readings ORDER BY id";
// A history's gaps.
inline constexpr const char* kGaps =
    "SELECT after_seq, kind, reading_id FROM history_gaps WHERE "
    "panel_id = :p ORDER BY after_seq";

// The panels with their counts: the ones listed to the technician (of a
// model, with readings), and every one. seq numbers a history densely from 1.
inline constexpr const char* kListedPanels =
    "SELECT p.id, p.name, p.model, "
    "(SELECT count(*) FROM readings r WHERE r.panel_id = p.id), "
    "(SELECT COALESCE(max(e.seq), 0) FROM history_events e WHERE e.panel_id = p.id), "
    "(SELECT max(r.received_utc) FROM readings r WHERE r.panel_id = p.id) "
    "FROM panels p "
    "WHERE p.model <> 0 AND "
    "EXISTS (SELECT 1 FROM readings r WHERE r.panel_id = p.id) "
    "ORDER BY p.name";
inline constexpr const char* kAllPanels =
    "SELECT p.id, p.name, p.model, "
    "(SELECT count(*) FROM readings r WHERE r.panel_id = p.id), "
    "(SELECT COALESCE(max(e.seq), 0) FROM history_events e WHERE e.panel_id = p.id), "
    "(SELECT max(r.received_utc) FROM readings r WHERE r.panel_id = p.id) "
    "FROM panels p "
    "ORDER BY p.name";

// The listed panels (as kListedPanels, their counts made once each) each
// with its last reading (n = 1) and its last :k readings stitched into its
// history (complete, of its model: stitched = 1, k = 1 the last), newest
// first in one ordering of each panel's readings: that of kReadings, which
// each engine reverses exactly (its NULLs included) when it orders
// descending (PanelSummaries).
inline constexpr const char* kPanelSummaries =
    "WITH listed AS MATERIALIZED (SELECT p.id, p.name, p.model, "
    "(SELECT count(*) FROM readings r WHERE r.panel_id = p.id) AS readings, "
    "(SELECT COALESCE(max(e.seq), 0) FROM history_events e WHERE e.panel_id = p.id) AS events, "
    "(SELECT max(r.received_utc) FROM readings r WHERE r.panel_id = p.id) AS last_utc "
    "FROM panels p WHERE p.model <> 0 AND "
    "EXISTS (SELECT 1 FROM readings r WHERE r.panel_id = p.id)), "
    "ranked AS (SELECT r.panel_id, r.id, r.received_utc, r.device, h.new_events, "
    "CASE WHEN r.verdict = 'complete' AND r.model = l.model THEN 1 ELSE 0 END AS stitched, "
    "row_number() OVER w AS n, "
    "sum(CASE WHEN r.verdict = 'complete' AND r.model = l.model THEN 1 ELSE 0 END) OVER w AS k "
    "FROM readings r JOIN listed l ON l.id = r.panel_id "
    "LEFT JOIN history_readings h ON h.reading_id = r.id "
    "WINDOW w AS (PARTITION BY r.panel_id ORDER BY r.received_utc DESC, r.newest_event DESC, "
    "r.sha256 DESC ROWS UNBOUNDED PRECEDING)) "
    "SELECT l.id, l.name, l.model, l.readings, l.events, l.last_utc, "
    "x.id, x.received_utc, x.device, x.new_events, x.n, x.stitched, x.k "
    "FROM listed l LEFT JOIN ranked x "
    "ON x.panel_id = l.id AND (x.n = 1 OR (x.stitched = 1 AND x.k <= :k)) "
    "ORDER BY l.name, x.n DESC";

// Readings with their panels and what each brought to its history: of one
// panel, every one, those waiting for a panel (in none, or in a panel of no
// model, made by imports that named none), and one by id.
inline constexpr const char* kReadingsOfPanel =
    "SELECT r.id, r.sha256, r.model, r.verdict, r.size, r.received_utc, r.device, "
    "r.program_version, p.name, h.new_events, r.event_count FROM readings r LEFT JOIN panels "
    "p ON p.id = r.panel_id LEFT JOIN history_readings h ON h.reading_id = r.id "
    "WHERE p.name = :name ORDER BY r.received_utc, r.newest_event, r.sha256";
inline constexpr const char* kReadings =
    "SELECT r.id, r.sha256, r.model, r.verdict, r.size, r.received_utc, r.device, "
    "r.program_version, p.name, h.new_events, r.event_count FROM readings r LEFT JOIN panels "
    "p ON p.id = r.panel_id LEFT JOIN history_readings h ON h.reading_id = r.id "
    "ORDER BY r.received_utc, r.newest_event, r.sha256";
inline constexpr const char* kUnassignedReadings =
    "SELECT r.id, r.sha256, r.model, r.verdict, r.size, r.received_utc, r.device, "
    "r.program_version, p.name, h.new_events, r.event_count FROM readings r LEFT JOIN panels "
    "p ON p.id = r.panel_id LEFT JOIN history_readings h ON h.reading_id = r.id "
    "WHERE r.panel_id IS NULL OR r.panel_id IN "
    "(SELECT id FROM panels WHERE model = 0) ORDER BY r.received_utc, "
    "r.sha256";
inline constexpr const char* kReading =
    "SELECT r.id, r.sha256, r.model, r.verdict, r.size, r.received_utc, r.device, "
    "r.program_version, p.name, h.new_events, r.event_count FROM readings r LEFT JOIN panels "
    "p ON p.id = r.panel_id LEFT JOIN history_readings h ON h.reading_id = r.id "
    "WHERE r.id = :id";

}  // namespace lookup

// The panels' kept states (archive_states.cpp).
namespace states {

// The panels without a state kept with the role table of this program.
inline constexpr const char* kStale =
    "SELECT p.id FROM panels p LEFT JOIN panel_states s ON s.panel_id = "
    "p.id WHERE s.panel_id IS NULL OR s.role_version <> :v ORDER BY p.id";
// What a panel's timeline needs besides its events: its gaps, and its stitched readings with their
// receive times.
inline constexpr const char* kGaps =
    "SELECT after_seq, reading_id FROM history_gaps WHERE panel_id = :p "
    "ORDER BY after_seq";
inline constexpr const char* kStitchedReadings =
    "SELECT r.id, r.received_utc FROM history_readings h JOIN readings r "
    "ON r.id = h.reading_id WHERE h.panel_id = :p ORDER BY h.position";
// The listed panels with their kept states, and whether each is the state of the history as it
// stands (PanelStates).
inline constexpr const char* kPanelStates =
    "SELECT p.name, p.model, s.kinds, CASE WHEN s.role_version = :v AND s.events = "
    "(SELECT COALESCE(max(e.seq), 0) FROM history_events e WHERE e.panel_id = p.id) "
    "AND s.readings = (SELECT count(*) FROM history_readings h WHERE h.panel_id = "
    "p.id) THEN 1 ELSE 0 END, s.state FROM panels p LEFT JOIN panel_states s ON "
    "s.panel_id = p.id WHERE p.model <> 0 AND EXISTS (SELECT 1 FROM readings r "
    "WHERE r.panel_id = p.id) ORDER BY p.name";

}  // namespace states

// Panel changes and the log of changes (archive_panels.cpp).
namespace panels {

// A panel's readings, by id.
inline constexpr const char* kReadingsOf =
    "SELECT id FROM readings WHERE panel_id = :p ORDER BY id";
// A reading a merge or unmerge moved, listed with its change.
inline constexpr const char* kNoteMoved =
    "INSERT INTO change_log_readings (change_id, reading_id) VALUES (:c, :r)";
inline constexpr const char* kRename = "UPDATE panels SET name = :name WHERE id = :id";
// A change of the log, as an unmerge looks at it, and the readings it moved with where they are
// now.
inline constexpr const char* kChange =
    "SELECT action, from_panel, into_panel, undone_by FROM change_log WHERE id = :id";
inline constexpr const char* kMovedReadings =
    "SELECT c.reading_id, r.panel_id, p.name FROM change_log_readings c "
    "JOIN readings r ON r.id = c.reading_id LEFT JOIN panels p ON p.id = "
    "r.panel_id WHERE c.change_id = :id ORDER BY c.reading_id";
inline constexpr const char* kNoteUndone = "UPDATE change_log SET undone_by = :u WHERE id = :id";
// The log of changes, newest first.
inline constexpr const char* kChanges =
    "SELECT l.id, l.at_utc, l.action, l.reading_id, l.from_name, l.into_name, l.host, "
    "l.device, l.program_version, l.undoes, l.undone_by, (SELECT count(*) FROM "
    "change_log_readings c WHERE c.change_id = l.id) FROM change_log l ORDER BY l.id DESC";

}  // namespace panels

// Pushing (archive_push.cpp).
namespace push {

// What the target of a push has already.
inline constexpr const char* kPresent = "SELECT sha256, model FROM readings";

}  // namespace push

}  // namespace kelvo::archive::sql
