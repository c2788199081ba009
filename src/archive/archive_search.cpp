// Searching the histories: the newest few matches over every panel, every
// match streamed panel by panel and merged, and how many match.

#include "archive/archive_impl.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include "archive/search_sql.h"

namespace kelvo::archive {

namespace {

// The filters of a query as bits: 1 panel, 2 date range, 4 codes.
int VariantOf(const SearchQuery& query) {
  return (query.panel ? 1 : 0) | (query.from || query.to ? 2 : 0) | (query.codes ? 4 : 0);
}

constexpr ll kLatestTime = 99991231235959LL;

// A calendar time YYYYMMDDhhmmss moved back by whole days; 0 before year 1.
ll DaysBefore(ll time, ll days) {
  const ll clock = time % 1000000;
  ll date = time / 1000000;
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(date / 10000)},
                                        std::chrono::month{static_cast<unsigned>(date / 100 % 100)},
                                        std::chrono::day{static_cast<unsigned>(date % 100)}};
  if (!ymd.ok()) return 0;
  const std::chrono::year_month_day back{std::chrono::sys_days(ymd) - std::chrono::days(days)};
  if (int(back.year()) < 1) return 0;
  date = (ll{int(back.year())} * 100 + unsigned(back.month())) * 100 + unsigned(back.day());
  return date * 1000000 + clock;
}

}  // namespace

std::vector<SearchHit> Archive::Impl::RunSearch(const SearchQuery& query, int variant, ll from,
                                                ll to, ll limit) {
  std::vector<SearchHit> hits;
  const std::string panel = query.panel.value_or(std::string());
  soci::statement st = (sql_.prepare << search_sql::kHits[variant]);
  if (variant & 1) st.exchange(soci::use(panel));
  if (variant & 2) {
    st.exchange(soci::use(from));
    st.exchange(soci::use(to));
  }
  st.exchange(soci::use(limit));
  soci::row r;
  st.exchange(soci::into(r));
  st.define_and_bind();
  st.execute();
  std::vector<ll> panels;
  while (st.fetch()) {
    hits.push_back(
        {Text(r, 0), static_cast<int>(Int(r, 1)), Int(r, 2), FromColumn(Int(r, 3)), Int(r, 4)});
    panels.push_back(Int(r, 5));
  }
  std::map<ll, std::map<ll, ll>> offsets;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    auto it = offsets.find(panels[i]);
    if (it == offsets.end()) it = offsets.emplace(panels[i], SlotOffsets(panels[i])).first;
    if (const auto at = it->second.find(hits[i].reading); at != it->second.end())
      hits[i].slot = hits[i].seq + at->second;
  }
  return hits;
}

