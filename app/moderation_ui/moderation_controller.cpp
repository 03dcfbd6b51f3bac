/*
 * Keeps the one current moderation notice and what hangs on it: the review request, the text to
 * hand back to the composer and the retracted ids. Verdicts and chat errors reach the state
 * through show(), which stores the notice first and calls notify() last, so listeners read a
 * finished state. requestReview() gives the sender a callback that may run much later, so the
 * callback carries a lifetime token and its own copies of what it needs.
 */
#include "moderation_ui/moderation_controller.h"

#include <memory>
#include <utility>

#include "base/clock.h"
#include "moderation_ui/text_rules.h"

namespace qv::moderation {

ModerationController::ModerationController(const base::Clock& clock) : clock_(clock) {}

ModerationController::~ModerationController() = default;

void ModerationController::notify() {
  if (!disposed_) changes_.emit();
}

void ModerationController::setNotice(std::optional<ModerationNotice> notice) {
  notice_ = std::move(notice);
  appeal_ = AppealState{};  // every change of notice resets the review request
}

void ModerationController::show(ModerationNotice notice,
                                const std::optional<std::string>& pendingText) {
  // Worked out before the next line moves the notice away.
  const bool restore = notice.restorable && pendingText && !isBlank(*pendingText);
  setNotice(std::move(notice));
  if (restore) restoreText_ = *pendingText;
  notify();
}

std::optional<ModerationNotice> ModerationController::onVerdict(
    const proto::LiveChatVerdict& verdict, const std::optional<std::string>& pendingText) {
  std::optional<ModerationNotice> notice = noticeFromVerdict(verdict);
  if (!notice) return std::nullopt;
  // Passes a copy, because the same notice is also returned to the caller.
  show(*notice, pendingText);
  return notice;
}

void ModerationController::onChatError(bool verdictSeen, std::string_view message,
                                       const std::optional<std::string>& pendingText) {
  if (verdictSeen) return;
  show(noticeFromChatError(message), pendingText);
}

void ModerationController::onLineDelivered() {
  // Restricted, retracted and support notices stay, since a delivered line does not settle them.
  if (!notice_ ||
      (notice_->kind != ModerationKind::blocked && notice_->kind != ModerationKind::held)) {
    return;
  }
  setNotice(std::nullopt);
  notify();
}

void ModerationController::onRetracted(const std::set<std::int64_t>& ids,
                                       const std::set<std::int64_t>& ownIds) {
  for (std::int64_t id : ids) {
    retracted_.insert(id);
    // An own id counts only if it is also in ids: ids {4, 7} with ownIds {7, 9} marks 4 and 7 as
    // retracted and only 7 as own.
    if (ownIds.count(id) != 0) ownRetracted_.insert(id);
  }
  notify();
}

void ModerationController::clearRetractions() {
  retracted_.clear();
  ownRetracted_.clear();
}

void ModerationController::dismiss() {
  if (!notice_) return;
  setNotice(std::nullopt);
  notify();
}

void ModerationController::clearRestriction() {
  if (!notice_ || notice_->kind != ModerationKind::restricted) return;
  setNotice(std::nullopt);
  notify();
}

void ModerationController::dispose() {
  // From here notify() is silent and a late review answer changes no state, though its done
  // callback still runs.
  disposed_ = true;
}

bool ModerationController::restricted() const {
  if (!notice_ || notice_->kind != ModerationKind::restricted) return false;
  // Without an end time the restriction lasts as long as the notice. With untilMs 5000 it holds at
  // 4999 and is over at 5000; nothing is emitted at that moment, so callers have to ask again.
  return !notice_->untilMs || *notice_->untilMs > clock_.nowMs();
}

bool ModerationController::canRequestReview() const {
  // canAppeal() must come first, as it guards the dereference of appealRef. The refs outlive the
  // notice, so a decision already settled stays closed when it is shown again.
  return notice_ && notice_->canAppeal() && appealedRefs_.count(*notice_->appealRef) == 0 &&
         appeal_.phase != AppealPhase::sent;
}

std::optional<std::string> ModerationController::takeRestoreText() {
  return std::exchange(restoreText_, std::nullopt);
}

void ModerationController::requestReview(std::string note, std::function<void(AppealResult)> done) {
  // Borrows done by reference, so it may be used only before done is moved into finish below.
  auto answer = [&done](AppealResult r) {
    if (done) done(r);
  };
  if (!notice_ || !notice_->canAppeal() || !canRequestReview())
    return answer(AppealResult::unknown);
  if (appeal_.phase == AppealPhase::sending) return answer(AppealResult::unavailable);
  // Copied, because a listener or a later notice can replace notice_ before the answer comes.
  const std::string ref = *notice_->appealRef;
  appeal_ = AppealState{AppealPhase::sending, std::nullopt};
  notify();
  std::string cut = trimmed(note);
  const std::optional<std::string> sentNote =
      cut.empty() ? std::nullopt : std::optional<std::string>(std::move(cut));

  // Settles once, whether the sender answers, fails or throws at once.
  auto settled = std::make_shared<bool>(false);
  auto finish = [this, alive = guard_.token(), ref, settled,
                 done = std::move(done)](AppealAnswer outcome) {
    if (*settled) return;
    *settled = true;
    // A failure of the sender counts as offline, which keeps the decision open for another try.
    const AppealResult result = std::holds_alternative<AppealResult>(outcome)
                                    ? std::get<AppealResult>(outcome)
                                    : AppealResult::offline;
    // The token is tested first: disposed_ is a member and cannot be read once the controller is
    // gone.
    if (alive && !disposed_) {
      if (result == AppealResult::ok) {
        appealedRefs_.insert(ref);
        appeal_ = AppealState{AppealPhase::sent, AppealResult::ok};
      } else {
        // Only a missing connection or service leaves the decision open.
        if (result != AppealResult::unavailable && result != AppealResult::offline) {
          appealedRefs_.insert(ref);
        }
        appeal_ = AppealState{AppealPhase::failed, result};
      }
      notify();
    }
    if (done) done(result);
  };
  if (!appealSender_) return finish(AppealResult::unavailable);
  try {
    // Passes a copy of finish so the handler below can still call it. The copies share settled, so
    // a sender that answers and then throws is counted once.
    appealSender_(ref, sentNote, finish);
  } catch (...) {
    finish(std::current_exception());
  }
}

}  // namespace qv::moderation
