#pragma once
// Small panel histories written as the steps that made them: a reading
// received at a time, its events (code and the panel's time), a gap before
// the next event.

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "insight/timeline.h"

namespace kelvo::insight::test {

// "24.03.02 17:40:00" as the record's BCD time bytes; "--.13.02 17:40:00"
// style stamps that are no valid time can be written as raw bytes with
// Bytes().
inline Byte Bcd(int value) {
  return static_cast<Byte>((value / 10) << 4 | (value % 10));
}

struct Step {
  enum Kind { kReading, kEvent, kGap } kind;
  int code = 0;
  const char* time = "";  // "YY.MM.DD hh:mm:ss"; for a reading "YYYY-MM-DD hh:mm:ss" local
  GapKind gap = GapKind::Overflow;
  bool invalidTime = false;
};

// A reading received at `local` (the panel's local time); its UTC time is the
// same clock reading, which the findings never compare with the panel's.
inline Step R(const char* local) {
  return {Step::kReading, 0, local};
}
inline Step E(int code, const char* time) {
  return {Step::kEvent, code, time};
}
// An event whose stamp is no valid time (month 13).
inline Step Bad(int code) {
  return {Step::kEvent, code, "24.13.01 00:00:00", GapKind::Overflow, true};
}
inline Step G(GapKind kind) {
  return {Step::kGap, 0, "", kind};
}

inline TEventRecord RecordAt(int code, const char* time) {
  int y, mo, d, h, mi, s;
  if (std::sscanf(time, "%d.%d.%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
    throw std::invalid_argument(std::string("bad event time ") + time);
  return {static_cast<Byte>(code), Bcd(s), Bcd(mi), Bcd(h), Bcd(d), Bcd(mo), Bcd(y), 1};
}

inline std::chrono::local_seconds LocalAt(const char* time) {
  int y, mo, d, h, mi, s;
  if (std::sscanf(time, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
    throw std::invalid_argument(std::string("bad reading time ") + time);
  using namespace std::chrono;
  return local_days(year{y} / mo / d) + hours{h} + minutes{mi} + seconds{s};
}

// The timeline of the steps: readings numbered from 1; events before the
// first reading belong to reading 1.
inline PanelTimeline Build(int model, std::initializer_list<Step> steps) {
  PanelTimeline t;
  t.model = model;
  std::int64_t reading = 0;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kReading: {
        ++reading;
        const std::chrono::local_seconds local = LocalAt(step.time);
        t.readings.push_back({reading, std::chrono::sys_seconds(local.time_since_epoch()), local});
        break;
      }
      case Step::kEvent: {
        TimelineEvent e;
        e.seq = static_cast<std::int64_t>(t.events.size()) + 1;
        e.record = RecordAt(step.code, step.time);
        e.reading = reading == 0 ? 1 : reading;
        t.events.push_back(e);
        break;
      }
      case Step::kGap:
        t.gaps.push_back({static_cast<std::int64_t>(t.events.size()), step.gap, reading});
        break;
    }
  }
  return t;
}

}  // namespace kelvo::insight::test
