#include "archive/panel_facts.h"

#include <ctime>

#include "archive/stitch.h"

namespace kelvo::archive {
namespace {

using namespace std::chrono;

insight::GapKind GapOf(GapKind kind) {
  return kind == GapKind::Overflow ? insight::GapKind::kOverflow : insight::GapKind::kDiscontinuity;
}

}  // namespace

local_seconds ToLocal(sys_seconds utc) {
  const std::time_t t = system_clock::to_time_t(utc);
  std::tm tm{};
  localtime_r(&t, &tm);
  return local_days(year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday) + hours{tm.tm_hour} +
         minutes{tm.tm_min} + seconds{tm.tm_sec};
}

insight::PanelTimeline TimelineOf(const PanelHistory& history,
                                  const std::vector<ReadingInfo>& readings) {
  insight::PanelTimeline t;
  t.model = history.model;
  t.events.reserve(history.events.size());
  for (const HistoryEntry& e : history.events)
    t.events.push_back({e.seq, RecordOf(e.key), e.reading});
  for (const HistoryGap& g : history.gaps)
    t.gaps.push_back({static_cast<std::int64_t>(g.afterSeq), GapOf(g.kind), g.reading});
  for (const ReadingInfo& r : readings) {
    const sys_seconds utc = floor<seconds>(r.receivedUtc);
    t.readings.push_back({r.id, utc, ToLocal(utc)});
  }
  return t;
}

std::optional<PanelFacts> LoadPanel(Archive& archive, const std::string& panel) {
  std::optional<PanelHistory> history = archive.History(panel);
  if (!history) return std::nullopt;
  PanelFacts facts;
  facts.history = std::move(*history);
  // The readings stitched into the history, in the order they were stitched.
  std::vector<ReadingInfo> stitched;
  for (ReadingInfo& r : archive.Readings(panel)) {
    if (r.verdict != Verdict::Complete || r.model != facts.history.model) continue;
    stitched.push_back(r);
    facts.readings.emplace(r.id, std::move(r));
  }
  facts.timeline = TimelineOf(facts.history, stitched);
  return facts;
}

std::optional<insight::PanelState> PanelStateNow(Archive& archive, const std::string& panel) {
  const std::optional<PanelFacts> facts = LoadPanel(archive, panel);
  if (!facts) return std::nullopt;
  return insight::StateOf(facts->timeline);
}

}  // namespace kelvo::archive
