// What the user sees of friend and group calls over the whole home view:
// the incoming and outgoing call cards over a dimmed view, a banner while
// the call runs on another device, a banner while the call connects, and
// short notices about ended and failed calls.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "base/subscription.h"

class QLabel;

namespace qv::chats {
class ServerFriendCalls;
}

namespace qv::chats::ui {

class CallBanner;
class CallCard;

class FriendCallOverlay : public QWidget {
 public:
  static constexpr base::Millis kEndNotice{4000};
  static constexpr base::Millis kFailureNotice{10000};
  static constexpr int kNoticeBottom = 24;

  using SelfId = std::function<std::optional<std::string>()>;

  // The controller and the scheduler outlive the overlay; the overlay
  // takes the child and lies over it.
  FriendCallOverlay(ServerFriendCalls& calls, QWidget* child, SelfId selfId,
                    base::Scheduler& scheduler, QWidget* parent = nullptr);
  ~FriendCallOverlay() override;

  QWidget* child() const { return child_; }
  // The notice being shown or waiting for a card to go; empty when none.
  const QString& notice() const { return notice_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void layoutLayers();
  void setNotice(const QString& text, std::optional<base::Millis> shownFor);
  void showPhoneCallNotice();
  // Runs a button's operation; its error becomes a notice.
  void act(std::function<QCoro::Task<>()> operation);
  void onActionError(const std::exception_ptr& error);
  std::string self() const;
  std::string groupTitle(const std::string& convId, const std::string& callerName) const;

  ServerFriendCalls& calls_;
  QWidget* child_;
  SelfId selfId_;
  base::Scheduler& scheduler_;

  QWidget* dim_ = nullptr;
  CallCard* card_ = nullptr;
  CallBanner* elsewhere_ = nullptr;
  CallBanner* connecting_ = nullptr;
  QLabel* noticeLabel_ = nullptr;
  QString notice_;
  base::TimerHandle noticeTimer_;

  base::Subscription stateSub_;
  base::Subscription connectingSub_;
  base::Subscription endSub_;
  base::Subscription failureSub_;
};

}  // namespace qv::chats::ui
