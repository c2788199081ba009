// Reading the archive back: its panels, readings, raw bytes and histories,
// and the full check of what it holds.

#include "archive/archive_impl.h"

#include <map>

#include "archive/sha256.h"

namespace kelvo::archive {

// Walks the panel's stitched readings with `first` as the seq of the next reading's first appended
// event. The rows must therefore come in stitching order, or each later offset is wrong. Adding
// the offset to an event's seq gives its place in the reading, counted from 1.
std::map<ll, ll> Archive::Impl::SlotOffsets(ll panel) {
  std::map<ll, ll> offsets;
  ll first = 1;
  soci::rowset<soci::row> rows = (sql_.prepare << sql::lookup::kStitchedReadings, soci::use(panel));
  for (soci::row& r : rows) {
    // A first reading with overlap 0 and 100 new events gets 0 + 1 - 1 = 0, and `first` becomes
    // 101. A second with overlap 90 and 10 new events gets 90 + 1 - 101 = -10, so its seq 101 is
    // the reading's event 91.
    offsets[Int(r, 0)] = Int(r, 1) + 1 - first;
    first += Int(r, 2);
  }
  return offsets;
}

std::vector<PanelInfo> PanelRows(Archive::Impl& impl, bool listedOnly) {
  std::vector<PanelInfo> panels;
  impl.ForEachRow(listedOnly ? sql::lookup::kListedPanels : sql::lookup::kAllPanels,
                  [&](soci::row& r) {
                    PanelInfo info;
                    info.id = Archive::Impl::Int(r, 0);
                    info.name = Archive::Impl::Text(r, 1);
                    info.model = static_cast<int>(Archive::Impl::Int(r, 2));
                    info.readings = Archive::Impl::Int(r, 3);
                    info.events = Archive::Impl::Int(r, 4);
                    // A null time leaves lastReading unset, so a panel without one stays distinct
                    // from one read at some default time.
                    if (r.get_indicator(5) == soci::i_ok)
                      info.lastReading = ParseUtc(Archive::Impl::Text(r, 5));
                    panels.push_back(std::move(info));
                  });
  return panels;
}

std::vector<PanelInfo> Archive::Panels() {
  return Watched(*impl_, Deadline::Lookup, [&] { return PanelRows(*impl_, true); });
}

// One query serves all the panels: it gives a row per panel and reading, with the panel's own
// columns repeated, and the loop folds these into one summary per panel.
std::vector<PanelSummary> Archive::PanelSummaries(std::size_t stitched) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<PanelSummary> panels;
    // SOCI binds `use` variables by reference, so the value needs a named local that outlives the
    // rowset.
    const ll k = static_cast<ll>(stitched);
    soci::rowset<soci::row> rows =
        (impl_->sql_.prepare << sql::lookup::kPanelSummaries, soci::use(k));
    for (soci::row& r : rows) {
      const ll id = Impl::Int(r, 0);
      // Only the last summary is compared, so a panel's rows must be adjacent; rows interleaved
      // with another panel's would give the same panel twice.
      if (panels.empty() || panels.back().info.id != id) {
        PanelSummary& panel = panels.emplace_back();
        panel.info.id = id;
        panel.info.name = Impl::Text(r, 1);
        panel.info.model = static_cast<int>(Impl::Int(r, 2));
        panel.info.readings = Impl::Int(r, 3);
        panel.info.events = Impl::Int(r, 4);
        if (r.get_indicator(5) == soci::i_ok) panel.info.lastReading = ParseUtc(Impl::Text(r, 5));
      }
      if (r.get_indicator(6) != soci::i_ok) continue;  // no reading (none can be: it is listed)
      PanelSummary& panel = panels.back();
      const TimePoint received = ParseUtc(Impl::Text(r, 7)).value_or(TimePoint{});
      if (Impl::Int(r, 10) == 1) panel.device = Impl::Text(r, 8);
      // A row may be there only for the device, so the rank is tested here too: with `stitched` 2,
      // a row whose column 12 is 3 can still set the device but adds nothing to lastStitched.
      if (Impl::Int(r, 11) == 1 && Impl::Int(r, 12) <= k)
        panel.lastStitched.push_back(
            {Impl::Int(r, 6), received, static_cast<std::size_t>(Impl::Int(r, 9))});
    }
    return panels;
  });
}

// Searches the unlisted panels as well, so a name can be found here that Panels() does not show.
// The comparison is exact, including case.
std::optional<PanelInfo> Archive::FindPanel(const std::string& name) {
  return Watched(*impl_, Deadline::Lookup, [&]() -> std::optional<PanelInfo> {
    for (PanelInfo& info : PanelRows(*impl_, false))
      if (info.name == name) return std::move(info);
    return std::nullopt;
  });
}

