/*
 * Gives the call types their text forms; valueName supplies the bare kind name that toString and
 * CallInfo::toString build on.
 */
#include "feature_api/call_types.h"

namespace qv::feature {

std::string_view valueName(ActivityKind kind) noexcept {
  switch (kind) {
    case ActivityKind::live:
      return "live";
    case ActivityKind::stream:
      return "stream";
    case ActivityKind::friendsCall:
      return "friendsCall";
    case ActivityKind::serverlessP2p:
      return "serverlessP2p";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about a missing case.
  return "live";
}

std::string toString(ActivityKind kind) {
  return "ActivityKind." + std::string(valueName(kind));
}

std::string CallInfo::toString() const {
  return "CallInfo(" + std::to_string(sequence) + ", " + std::string(valueName(kind)) + ", " +
         roomId + ")";
}

std::string toString(LinkCarrier carrier) {
  return carrier == LinkCarrier::lean ? "LinkCarrier.lean" : "LinkCarrier.unknown";
}

}  // namespace qv::feature
