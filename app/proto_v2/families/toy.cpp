/*
 * Defines family 6 from its message list and turns a rejection's reason number into text.
 */
#include "proto_v2/families/toy.h"

namespace qv::proto {

QV_PROTO_DEFINE_FAMILY(toy, 6, QV_TOY_MESSAGES)

std::string_view toyRejectReason(uint8_t reason) noexcept {
  // The position is the reason number, 0 to 11, so reordering entries changes what a received
  // number means.
  static constexpr std::string_view kReasons[] = {
      "unknown_kind", "not_adult_room", "age_confirmation_required", "too_large", "bad_target",
      "bad_version",  "bad_payload",    "not_participant",           "no_host",   "no_recipient",
      "no_consent",   "not_host",
  };
  return reason < std::size(kReasons) ? kReasons[reason] : "rejected";
}

}  // namespace qv::proto
