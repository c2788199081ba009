#pragma once
// The statements of a search, alike on both engines; every value is a bound
// parameter. The arrays hold one whole statement per combination of filters,
// indexed by the filters as bits (see VariantOf): 1 panel, 2 date range,
// 4 codes (the codes searched for are in search_codes). Panel by panel
// (SQLite keeps the order a CROSS JOIN gives; PostgreSQL plans it as any
// join), each panel's events read through the index of its codes or of its
// times.

#include <string>
#include <string_view>

namespace kelvo::archive::search_sql {

// The newest `:limit_rows` matches, in the search's order.
inline constexpr const char* kHits[8] = {
    // 0: every event
    "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id FROM panels p CROSS JOIN "
    "history_events e WHERE e.panel_id = p.id ORDER BY e.event_time DESC NULLS LAST, "
    "p.name, e.seq DESC LIMIT :limit_rows",
    // 1: panel
    "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id FROM panels p CROSS JOIN "
    "history_events e WHERE e.panel_id = p.id AND p.name = :panel ORDER BY e.event_time "
    "DESC NULLS LAST, p.name, e.seq DESC LIMIT :limit_rows",
    // 2: date range
    "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id FROM panels p CROSS JOIN "
    "history_events e WHERE e.panel_id = p.id AND e.event_time >= :from_time AND "
    "e.event_time <= :to_time ORDER BY e.event_time DESC NULLS LAST, p.name, e.seq DESC "
    "LIMIT :limit_rows",
    // 3: panel, date range
    "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id FROM panels p CROSS JOIN "
    "history_events e WHERE e.panel_id = p.id AND p.name = :panel AND e.event_time >= "
    ":from_time AND e.event_time <= :to_time ORDER BY e.event_time DESC NULLS LAST, p.name, "
    "e.seq DESC LIMIT :limit_rows",
    // 4: codes
    "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id FROM panels p CROSS JOIN "
    "search_codes s CROSS JOIN history_events e WHERE s.model = p.model AND e.panel_id = "
    "p.id AND e.code = s.code ORDER BY e.event_time DESC NULLS LAST, p.name, e.seq DESC "
    "LIMIT :limit_rows",
    // 5: codes, panel
    "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id FROM panels p CROSS JOIN "
    "search_codes s CROSS JOIN history_events e WHERE s.model = p.model AND e.panel_id = "
    "p.id AND e.code = s.code AND p.name = :panel ORDER BY e.event_time DESC NULLS LAST, "
    "p.name, e.seq DESC LIMIT :limit_rows",
    // 6: codes, date range
    "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id FROM panels p CROSS JOIN "
    "search_codes s CROSS JOIN history_events e WHERE s.model = p.model AND e.panel_id = "
    "p.id AND e.code = s.code AND e.event_time >= :from_time AND e.event_time <= :to_time "
    "ORDER BY e.event_time DESC NULLS LAST, p.name, e.seq DESC LIMIT :limit_rows",
    // 7: codes, panel, date range
    "SELECT p.name, p.model, e.seq, e.record, e.reading_id, p.id FROM panels p CROSS JOIN "
    "search_codes s CROSS JOIN history_events e WHERE s.model = p.model AND e.panel_id = "
    "p.id AND e.code = s.code AND p.name = :panel AND e.event_time >= :from_time AND "
    "e.event_time <= :to_time ORDER BY e.event_time DESC NULLS LAST, p.name, e.seq DESC "
    "LIMIT :limit_rows",
};

// How many events match.
inline constexpr const char* kCount[8] = {
    // 0: every event
    "SELECT COALESCE(sum(m), 0) FROM (SELECT (SELECT max(e.seq) FROM history_events e WHERE "
    "e.panel_id = p.id) AS m FROM panels p) AS t",
    // 1: panel
    "SELECT count(*) FROM panels p CROSS JOIN history_events e WHERE e.panel_id = p.id AND "
    "p.name = :panel",
    // 2: date range
    "SELECT count(*) FROM panels p CROSS JOIN history_events e WHERE e.panel_id = p.id AND "
    "e.event_time >= :from_time AND e.event_time <= :to_time",
    // 3: panel, date range
    "SELECT count(*) FROM panels p CROSS JOIN history_events e WHERE e.panel_id = p.id AND "
    "p.name = :panel AND e.event_time >= :from_time AND e.event_time <= :to_time",
    // 4: codes
    "SELECT count(*) FROM panels p CROSS JOIN search_codes s CROSS JOIN history_events e "
    "WHERE s.model = p.model AND e.panel_id = p.id AND e.code = s.code",
    // 5: codes, panel
    "SELECT count(*) FROM panels p CROSS JOIN search_codes s CROSS JOIN history_events e "
    "WHERE s.model = p.model AND e.panel_id = p.id AND e.code = s.code AND p.name = :panel",
    // 6: codes, date range
    "SELECT count(*) FROM panels p CROSS JOIN search_codes s CROSS JOIN history_events e "
    "WHERE s.model = p.model AND e.panel_id = p.id AND e.code = s.code AND e.event_time >= "
    ":from_time AND e.event_time <= :to_time",
    // 7: codes, panel, date range
    "SELECT count(*) FROM panels p CROSS JOIN search_codes s CROSS JOIN history_events e "
    "WHERE s.model = p.model AND e.panel_id = p.id AND e.code = s.code AND p.name = :panel "
    "AND e.event_time >= :from_time AND e.event_time <= :to_time",
};

// The time of the n-th newest match in a date range (`:skip` = n - 1), read
// from the indexes alone.
inline constexpr const char* kNthTime[8] = {
    // 0: every event: none (a date range is needed)
    nullptr,
    // 1: panel: none (a date range is needed)
    nullptr,
    // 2: date range
    "SELECT e.event_time FROM panels p CROSS JOIN history_events e WHERE e.panel_id = p.id "
    "AND e.event_time >= :from_time AND e.event_time <= :to_time ORDER BY e.event_time DESC "
    "LIMIT 1 OFFSET :skip",
    // 3: panel, date range
    "SELECT e.event_time FROM panels p CROSS JOIN history_events e WHERE e.panel_id = p.id "
    "AND p.name = :panel AND e.event_time >= :from_time AND e.event_time <= :to_time ORDER "
    "BY e.event_time DESC LIMIT 1 OFFSET :skip",
    // 4: codes: none (a date range is needed)
    nullptr,
    // 5: codes, panel: none (a date range is needed)
    nullptr,
    // 6: codes, date range
    "SELECT e.event_time FROM panels p CROSS JOIN search_codes s CROSS JOIN history_events "
    "e WHERE s.model = p.model AND e.panel_id = p.id AND e.code = s.code AND e.event_time "
    ">= :from_time AND e.event_time <= :to_time ORDER BY e.event_time DESC LIMIT 1 OFFSET "
    ":skip",
    // 7: codes, panel, date range
    "SELECT e.event_time FROM panels p CROSS JOIN search_codes s CROSS JOIN history_events "
    "e WHERE s.model = p.model AND e.panel_id = p.id AND e.code = s.code AND p.name = "
    ":panel AND e.event_time >= :from_time AND e.event_time <= :to_time ORDER BY "
    "e.event_time DESC LIMIT 1 OFFSET :skip",
};

// The newest calendar time of any event, panel by panel.
inline constexpr const char* kNewestTime =
    "SELECT max(m) FROM (SELECT (SELECT max(e.event_time) FROM history_events e WHERE "
    "e.panel_id = p.id) AS m FROM panels p) AS t";

// The panels a search over many reads, each with its events.
inline constexpr const char* kPanelNamed = "SELECT id, model, name FROM panels WHERE name = :name";
inline constexpr const char* kPanelsByName = "SELECT id, model, name FROM panels ORDER BY name";

// One panel's matching events in the order of a search: those with a
// calendar time newest first (the same time: seq newest first), read
// through the panel's time index, then those without one, seq newest first.
// [0] every event, [1] the codes in search_codes; the date range bounds the
// first, and leaves out the second.
inline constexpr const char* kPanelTimed[2] = {
    "SELECT e.seq, e.record, e.reading_id, e.event_time FROM history_events e WHERE "
    "e.panel_id = :panel AND e.event_time >= :from_time AND e.event_time <= :to_time ORDER "
    "BY e.event_time DESC, e.seq DESC",
    "SELECT e.seq, e.record, e.reading_id, e.event_time FROM search_codes s CROSS JOIN "
    "history_events e WHERE s.model = :model AND e.panel_id = :panel AND e.code = s.code "
    "AND e.event_time >= :from_time AND e.event_time <= :to_time ORDER BY e.event_time "
    "DESC, e.seq DESC",
};

// The same without a calendar time, in named parts: the engine's choice of
// index (EngineSchema::untimedIndex) goes right after the table it reads,
// between the FROM and the WHERE.
inline constexpr const char* kPanelUntimedColumns =
    "SELECT e.seq, e.record, e.reading_id, e.event_time ";
inline constexpr const char* kPanelUntimedFrom[2] = {
    "FROM history_events e",
    "FROM search_codes s CROSS JOIN history_events e",
};
inline constexpr const char* kPanelUntimedWhere[2] = {
    " WHERE e.panel_id = :panel AND e.event_time IS NULL ORDER BY e.seq DESC",
    " WHERE s.model = :model AND e.panel_id = :panel AND e.code = s.code AND e.event_time IS NULL "
    "ORDER BY e.seq DESC",
};
inline std::string PanelUntimed(bool codes, std::string_view index) {
  std::string query = kPanelUntimedColumns;
  query += kPanelUntimedFrom[codes];
  query += index;
  query += kPanelUntimedWhere[codes];
  return query;
}

}  // namespace kelvo::archive::search_sql
