#pragma once
// The archive's tables on each engine, version by version: version 1 keeps
// the captures and the panels; version 2 adds the stitched histories (built
// from the readings when an archive is migrated); version 3 leads the search
// indexes by the panel; version 4 keeps each panel's state (panel_states);
// version 5 adds the log of changes (assignments, renames, merges).

#include <array>
#include <string>
#include <vector>

namespace kelvo::archive {

struct EngineSchema {
  // One row: 1 when the archive's own table archive_meta exists, else 0.
  const char* countArchiveTables;
  // One row: how many tables the database holds.
  const char* countTables;
  // Run first in a migration's transaction, so that two programs do not
  // migrate one archive at once; nullptr when the transaction's own lock
  // does that.
  const char* migrationLock;
  // steps[v] brings an archive of version v to version v + 1.
  std::vector<std::vector<std::string>> steps;
  // Put right after the table a panel's search for its events without a
  // calendar time reads (search_sql::PanelUntimed), all of them [0] or of
  // the codes searched for [1], from version 3 on: the engine's way to read
  // them through the index of times or codes (else SQLite's planner reads
  // every event of the panel).
  std::array<const char*, 2> untimedIndex;
};

// The version that added panel_states: migrating to it computes every
// panel's state.
inline constexpr int kStoredStateVersion = 4;

const EngineSchema& SqliteSchema();
const EngineSchema& PostgresqlSchema();

// The catalogue codes a search looks for, a table of each connection, made
// by the first search that looks for codes (see Statements::SetSearchCodes):
// opening the archive for anything else makes none.
inline constexpr const char* kCreateSearchCodes =
    "CREATE TEMP TABLE IF NOT EXISTS search_codes (model INTEGER NOT NULL, code INTEGER NOT NULL, "
    "PRIMARY KEY (model, code))";

// A panel's kept state in place of the one it had (alike on both engines;
// parameters in this order).
inline constexpr const char* kSaveState =
    "INSERT INTO panel_states (panel_id, role_version, events, readings, kinds, state) VALUES "
    "(:panel, :version, :events, :readings, :kinds, :state) ON CONFLICT (panel_id) DO UPDATE SET "
    "role_version = excluded.role_version, events = excluded.events, readings = "
    "excluded.readings, kinds = excluded.kinds, state = excluded.state";

}  // namespace kelvo::archive
