#pragma once
// What every event code of the four catalogues does to the state a panel is
// in: it opens or closes a condition of one kind (a fault, a disablement, a
// test, an alarm, a safety-relevant operating mode, an output switched on)
// for one subject ("linia 1", "strefa 5", "zasilanie sieciowe", ...), acts on
// every open condition of a kind at once, or leaves the state as it is.
//
// The table is keyed by event code, never by text: the catalogue texts carry
// typos and odd bytes, and the same text stands at two codes of one model.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::insight {

// Raised whenever a role in the table changes: a state computed with an
// older table is to be computed again.
inline constexpr int kRoleTableVersion = 1;

enum class ConditionKind {
  Fault,        // USZKODZENIE .. until its USUNIĘCIE
  Disablement,  // a zone, line, the sounders or the transmission switched off or blocked
  Test,         // a zone or line in test mode
  Alarm,        // an alarm until it is reset
  Mode,         // a safety-relevant operating mode: unattended operation, manual control
                // of extinguishing, an access level, the doors blocking the start buttons
  Activation,   // an output or relay switched on, until it releases
};

inline constexpr std::array<ConditionKind, 6> kAllConditionKinds = {
    ConditionKind::Fault, ConditionKind::Disablement, ConditionKind::Test,
    ConditionKind::Alarm, ConditionKind::Mode,        ConditionKind::Activation,
};

// The kind's name in options and data: "fault", "disablement", "test",
// "alarm", "mode", "activation".
std::string_view KindKey(ConditionKind kind);
std::optional<ConditionKind> KindFromKey(std::string_view key);
// The kind's Polish name for a technician, UTF-8: "uszkodzenie", "wyłączenie",
// "test", "alarm", "tryb", "zadziałanie".
std::string_view KindLabel(ConditionKind kind);

enum class EffectAction {
  Opens,            // opens the condition `kind` of `subject`
  OpensUntilReset,  // the same for a condition no event of its own closes: it stays
                    // open until the procedure is reset or the panel restarts (Resets)
  Closes,           // closes the condition `kind` of `subject`
  ClosesEvery,      // closes every open condition of `kind`, those open until a reset aside
  Resets,           // closes every condition open until a reset
  MakesUncertain,   // open conditions of `kind` stay open, but may have ended
};

// A subject's number in the table; its name is SubjectName.
using SubjectId = std::uint16_t;

struct EventEffect {
  EffectAction action = EffectAction::Opens;
  ConditionKind kind = ConditionKind::Fault;  // not used by kResets
  SubjectId subject = 0;                      // kOpens, kOpensUntilReset, kCloses only

  friend bool operator==(const EventEffect&, const EventEffect&) = default;
};

// The subject's short Polish name, UTF-8 ("linia 1", "przekaźnik P6").
const std::string& SubjectName(SubjectId subject);
// How many subjects the table names (their ids are 0 .. count - 1).
std::size_t SubjectCount();

// The effects of event code `eventCode` of model code 1..4, to be applied in
// this order; none when the event leaves the state as it is. Code 0 and codes
// beyond the model's catalogue have none. Throws std::out_of_range for any
// other model code.
std::span<const EventEffect> RoleOf(int modelCode, int eventCode);

// Whether the table itself gives the code a role (an empty one included), so
// that a test can prove it covers every code and nothing more.
bool RoleTableCovers(int modelCode, int eventCode);

// The role as the reviewed listing writes it, e.g. `opens fault "linia 1"`,
// `closes every alarm; reset`, `none`.
std::string DescribeRole(std::span<const EventEffect> effects);

// The subjects the model has a test mode for, in the order of their codes.
const std::vector<SubjectId>& TestableSubjects(int modelCode);

}  // namespace kelvo::insight
