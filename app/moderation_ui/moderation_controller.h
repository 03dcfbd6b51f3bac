// The room chat's moderation state: the current notice, whether the user
// may write, the retracted lines, the text that goes back into the composer
// and the review request for the decision behind the notice.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "moderation_ui/moderation_notice.h"

namespace qv::base {
class Clock;
}
namespace qv::proto {
class LiveChatVerdict;
}

namespace qv::moderation {

// What a review request ended with: a result, or the failure of the sender.
using AppealAnswer = std::variant<AppealResult, std::exception_ptr>;
// Sends a review request (decision reference, note) and answers once.
using AppealSender =
    std::function<void(const std::string& ref, const std::optional<std::string>& note,
                       std::function<void(AppealAnswer)> answer)>;

class ModerationController {
 public:
  explicit ModerationController(const base::Clock& clock);
  ~ModerationController();
  ModerationController(const ModerationController&) = delete;
  ModerationController& operator=(const ModerationController&) = delete;

  // The room chat service installs its transport's appeal request here.
  void setAppealSender(AppealSender sender) { appealSender_ = std::move(sender); }
  base::Broadcast<>& changes() { return changes_; }

  // The notice shown, or none for an unknown kind code (nothing changes).
  std::optional<ModerationNotice> onVerdict(const proto::LiveChatVerdict& verdict,
                                            const std::optional<std::string>& pendingText);
  // Nothing when a verdict about the message came first.
  void onChatError(bool verdictSeen, std::string_view message,
                   const std::optional<std::string>& pendingText);
  // A later message went through: a blocked or held notice goes.
  void onLineDelivered();
  void onRetracted(const std::set<std::int64_t>& ids, const std::set<std::int64_t>& ownIds);
  // When the chat's message window resets; tells nobody.
  void clearRetractions();
  void dismiss();
  void clearRestriction();
  void dispose();

  const std::optional<ModerationNotice>& notice() const { return notice_; }
  const AppealState& appeal() const { return appeal_; }
  bool restricted() const;
  bool canRequestReview() const;
  bool isRetracted(std::int64_t id) const { return retracted_.count(id) != 0; }
  const std::set<std::int64_t>& ownRetracted() const { return ownRetracted_; }
  // The restore text, forgotten once taken.
  std::optional<std::string> takeRestoreText();

  // Answers through `done` (at once for a refused request); never throws.
  void requestReview(std::string note, std::function<void(AppealResult)> done);

 private:
  void show(ModerationNotice notice, const std::optional<std::string>& pendingText);
  void setNotice(std::optional<ModerationNotice> notice);
  void notify();

  const base::Clock& clock_;
  AppealSender appealSender_;
  std::optional<ModerationNotice> notice_;
  std::optional<std::string> restoreText_;
  AppealState appeal_;
  std::set<std::string> appealedRefs_;
  std::set<std::int64_t> retracted_;
  std::set<std::int64_t> ownRetracted_;
  bool disposed_ = false;
  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;  // last: goes first
};

}  // namespace qv::moderation
