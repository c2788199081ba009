/*
 * Groups the replay's episodes by kind and subject and sums up each group: its openings, the time
 * open and the densest window of openings. The day an episode opened decides whether it lies in
 * the period; its open time then counts in full, even past the period's last day.
 */
#include "insight/recurring.h"

#include <algorithm>
#include <map>
#include <utility>

#include "report/event_filter.h"

namespace kelvo::insight {
namespace {

bool InPeriod(const Period& period, const TimelineEvent& event) {
  // Tested before the date is read, so that without bounds events with no valid stamp count as
  // well.
  if (!period.from && !period.to) return true;
  const auto date = CalendarDate(TimeOf(event));
  if (!date) return false;
  return (!period.from || *date >= *period.from) && (!period.to || *date <= *period.to);
}

}  // namespace

std::vector<RecurringCondition> Recurring(const PanelTimeline& timeline, const Period& period,
                                          std::optional<std::size_t> count) {
  return Recurring(timeline, Replay(timeline, count.value_or(timeline.events.size())), period);
}

std::vector<RecurringCondition> Recurring(const PanelTimeline& timeline, const ReplayResult& replay,
                                          const Period& period) {
  if (replay.count == 0) return {};
  // Needs the check above: elapsed has one entry per replayed event and is empty without any.
  const std::int64_t end = replay.elapsed.back();

  // Per kind and subject, its episodes in the period, in order.
  std::map<std::pair<ConditionKind, SubjectId>, std::vector<const Episode*>> bySubject;
  for (const Episode& e : replay.episodes)
    if (InPeriod(period, timeline.events[e.opened])) bySubject[{e.kind, e.subject}].push_back(&e);

  std::vector<RecurringCondition> recurring;
  for (const auto& [key, episodes] : bySubject) {
    RecurringCondition r;
    r.kind = key.first;
    r.subject = key.second;
    r.openings = static_cast<int>(episodes.size());
    r.first = timeline.events[episodes.front()->opened];
    r.last = timeline.events[episodes.back()->opened];
    // Replay ends an episode before it opens another of the same kind and subject, so only the
    // last can still be open.
    r.stillOpen = episodes.back()->end == Episode::End::Open;
    std::int64_t total = 0;
    std::size_t windowFirst = 0;
    for (std::size_t j = 0; j < episodes.size(); ++j) {
      const Episode& e = *episodes[j];
      // For a Lost episode this is the last event before the gap, so the unseen time after it is
      // left out.
      const std::int64_t until = e.end == Episode::End::Open ? end : replay.elapsed[e.closed];
      total += std::max<std::int64_t>(0, until - replay.elapsed[e.opened]);
      // The panel's running time only grows, so the openings within one
      // window are a run of the list.
      while (replay.elapsed[e.opened] - replay.elapsed[episodes[windowFirst]->opened] >
             kChatterWindow.count())
        ++windowFirst;
      // Openings at 0, 1800, 3600 and 4000 s: the third makes 3, since a distance of exactly 3600
      // s is still inside. At 4000 the first drops out and the count is 3 again, which is not
      // more, so windowStart stays at the opening at 0.
      const int inWindow = static_cast<int>(j - windowFirst + 1);
      if (inWindow > r.mostInWindow) {
        r.mostInWindow = inWindow;
        r.windowStart = timeline.events[episodes[windowFirst]->opened];
      }
    }
    r.totalOpen = std::chrono::seconds(total);
    recurring.push_back(r);
  }
  // Subjects that compare equal even by name keep the order of the map.
  std::stable_sort(recurring.begin(), recurring.end(),
                   [](const RecurringCondition& a, const RecurringCondition& b) {
                     if (a.openings != b.openings) return a.openings > b.openings;
                     if (a.totalOpen != b.totalOpen) return a.totalOpen > b.totalOpen;
                     if (a.kind != b.kind) return a.kind < b.kind;
                     return SubjectName(a.subject) < SubjectName(b.subject);
                   });
  return recurring;
}

}  // namespace kelvo::insight