namespace {

// Shared by four queries (kReadingsOfPanel, kReadings, kUnassignedReadings, kReading): each must
// select these eleven columns in this order, as they are read by position.
ReadingInfo ReadingOfRow(soci::row& r) {
  ReadingInfo info;
  info.id = Archive::Impl::Int(r, 0);
  info.sha256 = Archive::Impl::Text(r, 1);
  info.model = static_cast<int>(Archive::Impl::Int(r, 2));
  // A verdict name this program does not know is shown as WrongLength rather than failing the
  // whole list; likewise an unreadable receive time becomes the clock's epoch.
  info.verdict = VerdictFromName(Archive::Impl::Text(r, 3)).value_or(Verdict::WrongLength);
  info.size = static_cast<std::size_t>(Archive::Impl::Int(r, 4));
  info.receivedUtc = ParseUtc(Archive::Impl::Text(r, 5)).value_or(TimePoint{});
  info.device = Archive::Impl::Text(r, 6);
  info.programVersion = Archive::Impl::Text(r, 7);
  if (r.get_indicator(8) == soci::i_ok) info.panel = Archive::Impl::Text(r, 8);
  info.newEvents = static_cast<std::size_t>(Archive::Impl::Int(r, 9));
  info.events = static_cast<std::size_t>(Archive::Impl::Int(r, 10));
  return info;
}

}  // namespace

std::vector<ReadingInfo> Archive::Readings(std::optional<std::string> panel) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<ReadingInfo> readings;
    if (panel) {
      soci::rowset<soci::row> rows =
          (impl_->sql_.prepare << sql::lookup::kReadingsOfPanel, soci::use(*panel));
      for (soci::row& r : rows) readings.push_back(ReadingOfRow(r));
    } else {
      impl_->ForEachRow(sql::lookup::kReadings,
                        [&](soci::row& r) { readings.push_back(ReadingOfRow(r)); });
    }
    return readings;
  });
}

std::vector<ReadingInfo> Archive::UnassignedReadings() {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<ReadingInfo> readings;
    impl_->ForEachRow(sql::lookup::kUnassignedReadings,
                      [&](soci::row& r) { readings.push_back(ReadingOfRow(r)); });
    return readings;
  });
}

std::optional<ReadingInfo> Archive::FindReading(std::int64_t id) {
  return Watched(*impl_, Deadline::Lookup, [&]() -> std::optional<ReadingInfo> {
    const ll key = id;
    soci::rowset<soci::row> rows = (impl_->sql_.prepare << sql::lookup::kReading, soci::use(key));
    // Returns at the first row; the loop body is not entered when no reading has this id, which
    // then gives nullopt.
    for (soci::row& r : rows) return ReadingOfRow(r);
    return std::nullopt;
  });
}

std::optional<std::vector<std::uint8_t>> Archive::Raw(std::int64_t id) {
  return Watched(*impl_, Deadline::Lookup, [&]() -> std::optional<std::vector<std::uint8_t>> {
    const auto row = impl_->engine_->ReadingById(id);
    if (!row) return std::nullopt;
    std::vector<std::uint8_t> raw = impl_->engine_->RawBytes(id);
    // The hash is computed again at every call, so altered bytes are never returned: nullopt means
    // no such reading, while damage throws.
    if (Sha256Hex(raw) != row->sha)
      throw DamagedReading("archive " + location_.Display() + ": reading " + std::to_string(id) +
                           " is damaged: its bytes no longer match the SHA-256 stored with them "
                           "(" +
                           row->sha + ")");
    return raw;
  });
}

std::vector<std::string> Archive::Check() {
  return Watched(*impl_, Deadline::Lookup, [&] {
    std::vector<std::string> problems;
    // The engine's findings become a single entry, and the readings are still checked after it.
    if (std::vector<std::string> file = impl_->engine_->IntegrityProblems(); !file.empty())
      problems.push_back(DamagedArchiveMessage(location_, file));
    // The ids are gathered first, so the id query is finished before other statements run on the
    // same connection. Raw bytes are then loaded one reading at a time.
    std::vector<ll> ids;
    impl_->ForEachRow(sql::lookup::kReadingIds,
                      [&](soci::row& r) { ids.push_back(Impl::Int(r, 0)); });
    for (ll id : ids) {
      const auto row = impl_->engine_->ReadingById(id);
      // Unlike Raw(), a mismatch is noted and the loop goes on, so one run names every damaged
      // reading. An id whose row is gone by now is skipped.
      if (row && Sha256Hex(impl_->engine_->RawBytes(id)) != row->sha)
        problems.push_back("reading " + std::to_string(id) +
                           ": its bytes no longer match their SHA-256");
    }
    return problems;
  });
}

std::optional<PanelHistory> Archive::History(const std::string& panel) {
  return Watched(*impl_, Deadline::Lookup, [&]() -> std::optional<PanelHistory> {
    Impl& db = *impl_;
    const auto row = db.engine_->PanelByName(panel);
    // An unknown name gives nullopt, whereas a known panel with no events gives a history whose
    // event list is empty.
    if (!row) return std::nullopt;
    PanelHistory history;
    history.panel = row->name;
    history.model = row->model;
    history.events = db.engine_->HistoryEvents(row->id);
    const std::map<ll, ll> offsets = db.SlotOffsets(row->id);
    for (HistoryEntry& e : history.events)
      if (const auto it = offsets.find(e.reading); it != offsets.end()) e.slot = e.seq + it->second;
    const ll id = row->id;
    soci::rowset<soci::row> rows = (db.sql_.prepare << sql::lookup::kGaps, soci::use(id));
    for (soci::row& r : rows)
      history.gaps.push_back({static_cast<std::size_t>(Impl::Int(r, 0)),
                              GapKindFromName(Impl::Text(r, 1)), Impl::Int(r, 2)});
    return history;
  });
}

}  // namespace kelvo::archive
