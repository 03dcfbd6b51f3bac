/*
 * Builds a row of one icon button and a text box and redraws it from a controller that holds the
 * state. A press starts the controller's fix as a detached task, and what it changes comes back
 * through two subscriptions that both run the same rebuild. The widget stores no copy of that
 * state, so rebuild reads it afresh and can run repeatedly without harm.
 */
#include "room_media/ui/connection_fix_button.h"

#include <QHBoxLayout>
#include <QLabel>

#include "base/detached_task.h"
#include "base/ui/accessibility.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_theme.h"
#include "room_media/core/connection_fix_controller.h"

namespace qv::room_media {

namespace {

const QString kLabel = QStringLiteral("Fix connection");

}  // namespace

ConnectionFixButton::ConnectionFixButton(ConnectionFixController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(web::px(8));

  web::IconBtnOptions options;
  options.glyph = QString::fromLatin1(glyphs::kFixConnection);
  options.label = kLabel;
  options.tooltip = kLabel;
  options.action = [this] { base::runDetached(controller_.fix(), "fix connection"); };
  button_ = new web::IconBtn(std::move(options), this);
  ui::identify(button_, "call-fix-connection");
  button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(button_, 0, Qt::AlignVCenter);

  // The banner: a small rounded box of plain text.
  bannerBox_ = new QWidget(this);
  ui::identify(bannerBox_, "call-fix-banner");
  bannerBox_->setAttribute(Qt::WA_StyledBackground);
  // The selector matches by object name, so it must stay equal to the name passed to identify
  // above. It also keeps the border off the label inside the box.
  bannerBox_->setStyleSheet(
      QStringLiteral("#call-fix-banner{background:%1;border:1px solid %2;border-radius:6px;}")
          .arg(web::css(web::colors::controlBackground), web::css(web::colors::controlBorder)));
  auto* boxLayout = new QHBoxLayout(bannerBox_);
  boxLayout->setContentsMargins(web::px(10), web::px(6), web::px(10), web::px(6));
  banner_ = new QLabel(bannerBox_);
  banner_->setTextFormat(Qt::PlainText);
  banner_->setWordWrap(true);
  banner_->setFont(web::WebTheme::text(13));
  banner_->setStyleSheet(
      QStringLiteral("color:%1;background:transparent;").arg(web::css(web::colors::mainText)));
  boxLayout->addWidget(banner_);
  row->addWidget(bannerBox_, 1, Qt::AlignVCenter | Qt::AlignLeft);

  changes_ = controller_.listen([this] { rebuild(); });
  bannerChanges_ = controller_.listenBanner([this] { rebuild(); });
  // Run once by hand so that the row is right even when the controller is already in a call.
  rebuild();
}

void ConnectionFixButton::rebuild() {
  setVisible(controller_.inCall());
  button_->setToolTip(controller_.fixActive() ? QStringLiteral("Fix connection (a fix is active)")
                                              : kLabel);
  button_->setAlert(controller_.suggesting());
  const auto& text = controller_.banner();
  bannerBox_->setVisible(text.has_value());
  const QString shown = text ? QString::fromStdString(*text) : QString();
  // rebuild also runs for changes that leave the banner as it was. Without this check a screen
  // reader would be given the same sentence again.
  if (banner_->text() != shown) {
    banner_->setText(shown);
    ui::announce(banner_, shown);
  }
}

}  // namespace qv::room_media
