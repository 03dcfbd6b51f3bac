// Verdict events as the server sends them, for the moderation tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "proto_v2/families/live.h"

namespace qv::moderation::testing {

// The text is set even when empty, but the reference only when given, so "" and no reference stay
// distinct cases. Codes and strikes are cut to eight bits: 256 would arrive as 0. Resources are
// left to the caller.
inline proto::LiveChatVerdict verdict(int code, std::string text = {}, int strikes = 0,
                                      bool restore = false, std::optional<std::string> ref = {},
                                      std::optional<uint64_t> until = {}) {
  proto::LiveChatVerdict v;
  v.outcome = static_cast<uint8_t>(code);
  v.text = proto::ProtoStr::of(text);
  v.strikes = static_cast<uint8_t>(strikes);
  v.restore = restore;
  if (ref) v.decisionId = proto::ProtoStr::of(*ref);
  v.until = until;
  return v;
}

}  // namespace qv::moderation::testing
