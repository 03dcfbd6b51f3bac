#pragma once
// The bar that tells the user the feedback guard muted the microphone,
// above the content it wraps. "Unmute" is offered unless the guard holds
// the mute until the sound leaves the loudspeaker.
#include <QWidget>

#include <functional>

#include "base/subscription.h"

class QLabel;

namespace qv::web {
class WebBtn;
}

namespace qv::audio_setup {

class FeedbackMuteGuard;

namespace glyphs {
// An ear with a slash through it, for a 24-unit box.
inline constexpr const char* kHearingOff =
    "M5 9a7 7 0 0 1 14 0c0 2.6-1.3 4-2.5 5.1-1.1 1-1.9 1.8-2 3.2a3.5 3.5 0 0 1-6.3 "
    "1.6l1.7-1.1a1.5 1.5 0 0 0 2.6-.6c.2-2.2 1.3-3.2 2.6-4.4 1-.9 1.9-1.8 1.9-3.8a5 5 0 0 "
    "0-10 0zM10 9a2 2 0 0 1 4 0h-1.6a.4.4 0 0 0-.8 0z"
    "M3.3 4.7 4.7 3.3l16 16-1.4 1.4z";
}  // namespace glyphs

inline constexpr const char* kFeedbackBannerText =
    "Feedback detected. Use headphones to speak. Connect headphones to unmute.";

class FeedbackMuteBanner : public QWidget {
 public:
  // `onUnmute` unmutes without force (the user's own unmute); the child,
  // when given, becomes this widget's child below the bar.
  FeedbackMuteBanner(FeedbackMuteGuard& guard, std::function<void()> onUnmute,
                     QWidget* child = nullptr, QWidget* parent = nullptr);

  QWidget* bar() const { return bar_; }
  QLabel* text() const { return text_; }
  web::WebBtn* unmuteButton() const { return unmute_; }
  QWidget* child() const { return child_; }

 private:
  void rebuild();

  FeedbackMuteGuard& guard_;
  std::function<void()> onUnmute_;
  QWidget* bar_ = nullptr;
  QLabel* text_ = nullptr;
  web::WebBtn* unmute_ = nullptr;
  QWidget* child_ = nullptr;
  bool barShown_ = false;
  base::Subscription changes_;
};

}  // namespace qv::audio_setup
