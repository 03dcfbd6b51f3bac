/*
 * Stacks a child view and an overlay banner in one widget: the child fills the layout, while the
 * banner is positioned by hand. Showing the banner and resizing the widget both go through
 * place(). A press on the button only calls the given callback, so hiding the banner is up to the
 * owner.
 */
#include "listening/ui/hls_retry_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::listening {

namespace {
constexpr int kBannerInset = 16;
}

HlsRetryBanner::HlsRetryBanner(QWidget* child, std::function<void()> retry, QWidget* parent)
    : QWidget(parent), child_(child), retry_(std::move(retry)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child_) layout->addWidget(child_);

  // Left out of the layout on purpose: it covers the child's lower edge instead of shrinking the
  // child.
  banner_ = new QWidget(this);
  banner_->setObjectName("hls-recovery-banner");
  banner_->setAttribute(Qt::WA_StyledBackground);
  banner_->setStyleSheet(
      "#hls-recovery-banner { background: palette(window); border: 1px solid palette(mid);"
      " border-radius: 6px; }");
  auto* row = new QHBoxLayout(banner_);
  auto* text = new QLabel(banner_);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setText(kRecoveryBannerText);
  text->setAccessibleName(kRecoveryBannerText);
  row->addWidget(text, 1);
  auto* button = new QPushButton("Retry", banner_);
  button->setObjectName("hls-recovery-retry");
  button->setAccessibleName("Retry");
  button->setFlat(true);
  row->addWidget(button);
  connect(button, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function would throw.
    if (retry_) retry_();
  });
  banner_->hide();
}

void HlsRetryBanner::setBannerVisible(bool visible) {
  banner_->setVisible(visible);
  if (visible) {
    place();
    banner_->raise();
  }
}

bool HlsRetryBanner::bannerVisible() const {
  // Reads the banner's own flag, so the answer holds even while the window around it is not shown.
  return !banner_->isHidden();
}

void HlsRetryBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void HlsRetryBanner::place() {
  // A width of 400 leaves 368 for the banner; below 32 it is held at 0.
  const int width = std::max(0, this->width() - 2 * kBannerInset);
  const int height = banner_->sizeHint().height();
  banner_->setGeometry(kBannerInset, this->height() - kBannerInset - height, width, height);
}

}  // namespace qv::listening
