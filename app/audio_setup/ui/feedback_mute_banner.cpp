/*
 * Builds a column with a warning bar on top and the optional child below, and shows or hides the
 * bar as the guard dictates. Each guard notification makes rebuild() read the guard's state again.
 * A click on the button goes the other way, to the owner's callback or to the guard's dismiss().
 */
#include "audio_setup/ui/feedback_mute_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "audio_setup/feedback_mute_guard.h"
#include "base/ui/accessibility.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::audio_setup {

FeedbackMuteBanner::FeedbackMuteBanner(FeedbackMuteGuard& guard, std::function<void()> onUnmute,
                                       QWidget* child, QWidget* parent)
    : QWidget(parent), guard_(guard), onUnmute_(std::move(onUnmute)), child_(child) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  bar_ = new QWidget(this);
  ui::identify(bar_, "feedback-mute-banner");
  bar_->setAttribute(Qt::WA_StyledBackground);
  bar_->setStyleSheet(
      QStringLiteral("#feedback-mute-banner{background:%1;border-bottom:1px "
                     "solid %2;}")
          .arg(web::css(web::colors::alertBackground), web::css(web::colors::controlBorder)));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(web::px(16), web::px(8), web::px(12), web::px(8));
  row->setSpacing(web::px(10));
  row->addWidget(
      new web::WebGlyph(QString::fromLatin1(glyphs::kHearingOff), 20, web::colors::mainText, bar_),
      0, Qt::AlignVCenter);
  text_ = new QLabel(bar_);
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setFont(web::WebTheme::text(14));
  text_->setStyleSheet(
      QStringLiteral("color:%1;background:transparent;").arg(web::css(web::colors::mainText)));
  text_->setText(QString::fromUtf8(kFeedbackBannerText));
  row->addWidget(text_, 1);
  unmute_ = new web::WebBtn(
      QStringLiteral("Unmute"), web::WebBtnKind::secondary,
      [this] {
        // Decided at the click, not when the bar appeared, since the guard's state may have
        // changed in between.
        if (guard_.mutedByGuard()) {
          if (onUnmute_) onUnmute_();
        } else {
          guard_.dismiss();
        }
      },
      bar_);
  ui::identify(unmute_, "feedback-mute-unmute");
  row->addWidget(unmute_, 0, Qt::AlignVCenter);
  column->addWidget(bar_);

  if (child_) {
    child_->setParent(this);
    column->addWidget(child_, 1);
  } else {
    // Without a child the stretch takes the spare height, so the bar stays at the top.
    column->addStretch(1);
  }
  changes_ = guard_.listen([this] { rebuild(); });
  // This first call picks up a guard that is already showing; later calls come from the
  // subscription.
  rebuild();
}

// barShown_ holds the previous state, so only a change from hidden to shown is announced; a
// further notification while the bar is up stays silent.
void FeedbackMuteBanner::rebuild() {
  const bool showing = guard_.showing();
  bar_->setVisible(showing);
  unmute_->setVisible(showing && !guard_.loudspeakerHold());
  // A live region: the text is spoken when the bar appears.
  if (showing && !barShown_) ui::announce(text_, text_->text());
  barShown_ = showing;
}

}  // namespace qv::audio_setup