// Each panel's events come in the search's order from a cursor of their
// own; the panels' next events wait in a heap, ordered as the search orders
// them (time newest first, events without one last, then the panels in the
// order the engine sorts their names, which is the order of ORDER BY name).
// So only one chunk of each panel's events is held, never the whole result.
void Archive::Impl::MergeSearch(const SearchQuery& query,
                                const std::function<bool(const SearchHit&)>& each) {
  if (query.codes) engine_->SetSearchCodes(*query.codes);
  const bool codes = query.codes.has_value();
  const bool dated = query.from || query.to;
  const ll from = query.from.value_or(std::numeric_limits<ll>::min());
  const ll to = query.to.value_or(std::numeric_limits<ll>::max());

  struct Stream {
    ll panel = 0;
    int model = 0;
    std::string name;
    std::unique_ptr<Cursor> cursor;
    bool untimed = false;  // reading the events without a calendar time
    CursorRow head;        // seq, record, reading, time
    // The chunk read ahead: each panel's events are read a run at a time, so
    // that its pages are read once while they are in the page cache (taken
    // a row at a time across thousands of panels, every row would be read
    // from a page evicted since).
    std::vector<CursorRow> ahead;
    std::size_t next = 0;
    std::optional<std::map<ll, ll>> offsets;
    ll offsetReading = -1;  // the reading of the last slot offset looked up
    std::optional<ll> offset;
  };
  // The indexes the engine is told to read them by are there from version 3.
  const std::string untimed =
      search_sql::PanelUntimed(codes, keepsStates_ ? engine_->Schema().untimedIndex[codes] : "");
  // A read transaction: every cursor sees the same archive.
  const bool own = depth_ == 0;
  if (own) engine_->BeginRead();
  try {
    std::vector<Stream> streams;
    const auto addPanel = [&](soci::row& r) {
      Stream s;
      s.panel = Int(r, 0);
      s.model = static_cast<int>(Int(r, 1));
      s.name = Text(r, 2);
      streams.push_back(std::move(s));
    };
    if (query.panel) {
      soci::rowset<soci::row> rows =
          (sql_.prepare << search_sql::kPanelNamed, soci::use(*query.panel));
      for (soci::row& r : rows) addPanel(r);
    } else {
      ForEachRow(search_sql::kPanelsByName, addPanel);
    }
    engine_->CacheForCursors(streams.size());
    struct CacheBack {
      Statements& engine;
      ~CacheBack() {
        try {
          engine.CacheForCursors(0);
        } catch (...) {
          // A cache left smaller is slower, nothing worse.
        }
      }
    } cacheBack{*engine_};
    // About 16 MB read ahead in all, 64 to 1024 events a panel.
    const std::size_t chunk =
        searchReadAhead_ != 0
            ? searchReadAhead_
            : std::clamp<std::size_t>((std::size_t{16} << 20) / sizeof(CursorRow) /
                                          std::max<std::size_t>(streams.size(), 1),
                                      64, 1024);
    // The next event of the stream, reading the next run when the one read
    // ahead is used up, and opening its events without a time once those
    // with one are read; false when it has none left.
    const auto advance = [&](Stream& s) {
      for (;;) {
        if (s.next < s.ahead.size()) {
          s.head = s.ahead[s.next++];
          return true;
        }
        if (s.cursor) {
          s.ahead.clear();
          s.next = 0;
          CursorRow row;
          while (s.ahead.size() < chunk && s.cursor->Next(row)) s.ahead.push_back(row);
          if (!s.ahead.empty()) continue;
        }
        if (s.cursor && (s.untimed || dated)) {
          s.cursor.reset();
          return false;
        }
        if (s.cursor) s.untimed = true;
        std::vector<std::int64_t> values;
        if (codes) values.push_back(s.model);
        values.push_back(s.panel);
        if (!s.untimed) {
          values.push_back(from);
          values.push_back(to);
        }
        s.cursor.reset();
        s.cursor = engine_->OpenCursor(s.untimed ? untimed.c_str() : search_sql::kPanelTimed[codes],
                                       values);
      }
    };
    // The heap holds each stream's next event's place in the order (and
    // nothing else, so that ordering it reads no stream), its top the first.
    struct Next {
      bool untimed = false;
      ll time = 0;
      std::size_t stream = 0;
    };
    const auto nextOf = [&](std::size_t i) {
      return Next{streams[i].untimed, streams[i].head.value[3], i};
    };
    // True when x comes after y.
    const auto after = [](const Next& x, const Next& y) {
      if (x.untimed != y.untimed) return x.untimed;
      if (!x.untimed && x.time != y.time) return x.time < y.time;
      return x.stream > y.stream;
    };
    std::vector<Next> heap;
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (advance(streams[i])) heap.push_back(nextOf(i));
    std::make_heap(heap.begin(), heap.end(), after);
    // The top replaced: moved down to its place (one pass, where pop and
    // push would take two).
    const auto settleTop = [&] {
      const std::size_t n = heap.size();
      const Next moving = heap[0];
      std::size_t at = 0;
      for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= n) break;
        if (child + 1 < n && after(heap[child], heap[child + 1])) ++child;
        if (!after(moving, heap[child])) break;
        heap[at] = heap[child];
        at = child;
      }
      heap[at] = moving;
    };
    SearchHit hit;
    while (!heap.empty()) {
      const std::size_t index = heap.front().stream;
      Stream& s = streams[index];
      if (!s.offsets) s.offsets = SlotOffsets(s.panel);
      hit.panel = s.name;
      hit.model = s.model;
      hit.seq = s.head.value[0];
      hit.key = FromColumn(s.head.value[1]);
      hit.reading = s.head.value[2];
      if (hit.reading != s.offsetReading) {
        const auto at = s.offsets->find(hit.reading);
        s.offsetReading = hit.reading;
        s.offset = at != s.offsets->end() ? std::optional<ll>(at->second) : std::nullopt;
      }
      hit.slot = s.offset ? hit.seq + *s.offset : 0;
      // The stream's next event was read ahead long ago and has left the
      // processor's cache since (thousands of panels' events came between):
      // fetched while the hit is written.
      if (s.next < s.ahead.size()) __builtin_prefetch(s.ahead.data() + s.next);
      if (!each(hit)) break;
      if (advance(s)) {
        heap.front() = nextOf(index);
      } else {
        heap.front() = heap.back();
        heap.pop_back();
      }
      if (!heap.empty()) settleTop();
    }
  } catch (...) {
    if (own) {
      try {
        sql_ << sql::tx::kRollback;
      } catch (...) {
      }
    }
    throw;
  }
  if (own) sql_ << sql::tx::kCommit;
}

