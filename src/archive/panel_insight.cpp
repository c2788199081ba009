/*
 * Turns a panel's archived history and readings into the insight library's timeline, and puts
 * times, durations and clock findings into words. LoadPanel fetches both from the archive and
 * passes them to FactsOf, which picks the readings that count and has TimelineOf convert them. The
 * timeline keeps the history's sequence numbers and reading ids, which is how SinceIds finds its
 * way back from a timeline event to the history entry.
 */
#include "archive/panel_insight.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "archive/capture_decode.h"
#include "archive/stitch.h"
#include "insight/replay.h"
#include "report/event_export.h"

namespace kelvo::archive {
namespace {

using namespace std::chrono;

}  // namespace

// Depends on the time zone of the process. When clocks go back an hour, two UTC moments an hour
// apart give the same local time, so order readings by UTC.
local_seconds LocalOf(sys_seconds utc) {
  const std::time_t t = system_clock::to_time_t(utc);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 2 is March 2024.
  return local_days(year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday) + hours{tm.tm_hour} +
         minutes{tm.tm_min} + seconds{tm.tm_sec};
}

std::string LocalText(local_seconds time) {
  // floor rounds down before 1970 too, so the time of day left over is never negative.
  const local_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string LocalTime(TimePoint utc) {
  return LocalText(LocalOf(floor<seconds>(utc)));
}

// Seconds are dropped from a minute upwards: 274325 s gives 3 days, 15125 s over, hence 4 hours,
// and 725 s past the hour, hence "3 d 4 godz. 12 min". A negative duration takes the seconds
// branch.
std::string DurationText(seconds d) {
  const auto total = d.count();
  const auto days = total / 86400, hoursLeft = total % 86400 / 3600,
             minutesLeft = total % 3600 / 60;
  if (total < 60) return std::to_string(total) + " s";
  std::string text;
  if (days > 0) text += std::to_string(days) + " d ";
  // Zero hours are still written after days: 86700 s is "1 d 0 godz. 5 min".
  if (days > 0 || hoursLeft > 0) text += std::to_string(hoursLeft) + " godz. ";
  return text + std::to_string(minutesLeft) + " min";
}

insight::PanelTimeline TimelineOf(const PanelHistory& history,
                                  const std::vector<ReadingInfo>& readings) {
  insight::PanelTimeline t;
  t.model = history.model;
  t.events.reserve(history.events.size());
  for (const HistoryEntry& e : history.events)
    t.events.push_back({e.seq, RecordOf(e.key), e.reading});
  for (const HistoryGap& g : history.gaps)
    t.gaps.push_back({static_cast<std::int64_t>(g.afterSeq), g.kind, g.reading});
  // Takes every reading given, in the order given; choosing them is up to the caller, as FactsOf
  // does.
  for (const ReadingInfo& r : readings) {
    const sys_seconds utc = floor<seconds>(r.receivedUtc);
    t.readings.push_back({r.id, utc, LocalOf(utc)});
  }
  return t;
}

PanelFacts FactsOf(PanelHistory history, std::vector<ReadingInfo> readings) {
  PanelFacts facts;
  facts.history = std::move(history);
  // The readings stitched into the history, in the order they were stitched.
  std::vector<ReadingInfo> stitched;
  for (ReadingInfo& r : readings) {
    // The model is read from facts because `history` has already been moved from.
    if (r.verdict != Verdict::Complete || r.model != facts.history.model) continue;
    // Copied before the move on the next line, which may leave r emptied. The vector keeps the
    // archive's order, while the map sorts by id.
    stitched.push_back(r);
    facts.readings.emplace(r.id, std::move(r));
  }
  facts.timeline = TimelineOf(facts.history, stitched);
  return facts;
}

std::optional<PanelFacts> LoadPanel(Archive& archive, const std::string& panel) {
  std::optional<PanelHistory> history = archive.History(panel);
  if (!history) return std::nullopt;
  return FactsOf(std::move(*history), archive.Readings(panel));
}

std::optional<std::string> SinceIds::Of(const insight::TimelineEvent& event) const {
  const auto& events = facts_.history.events;
  // Sequence numbers start at 1, so event 5 sits at index 4; 0 is turned away before the
  // subtraction could wrap.
  if (event.seq < 1 || static_cast<std::size_t>(event.seq) > events.size()) return std::nullopt;
  const HistoryEntry& entry = events[static_cast<std::size_t>(event.seq - 1)];
  // A position within range is not enough: an event of another timeline can have the same number,
  // so the reading must match too.
  if (entry.seq != event.seq || entry.reading != event.reading) return std::nullopt;
  return EventId(entry.reading, entry.slot);
}

std::vector<std::string> ClockLines(const insight::ClockFindings& clock) {
  std::vector<std::string> lines;
  if (clock.ahead.empty() && clock.setBack.empty()) return {"Zegar centrali: bez uwag"};
  if (clock.aheadByAtLeast)
    lines.push_back("Zegar centrali wyprzedza o co najmniej " +
                    DurationText(*clock.aheadByAtLeast));
  for (const insight::ClockAhead& a : clock.ahead)
    lines.push_back("  odczyt " + std::to_string(a.reading) + " odebrany " +
                    LocalText(a.receivedLocal) + ", jego najnowsze zdarzenie " +
                    std::to_string(a.seq) + " z " + IsoDateTime(a.eventTime) + ": o " +
                    DurationText(a.lead) + " później");
  for (const insight::ClockSetBack& s : clock.setBack)
    lines.push_back("Zegar centrali cofnięty po zdarzeniu " + std::to_string(s.afterSeq) + ": z " +
                    IsoDateTime(s.from) + " na " + IsoDateTime(s.to));
  return lines;
}

// `period` narrows only the recurring conditions; the state comes from the replay over all events.
PanelOverview OverviewOf(const insight::PanelTimeline& timeline, const insight::Period& period) {
  // One replay serves both.
  const insight::ReplayResult replay = insight::Replay(timeline, timeline.events.size());
  PanelOverview overview;
  overview.state = insight::StateOf(timeline, replay);
  overview.recurring = insight::Recurring(timeline, replay, period);
  return overview;
}

}  // namespace kelvo::archive
