/*
 * Turns connection states and unreadable frames into one-line text. The visitor in the first
 * function needs an overload for every alternative of V2State, so a state added there does not
 * compile until it gets its wording here.
 */
#include "v2_client/v2_state.h"

namespace qv::v2 {

std::string toString(const V2State& state) {
  struct Visit {
    std::string operator()(const V2Connecting&) const { return "V2Connecting"; }
    // Of the welcome nothing is printed, just whether it was the first one.
    std::string operator()(const V2Ready& s) const {
      return std::string("V2Ready(first: ") + (s.first ? "true" : "false") + ")";
    }
    std::string operator()(const V2Reconnecting& s) const {
      return "V2Reconnecting(attempt: " + std::to_string(s.attempt) +
             ", delay: " + std::to_string(s.delay.count()) +
             " ms, draining: " + (s.draining ? "true" : "false") + ")";
    }
    std::string operator()(const V2Closed& s) const {
      return "V2Closed(" + s.failure.toString() + ")";
    }
  };
  return std::visit(Visit{}, state);
}

std::string V2UnreadableFrame::toString() const {
  return std::string("unreadable ") + (unknown ? "unknown" : "malformed") + " frame (channel " +
         std::to_string(channel) + ", type " + std::to_string(type) + ")";
}

}  // namespace qv::v2
