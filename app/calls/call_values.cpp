/*
 * Gives the values of the three call enums their text names, spelled like the enumerators. The
 * returned views point at string literals, so a caller may keep them for the whole run.
 */
#include "calls/call_values.h"

#include <cstddef>

namespace qv::calls {

std::string_view toString(CallPhase v) noexcept {
  switch (v) {
    case CallPhase::idle:
      return "idle";
    case CallPhase::ringingOut:
      return "ringingOut";
    case CallPhase::ringingIn:
      return "ringingIn";
    case CallPhase::active:
      return "active";
  }
  // Reached only by a number that is no CallPhase. The switch has no default, so a compiler that
  // checks switches can report a phase added without a text.
  return "idle";
}

std::string_view toString(CallEndReason v) noexcept {
  // The value itself is the index, so the texts must stand in the order of the enum: failed is 7
  // and takes the eighth text. A reason inserted in the enum needs its text at the same place
  // here.
  static constexpr std::string_view kNames[] = {"declined",
                                                "busy",
                                                "cancelled",
                                                "missed",
                                                "hungUp",
                                                "answeredElsewhere",
                                                "declinedElsewhere",
                                                "failed",
                                                "noOneJoined",
                                                "externalCall",
                                                "movedElsewhere"};
  return kNames[static_cast<std::size_t>(v)];
}

std::string_view toString(CallReassert v) noexcept {
  // Indexed by value as well: gone is 2 and takes the third text.
  static constexpr std::string_view kNames[] = {"none",    "ok",    "gone",
                                                "waiting", "ended", "unavailable"};
  return kNames[static_cast<std::size_t>(v)];
}

}  // namespace qv::calls
