/*
 * Decides from plain values whether a join can take the fast path and turns a failed join into
 * text for the user; nothing here keeps state. The room id test is shared by the call-kind mapping
 * and the support checks. Reasons come back as short codes or full sentences in a fixed order, so
 * a caller sees the first one that applies. For a failed join, the reason string is examined
 * before the numeric code.
 */
#include "session/lean_call_rules.h"

#include "accounts/live_refusal_text.h"

namespace qv::session {

bool isFriendCallRoom(std::string_view roomId) {
  constexpr std::string_view prefix = "call-";
  // The length is checked first: 5 characters of prefix plus 32 hex digits, so an accepted id has
  // exactly 37. Uppercase A to F fails the loop below.
  if (roomId.size() != prefix.size() + 32 || !roomId.starts_with(prefix)) return false;
  for (const char c : roomId.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

feature::ActivityKind featureCallKind(feature::ActivityKind kind, std::string_view roomId) {
  if (kind == feature::ActivityKind::live && isFriendCallRoom(roomId))
    return feature::ActivityKind::friendsCall;
  return kind;
}

std::optional<std::string> leanUnsupportedReason(const LeanJoinFacts& f) {
  // The order decides which code is reported: with neither a runtime nor a device key the answer
  // is about the runtime, not "notRegistered".
  if (!f.runtimeReady) return f.platformSupported ? "libraryMissing" : "unsupportedPlatform";
  if (!f.hasDeviceKey) return "notRegistered";
  // A binding without peer keys still passes when it allows starting without them; having no
  // binding fails whatever the other two flags say.
  if (!f.hasBinding || (!f.bindingHasPeerKeys && !f.bindingAllowsStartWithoutKeys))
    return "peerNotRegistered";
  if (!isFriendCallRoom(f.roomId)) return "notFriendCall";
  if (!f.publisher) return "notPublisher";
  return std::nullopt;
}

bool leanSupports(const LeanJoinFacts& f) {
  return f.hasBinding && (f.bindingHasPeerKeys || f.bindingAllowsStartWithoutKeys) &&
         isFriendCallRoom(f.roomId) && f.publisher && f.runtimeReady;
}

std::optional<std::string> liveUnsupportedText(const LeanJoinFacts& f) {
  if (!f.runtimeReady) {
    return f.platformSupported ? "Speaking in live rooms is not installed in this build."
                               : "Speaking in live rooms is not available on this platform.";
  }
  if (!f.hasDeviceKey)
    return "Speaking in live rooms needs this device to be set up first. Sign in and try again.";
  return std::nullopt;
}

// Every path returns a problem. Reasons matched through refused() set speakingRefused, which makes
// the caller fall back to listening; the others are failures with an empty code.
LiveJoinProblem liveJoinProblem(const room::MeshJoinFailure& failure) {
  const std::string& reason = failure.reason();
  const int code = failure.code();
  const auto refused = [](const char* sentence, const char* why) {
    return LiveJoinProblem{true, sentence, why};
  };
  const auto failed = [](std::string sentence) {
    return LiveJoinProblem{false, std::move(sentence), {}};
  };
  if (reason == "account_required")
    return refused("You must be logged in to interact live", "account_required");
  if (reason == "lean_unavailable")
    return refused("Speaking is not available on this server right now. You are listening.",
                   "lean_unavailable");
  if (reason == "not_a_speaker") return refused("You are listening in this room.", "not_a_speaker");
  if (reason == "room_full") return refused("The stage is full. You are listening.", "room_full");
  // The reason's own text wins over the numeric code, so the ranges below are reached only for
  // reasons without one.
  if (auto sentence = account::liveRefusalText(reason)) return failed(*sentence);
  constexpr const char* kTryAgain = "Could not connect to the speakers. Try again.";
  if (code >= 4405 && code <= 4411) return failed(kTryAgain);
  if (code == 4412)
    return failed(
        "This name is reserved for a performer on this server. Please choose another name.");
  if (code == 4413)
    return failed("This is an 18+ room. Confirm that you are 18 or older to join it.");
  if (code > 4413) return failed(kTryAgain);
  if (code == 4404) return failed("The room session has ended.");
  // 4403 alone covers several causes, so its sentence is chosen from the reason.
  if (code == 4403) return failed(account::forbiddenText(reason));
  return failed(kTryAgain);
}

}  // namespace qv::session
