/*
 * Turns a panel's running state into compact JSON text and back, and condenses condition kinds
 * into bit masks. EncodeState and DecodeState share short keys and, inside the arrays, bare
 * positions, so a change to one needs the same change in the other. Kinds are stored as their enum
 * numbers, which makes renumbering them change the meaning of states already stored.
 */
#include "archive/stored_state.h"

#include <nlohmann/json.hpp>

#include "archive/stitch.h"

namespace kelvo::archive {
namespace {

using Json = nlohmann::json;

// A calendar time as YYYYMMDDhhmmss.
Json Packed(const std::optional<CalendarTime>& t) {
  if (!t) return nullptr;
  // The year is widened first because the result has 14 digits, too many for a 32-bit int:
  // 2024-03-05 07:08:09 becomes 20240305070809. An absent time becomes JSON null.
  return ((((std::int64_t{t->year} * 100 + t->month) * 100 + t->day) * 100 + t->hour) * 100 +
          t->minute) *
             100 +
         t->second;
}

std::optional<CalendarTime> Unpacked(const Json& j) {
  if (j.is_null()) return std::nullopt;
  std::int64_t v = j.get<std::int64_t>();
  CalendarTime t;
  // Takes two digits at a time from the right, so the fields must be read in the reverse of the
  // order Packed wrote them. From 20240305070809 the first step gives second 9 and leaves
  // 202403050708; what remains after the month is the year.
  t.second = static_cast<int>(v % 100), v /= 100;
  t.minute = static_cast<int>(v % 100), v /= 100;
  t.hour = static_cast<int>(v % 100), v /= 100;
  t.day = static_cast<int>(v % 100), v /= 100;
  t.month = static_cast<int>(v % 100), v /= 100;
  t.year = static_cast<int>(v);
  return t;
}

}  // namespace

std::string EncodeState(const StoredState& stored) {
  const insight::RunningState& s = stored.running;
  Json j;
  j["v"] = s.roleTableVersion;
  j["m"] = s.model;
  j["n"] = s.events;
  j["s"] = s.atSeq;
  j["e"] = s.elapsed;
  j["t"] = Packed(s.lastTime);
  j["ts"] = s.lastTimeSeq;
  j["et"] = Packed(s.lastEventTime);
  j["g"] = s.gapPending;
  j["a"] = s.aheadByAtLeast ? Json(s.aheadByAtLeast->count()) : Json(nullptr);
  // The receive time as stored travels as the fourth element of the reading, so without a reading
  // it is not written and decodes as an empty string.
  if (s.reading)
    j["r"] = {s.reading->id, s.reading->receivedUtc.time_since_epoch().count(),
              s.reading->receivedLocal.time_since_epoch().count(), stored.readingReceived};
  else
    j["r"] = nullptr;
  // Set even when nothing is open: DecodeState fetches the key with at(), which throws when it is
  // missing.
  j["o"] = Json::array();
  // The position of each value is its only label; DecodeState reads them back as 0 to 9. The event
  // record goes in as one signed integer, the same form as a database column.
  for (const insight::RunningCondition& c : s.open)
    j["o"].push_back({static_cast<int>(c.kind), c.subject, c.since.seq,
                      ToColumn(KeyOf(c.since.record)), c.since.reading, c.sinceSlot, c.sinceElapsed,
                      c.afterGap, c.inDoubt, c.untilReset});
  j["b"] = Json::array();
  for (const insight::ClockSetBack& b : s.setBack)
    j["b"].push_back({b.afterSeq, Packed(b.from), Packed(b.to)});
  return j.dump();
}

std::optional<StoredState> DecodeState(std::string_view text) {
  // Malformed JSON, a missing key, a short array or a value of the wrong type throws somewhere
  // below, and all of these end as nullopt; a half-filled state is never returned.
  try {
    const Json j = Json::parse(text);
    StoredState stored;
    insight::RunningState& s = stored.running;
    s.roleTableVersion = j.at("v").get<int>();
    s.model = j.at("m").get<int>();
    s.events = j.at("n").get<std::size_t>();
    s.atSeq = j.at("s").get<std::int64_t>();
    s.elapsed = j.at("e").get<std::int64_t>();
    s.lastTime = Unpacked(j.at("t"));
    s.lastTimeSeq = j.at("ts").get<std::int64_t>();
    s.lastEventTime = Unpacked(j.at("et"));
    s.gapPending = j.at("g").get<bool>();
    if (!j.at("a").is_null()) s.aheadByAtLeast = std::chrono::seconds(j["a"].get<std::int64_t>());
    if (const Json& r = j.at("r"); !r.is_null()) {
      s.reading = insight::TimelineReading{
          r.at(0).get<std::int64_t>(),
          std::chrono::sys_seconds(std::chrono::seconds(r.at(1).get<std::int64_t>())),
          std::chrono::local_seconds(std::chrono::seconds(r.at(2).get<std::int64_t>()))};
      stored.readingReceived = r.at(3).get<std::string>();
    }
    for (const Json& o : j.at("o")) {
      insight::RunningCondition c;
      const int kind = o.at(0).get<int>();
      // Checked before the cast, because KindsOpen later shifts a bit by this number. One kind out
      // of range rejects the whole text rather than dropping the condition.
      if (kind < 0 || kind >= static_cast<int>(insight::kAllConditionKinds.size()))
        return std::nullopt;
      c.kind = static_cast<insight::ConditionKind>(kind);
      c.subject = o.at(1).get<insight::SubjectId>();
      if (c.subject >= insight::SubjectCount()) return std::nullopt;
      c.since.seq = o.at(2).get<std::int64_t>();
      c.since.record = RecordOf(FromColumn(o.at(3).get<std::int64_t>()));
      c.since.reading = o.at(4).get<std::int64_t>();
      c.sinceSlot = o.at(5).get<std::int64_t>();
      c.sinceElapsed = o.at(6).get<std::int64_t>();
      c.afterGap = o.at(7).get<bool>();
      c.inDoubt = o.at(8).get<bool>();
      c.untilReset = o.at(9).get<bool>();
      s.open.push_back(c);
    }
    for (const Json& b : j.at("b"))
      s.setBack.push_back({b.at(0).get<std::int64_t>(), *Unpacked(b.at(1)), *Unpacked(b.at(2))});
    return stored;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

unsigned KindsOpen(const insight::RunningState& state) {
  unsigned kinds = 0;
  // Several open conditions of one kind set the same bit: kinds 1, 3 and 3 give 2 | 8 = 10.
  for (const insight::RunningCondition& c : state.open) kinds |= 1u << static_cast<int>(c.kind);
  return kinds;
}

unsigned KindsMask(const std::vector<insight::ConditionKind>& kinds) {
  // No kinds asked for means no restriction, so every bit is set; five kinds would give 32 - 1 =
  // 31. This relies on kinds being numbered from 0 without holes.
  if (kinds.empty()) return (1u << insight::kAllConditionKinds.size()) - 1;
  unsigned mask = 0;
  for (insight::ConditionKind kind : kinds) mask |= 1u << static_cast<int>(kind);
  return mask;
}

}  // namespace kelvo::archive
