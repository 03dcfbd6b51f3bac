// The desktop's incoming-call alert can run ahead of the server: it rings
// by push and the user may answer or decline it before the server's ring
// arrives. Early answers and declines wait for that ring; alerts whose ring
// never comes are ended by the orphan timer.
#include "conversations/conversations_exception.h"
#include "social/friend_calls_support.h"
#include "social/server_friend_calls.h"

namespace qv::chats {

using calls::CallPhase;
using calls::alert::CallEndReason;
using calls::alert::IncomingCallUi;
using detail::flag;
using detail::holds;
using detail::log;
using detail::shortId;
namespace alert = calls::alert;

// Sorts one alert event against what the controller knows. ringUuid_ is the server's ring, the
// answered marks say what the user accepted on the alert, and the pending fields hold a choice
// made before that ring. An event for an unknown uuid is therefore stored, not dropped.
void ServerFriendCalls::onSystemUi(const alert::CallUiEvent& event) {
  if (disposed_) return;
  if (const auto* push = std::get_if<alert::CallUiPush>(&event)) {
    noteNativeRing(push->uuid);
    return;
  }
  if (const auto* answered = std::get_if<alert::CallUiAnswered>(&event)) {
    const std::string& uuid = answered->uuid;
    const bool ringing = holds(ringUuid_, uuid);
    log("answer.nativeAnswered",
        {{"uuid", shortId(uuid)}, {"call", shortId(answered->callId)}, {"ringing", flag(ringing)}});
    // The marks go in before publish(), because the answered mark is what makes the ring count as
    // active here.
    answeredUuid_ = uuid;
    detail::addUnique(answeredUuids_, uuid);
    if (ringing) {
      publish();  // presented as active here at once
      spawn(answerFromNative(uuid));
      return;
    }
    // A repeated answer for the call already joined here must stop at this point. Stored as
    // pending, it would arm the orphan timer and later report that the call was never reached.
    if (current_.phase == CallPhase::active && current_.here && current_.call &&
        IncomingCallUi::callUuidFor(current_.call->id) == uuid) {
      log("answer.duplicateIgnored", {{"uuid", shortId(uuid)}});
      return;
    }
    // Before the server's ring: that ring completes the answer.
    pendingAnswerUuid_ = uuid;
    armOrphanTimer(tuning_.orphanWaitAfterAnswer);
    setConnecting(true);
    // The watchdog just logs a slow server. Ending the alert is left to the orphan timer: by
    // default the log comes after 8 s and the end after 45 s.
    answerWatchdog_ = scheduler_.after(tuning_.answerWatchdog, [this, uuid] {
      if (holds(pendingAnswerUuid_, uuid)) log("answer.watchdog", {{"uuid", shortId(uuid)}});
    });
    return;
  }
  if (const auto* ended = std::get_if<alert::CallUiEnded>(&event)) {
    const std::string& uuid = ended->uuid;
    log("ended.fromNative", {{"uuid", shortId(uuid)},
                             {"ringing", flag(holds(ringUuid_, uuid))},
                             {"system", flag(ended->system)}});
    const bool active = current_.phase == CallPhase::active;
    // An end by the system is no choice of the user, so a ring that is still unanswered is not
    // declined. The answered mark is read before it is reset, since it decides whether an active
    // call is hung up.
    if (ended->system) {
      const bool wasAnswered = holds(answeredUuid_, uuid);
      detail::eraseValue(answeredUuids_, uuid);
      if (wasAnswered) answeredUuid_.reset();
      if (holds(pendingDeclineUuid_, uuid)) pendingDeclineUuid_.reset();
      if (holds(pendingAnswerUuid_, uuid)) pendingAnswerUuid_.reset();
      if (wasAnswered && active) spawn(hangUp());
      return;
    }
    // answerFromNative leaves a uuid here when another application's call blocked the answer. One
    // end event for it is swallowed, so that it does not fall through and decline the ring.
    if (detail::contains(blockedAnswerUuids_, uuid)) {
      detail::eraseValue(blockedAnswerUuids_, uuid);
      log("ended.fromNative.blockedAnswer", {{"uuid", shortId(uuid)}});
      return;
    }
    if (holds(ringUuid_, uuid) && !detail::contains(answeredUuids_, uuid)) {
      spawn(declineCall());
      return;
    }
    if (holds(answeredUuid_, uuid) && active) {
      spawn(hangUp());
      return;
    }
    if (!holds(ringUuid_, uuid) && !holds(answeredUuid_, uuid)) {
      // Declined before the server's ring: that ring is declined on arrival.
      pendingDeclineUuid_ = uuid;
      pendingAnswerUuid_.reset();
      detail::eraseValue(answeredUuids_, uuid);
      armOrphanTimer(tuning_.orphanWait);
      return;
    }
    // What remains carries an answered mark but is not an active call under it, such as an accept
    // still on its way. The marks are withdrawn and the call is declined.
    detail::eraseValue(answeredUuids_, uuid);
    answeredUuid_.reset();
    spawn(declineCall());
    return;
  }
  if (const auto* audio = std::get_if<alert::CallUiAudio>(&event)) {
    audioActive_ = audio->active;
    log("audio.session", {{"active", flag(audio->active)}});
  }
}

// Runs the normal answer for a ring accepted on the alert and turns its failure into a message and
// an ended alert. The controller may be destroyed while the answer is awaited, so the token is
// checked before any member is read.
QCoro::Task<> ServerFriendCalls::answerFromNative(std::string uuid) {
  auto alive = guard_.token();
  setConnecting(true);
  std::exception_ptr error;
  try {
    auto answering = answerCall();
    co_await std::move(answering);
  } catch (...) {
    error = std::current_exception();
  }
  if (!alive || !error) co_return;
  // Copied before publish(), so the failure carries the call as it stood when the answer failed.
  const auto call = current_.call ? std::optional<CallInfo>(*current_.call) : std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const ExternalCallBlocked&) {
    detail::eraseValue(answeredUuids_, uuid);
    if (holds(answeredUuid_, uuid)) answeredUuid_.reset();
    if (holds(pendingAnswerUuid_, uuid)) pendingAnswerUuid_.reset();
    answerWatchdog_.cancel();
    // Marked before endAlert(), so an end event that follows finds the uuid and is swallowed.
    detail::addUnique(blockedAnswerUuids_, uuid);
    setConnecting(false);
    publish();
    emitFailure(CallFailure{call, ExternalCallBlocked::kMessage});
    endAlert(CallEndReason::failed, uuid);
  } catch (...) {
    std::string code;
    bool gone = false;
    try {
      std::rethrow_exception(error);
    } catch (const conv::ConversationsException& e) {
      code = e.key();
      gone = e.key() == "not_found" || e.key() == "call_state";
    } catch (...) {
      code = detail::errorTypeName(error);
    }
    log("answer.nativeAcceptFailed", {{"uuid", shortId(uuid)}, {"error", code}});
    detail::eraseValue(answeredUuids_, uuid);
    if (holds(answeredUuid_, uuid)) answeredUuid_.reset();
    setConnecting(false);
    // Without the answered mark the ring is presented as ringing again, so
    // the card with its Decline comes back.
    publish();
    emitFailure(CallFailure{call, gone ? kNoLongerAvailable : kCouldNotAnswer});
    endAlert(CallEndReason::failed, uuid);
  }
}

