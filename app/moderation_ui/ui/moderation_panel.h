// Between the room chat's messages and its composer: the moderation notice
// in one of three forms, the time chat stays paused, and the request for a
// person to review the decision.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "moderation_ui/moderation_notice.h"
#include "moderation_ui/ui/moderation_palette.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace qv::base {
class Clock;
}
namespace qv::moderation {
class ModerationController;
}

namespace qv::moderation_ui {

class RequestReviewSection : public QWidget {
 public:
  static constexpr int kMaxNote = 500;
  RequestReviewSection(moderation::ModerationController& controller, ModerationPalette palette,
                       QWidget* parent = nullptr);
  bool formOpen() const { return open_; }

 private:
  void rebuild();
  void send();

  // Held by reference, so the controller has to outlive this widget.
  moderation::ModerationController& controller_;
  ModerationPalette palette_;
  bool open_ = false;
  // Has no default value, unlike open_, so the constructor must set it before anything reads it.
  QPlainTextEdit* note_;
  QVBoxLayout* column_;
  // A QPointer turns null by itself when its widget is destroyed, so code that replaces the
  // content can test it first.
  QPointer<QWidget> content_;
  // Declared last, so it is destroyed before the other fields of this class.
  base::Subscription changes_;
};

// Keeps no fields of its own, so anything a child's handler needs after construction must be
// captured by that handler.
class ModerationNoticeBanner : public QWidget {
 public:
  ModerationNoticeBanner(const moderation::ModerationNotice& notice,
                         moderation::ModerationController& controller, ModerationPalette palette,
                         QWidget* parent = nullptr);
};

class RestrictionBanner : public QWidget {
 public:
  RestrictionBanner(const moderation::ModerationNotice& notice,
                    moderation::ModerationController& controller, ModerationPalette palette,
                    base::Scheduler& scheduler, const base::Clock& clock,
                    QWidget* parent = nullptr);
  // Reports the state of the timer handle, not whether any time is left.
  bool ticking() const { return tick_.active(); }

 private:
  void onTick();
  QString countdownText() const;

  moderation::ModerationController& controller_;
  std::optional<std::int64_t> untilMs_;
  const base::Clock& clock_;
  // Stays null unless a countdown label is made, so check it before use.
  QLabel* countdown_ = nullptr;
  base::TimerHandle tick_;
};

class SupportCard : public QWidget {
 public:
  SupportCard(const moderation::ModerationNotice& notice,
              moderation::ModerationController& controller, UrlOpener opener,
              ModerationPalette palette, QWidget* parent = nullptr);
};

class ModerationPanel : public QWidget {
 public:
  ModerationPanel(moderation::ModerationController& controller, UrlOpener opener,
                  ModerationPalette palette, base::Scheduler& scheduler, const base::Clock& clock,
                  QWidget* parent = nullptr);

 private:
  // A panel starts as none, which matches the null shown_ and the empty notice_ it begins with.
  enum class Form { none, support, restriction, notice };
  void rebuild();

  moderation::ModerationController& controller_;
  UrlOpener opener_;
  ModerationPalette palette_;
  base::Scheduler& scheduler_;
  // The scheduler and the clock are references as well: both must outlive the panel and any
  // RestrictionBanner given them.
  const base::Clock& clock_;
  QVBoxLayout* layout_;
  QPointer<QWidget> shown_;
  Form form_ = Form::none;
  std::optional<moderation::ModerationNotice> notice_;
  base::Subscription changes_;
};

}  // namespace qv::moderation_ui