void Archive::SearchEach(const SearchQuery& query,
                         const std::function<bool(const SearchHit&)>& each) {
  Watched(*impl_, Deadline::Lookup, [&] {
    impl_->MergeSearch(query, each);
    return 0;
  });
}

std::vector<SearchHit> Archive::Search(const SearchQuery& query) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    Impl& db = *impl_;
    if (query.limit == 0) {
      std::vector<SearchHit> hits;
      db.MergeSearch(query, [&](const SearchHit& hit) {
        hits.push_back(hit);
        return true;
      });
      return hits;
    }
    if (query.codes) db.engine_->SetSearchCodes(*query.codes);
    const ll from = query.from.value_or(0);
    ll to = query.to.value_or(kLatestTime);
    const int variant = VariantOf(query);
    const ll limit = static_cast<ll>(query.limit);
    // Over every panel the time of the last one of the newest few is looked
    // for in the last day before the newest event (or the range's end), else
    // in four times as many days, and so on, in the indexes alone; then only
    // the events from that time on are read and put in order. The whole
    // range (with the events that have no calendar time) only when no
    // shorter stretch holds enough.
    if (!query.panel) {
      if (!query.to) {
        soci::indicator ind = soci::i_null;
        db.sql_ << search_sql::kNewestTime, soci::into(to, ind);
        if (ind != soci::i_ok) to = kLatestTime;
      }
      const std::string panel = query.panel.value_or(std::string());
      const ll skip = limit - 1;
      for (ll days = 1; days <= 4096; days *= 4) {
        const ll start = DaysBefore(to, days);
        if (start <= from) break;
        ll nth = 0;
        soci::indicator ind = soci::i_null;
        soci::statement st = (db.sql_.prepare << search_sql::kNthTime[variant | 2]);
        if (variant & 1) st.exchange(soci::use(panel));
        st.exchange(soci::use(start));
        st.exchange(soci::use(to));
        st.exchange(soci::use(skip));
        st.exchange(soci::into(nth, ind));
        st.define_and_bind();
        if (st.execute(true) && ind == soci::i_ok)
          return db.RunSearch(query, variant | 2, nth, to, limit);
      }
      to = query.to.value_or(kLatestTime);
    }
    return db.RunSearch(query, variant, from, to, limit);
  });
}

std::int64_t Archive::SearchCount(const SearchQuery& query) {
  return Watched(*impl_, Deadline::Lookup, [&] {
    Impl& db = *impl_;
    const int variant = VariantOf(query);
    if (query.codes) db.engine_->SetSearchCodes(*query.codes);
    const std::string panel = query.panel.value_or(std::string());
    const ll from = query.from.value_or(0);
    const ll to = query.to.value_or(kLatestTime);
    ll count = 0;
    soci::statement st = (db.sql_.prepare << search_sql::kCount[variant]);
    if (variant & 1) st.exchange(soci::use(panel));
    if (variant & 2) {
      st.exchange(soci::use(from));
      st.exchange(soci::use(to));
    }
    st.exchange(soci::into(count));
    st.define_and_bind();
    st.execute(true);
    return static_cast<std::int64_t>(count);
  });
}

}  // namespace kelvo::archive