QCoro::Task<> ServerFriendCalls::collectPending() {
  auto alive = guard_.token();
  std::vector<alert::CallUiPush> pushes;
  try {
    auto take = alert_.takePendingPushes();
    pushes = co_await std::move(take);
  } catch (...) {
    co_return;
  }
  // The token comes first: disposed_ may be read only while the controller still exists.
  if (!alive || disposed_) co_return;
  for (const auto& push : pushes) noteNativeRing(push.uuid);
}

void ServerFriendCalls::noteNativeRing(const std::string& uuid) {
  if (holds(ringUuid_, uuid)) return;
  detail::addUnique(nativeRingUuids_, uuid);
  armOrphanTimer(tuning_.orphanWait);
}

void ServerFriendCalls::armOrphanTimer(base::Millis wait) {
  orphanTimer_ = scheduler_.after(wait, [this] { endOrphans(); });
}

// Ends each waiting alert that is not the server's current ring. With native rings A and B, a
// pending answer for B and A as the current ring, just B is ended, as failed and with a message. A
// ring nobody answered ends as unanswered, without one.
void ServerFriendCalls::endOrphans() {
  std::vector<std::string> targets = nativeRingUuids_;
  if (pendingAnswerUuid_) detail::addUnique(targets, *pendingAnswerUuid_);
  if (pendingDeclineUuid_) detail::addUnique(targets, *pendingDeclineUuid_);
  if (ringUuid_) detail::eraseValue(targets, *ringUuid_);
  nativeRingUuids_.clear();
  // The pending state is taken and cleared before the loop, which calls out through emitFailure
  // and endAlert. The local copy still tells which target had been answered.
  const std::optional<std::string> answered = std::exchange(pendingAnswerUuid_, std::nullopt);
  pendingDeclineUuid_.reset();
  answerWatchdog_.cancel();
  for (const std::string& target : targets) {
    const bool isAnswered = holds(answered, target);
    log("orphan.ended", {{"uuid", shortId(target)}, {"answered", flag(isAnswered)}});
    if (holds(answeredUuid_, target)) answeredUuid_.reset();
    detail::eraseValue(answeredUuids_, target);
    if (isAnswered) {
      emitFailure(CallFailure{std::nullopt, kNeverReached});
      setConnecting(false);
    }
    endAlert(isAnswered ? CallEndReason::failed : CallEndReason::unanswered, target);
  }
}

}  // namespace qv::chats
