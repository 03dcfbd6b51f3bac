#include "feature_api/ui/web/web_modal.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/ui/hit_audit.h"
#include "base/ui/navigator.h"
#include "base/ui/overlay.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::web {

namespace {

constexpr const char* kRouteName = "web-modal";
// The backdrop's blur, 6 by 6.
constexpr int kBlurCell = 6;

// A cheap blur of about `radius` pixels: scaled down and up again, smoothly.
QImage blurred(const QImage& source, int radius) {
  if (source.isNull() || radius <= 0) return source;
  const QSize small = (source.size() / std::max(1, radius)).expandedTo(QSize(1, 1));
  return source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The whole-window page of the modal route: the blurred, darkened window
// and the panel; a press beside the panel dismisses when allowed.
class ModalPage : public QWidget {
 public:
  ModalPage(WebModal* modal, bool dismissible, QWidget* parent)
      : QWidget(parent), modal_(modal), dismissible_(dismissible) {
    setObjectName(QStringLiteral("web-modal-page"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Close"));
    ui::markPressBarrier(this);
    modal_->setParent(this);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    modal_->fitTo(size());
    modal_->move((width() - modal_->width()) / 2, (height() - modal_->height()) / 2);
  }
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.drawImage(backdropArea(event->rect()).topLeft(), backdrop(event->rect()));
    p.fillRect(event->rect(), QColor(0x02, 0x05, 0x0B, 0xBF));
  }
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // The keyboard goes to the modal (its Escape, its Tab order), and back
    // to where it was when the modal goes.
    QWidget* content = modal_->content();
    QWidget* focused = QApplication::focusWidget();
    if (content == nullptr || (focused != nullptr && content->isAncestorOf(focused))) return;
    if (focused != this && focused != content) returnFocus_ = focused;
    // A field the content chose for the keyboard keeps it.
    QWidget* target = content->focusWidget();
    if (target == nullptr || !content->isAncestorOf(target)) target = content;
    target->setFocus(Qt::OtherFocusReason);
  }
  void hideEvent(QHideEvent* event) override {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    if (returnFocus_ && returnFocus_->isVisible()) returnFocus_->setFocus(Qt::OtherFocusReason);
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (!dismissible_ || modal_->geometry().contains(event->position().toPoint())) return;
    closeWebModal(modal_, std::nullopt);
  }

 private:
  // The part drawn for `dirty`: whole blur cells from the page's origin, two
  // more on every side, so a part blurs as the whole page would.
  QRect backdropArea(const QRect& dirty) const {
    const int c = kBlurCell;
    const int left = (dirty.left() / c - 2) * c;
    const int top = (dirty.top() / c - 2) * c;
    const int right = ((dirty.right() + c) / c + 2) * c;
    const int bottom = ((dirty.bottom() + c) / c + 2) * c;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(rect());
  }
  // What lies beneath, as it is now, blurred.
  QImage backdrop(const QRect& dirty) const {
    const QRect area = backdropArea(dirty);
    const qreal ratio = devicePixelRatioF();
    QImage below((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    below.setDevicePixelRatio(ratio);
    below.fill(palette().color(QPalette::Window));
    if (const ui::Navigator* navigator = ui::Navigator::of(this)) {
      QPainter painter(&below);
      navigator->overlay().renderBelow(this, painter, area);
    }
    return blurred(below, static_cast<int>(std::lround(kBlurCell * ratio)));
  }

  WebModal* modal_;
  bool dismissible_;
  QPointer<QWidget> returnFocus_;
};

}  // namespace

WebModal::WebModal(QWidget* content, double maxWidth, bool scrollable, QWidget* parent)
    : QWidget(parent), content_(content), maxWidth_(maxWidth) {
  setObjectName(QStringLiteral("web-modal"));
  auto* layout = new QVBoxLayout(this);
  content_->setStyleSheet(content_->styleSheet() +
                          QStringLiteral("QLabel{color:%1;}").arg(css(colors::mainText)));
  if (scrollable) {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(content_);
    // After setWidget, which turns it on: the panel's surface shows through.
    content_->setAutoFillBackground(false);
    layout->addWidget(scroll_);
    // Content that grows or shrinks after opening (a wizard's next step)
    // resizes the panel; the scroll area alone would keep the first height.
    content_->installEventFilter(this);
  } else {
    content_->setParent(this);
    layout->addWidget(content_);
  }
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 153));
  shadow->setOffset(0, 24);
  shadow->setBlurRadius(100);
  setGraphicsEffect(shadow);
}

void WebModal::fitTo(QSize window) {
  const double w = window.width();
  const double h = window.height();
  const int padding = w > 600 ? 24 : 16;
  layout()->setContentsMargins(padding, padding, padding, padding);
  const int width = static_cast<int>(std::clamp(w - 38, 0.0, maxWidth_));
  const int maxHeight = static_cast<int>(std::max(0.0, h - 32));
  setFixedWidth(width);
  int natural = 0;
  if (scroll_ != nullptr) {
    // The content's own height: a scroll area's size hint stops at a few
    // dozen lines, which would make a panel with room to spare scroll.
    const QMargins m = layout()->contentsMargins();
    const int inner = std::max(0, width - m.left() - m.right());
    int content = content_->heightForWidth(inner);
    if (content < 0) content = content_->sizeHint().height();
    natural = content + m.top() + m.bottom();
  } else {
    natural = layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width)
                                                  : layout()->sizeHint().height();
  }
  setFixedHeight(std::min(natural, maxHeight));
}

bool WebModal::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) {
    if (QWidget* page = parentWidget(); page != nullptr && !page->size().isEmpty()) {
      fitTo(page->size());
      move((page->width() - width()) / 2, (page->height() - height()) / 2);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void WebModal::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  p.fillPath(frame, colors::surface);
  p.setPen(QPen(colors::modalBorder, 1));
  p.drawPath(frame);
}

QCoro::Task<std::optional<QVariant>> showWebModal(QWidget* context, ModalBuilder builder,
                                                  bool barrierDismissible, double maxWidth,
                                                  bool scrollable) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  if (navigator == nullptr) co_return std::nullopt;
  auto route = std::make_unique<ui::Route>(
      QString::fromUtf8(kRouteName), ui::Route::Kind::dialog,
      [builder, barrierDismissible, maxWidth, scrollable](QWidget* parent) -> QWidget* {
        QWidget* content = builder ? builder(nullptr) : new QWidget();
        auto* modal = new WebModal(content, maxWidth, scrollable);
        return new ModalPage(modal, barrierDismissible, parent);
      },
      false);
  QCoro::Task<std::optional<QVariant>> waiting = navigator->pushAndWait(std::move(route));
  co_return co_await std::move(waiting);
}

void closeWebModal(QWidget* inside, std::optional<QVariant> value) {
  ui::Navigator* navigator = ui::Navigator::of(inside);
  if (navigator == nullptr) return;
  ui::Route* top = navigator->top();
  if (top == nullptr || top->name() != QString::fromUtf8(kRouteName)) return;
  navigator->popIfTopHolds(inside, std::move(value));
}

}  // namespace qv::web
