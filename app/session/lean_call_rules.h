// The fast call path's rules that need no engine: whether a join can take
// it, why not, and what a refused live speaker join means for the user.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "feature_api/call_types.h"
#include "room_core/mesh_types.h"

namespace qv::session {

// A live speaker slot was refused; the routing joins as a listener with the
// sentence as note.
class LiveSpeakingRefused : public std::runtime_error {
 public:
  LiveSpeakingRefused(std::string sentence, std::string code)
      : std::runtime_error(sentence), sentence_(std::move(sentence)), code_(std::move(code)) {}
  const std::string& sentence() const noexcept { return sentence_; }
  const std::string& code() const noexcept { return code_; }
  // "LiveSpeakingRefused(<code>)"
  std::string toString() const { return "LiveSpeakingRefused(" + code_ + ")"; }

 private:
  std::string sentence_;
  std::string code_;
};

// What the connector knows when it decides.
struct LeanJoinFacts {
  bool runtimeReady = false;
  bool platformSupported = true;  // only read when the runtime is not ready
  bool hasDeviceKey = false;
  bool hasBinding = false;
  bool bindingHasPeerKeys = false;
  bool bindingAllowsStartWithoutKeys = false;
  std::string roomId;
  bool publisher = false;
};

// The first reason the join cannot take the fast path, or none.
std::optional<std::string> leanUnsupportedReason(const LeanJoinFacts& facts);
bool leanSupports(const LeanJoinFacts& facts);
// Why a live speaker cannot use the fast path on this machine, or none.
std::optional<std::string> liveUnsupportedText(const LeanJoinFacts& facts);

// A refused live speaker join: either a refusal of the slot (the user
// listens instead) or a failure to show.
struct LiveJoinProblem {
  bool speakingRefused = false;
  std::string sentence;
  std::string code;  // the refusal's reason code when speakingRefused
};
LiveJoinProblem liveJoinProblem(const room::MeshJoinFailure& failure);

// "^call-[0-9a-f]{32}$".
bool isFriendCallRoom(std::string_view roomId);

// A live activity in a friend-call room is a friends call.
feature::ActivityKind featureCallKind(feature::ActivityKind kind, std::string_view roomId);

}  // namespace qv::session
