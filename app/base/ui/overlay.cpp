/*
 * Stretches one widget over its host and holds entries as direct children of its own full size,
 * with a single message label above them. No list of entries is kept: the direct child widgets
 * other than the label are the entries, and those not hidden are counted. Mouse transparency
 * follows that count, so adding, removing, showing or hiding an entry ends in updateTransparency.
 * An event filter on the host passes its resizes on to the layer and its children.
 */
#include "base/ui/overlay.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "base/ui/accessibility.h"

namespace qv::ui {

OverlayLayer::OverlayLayer(QWidget* host) : QWidget(host) {
  setObjectName(QStringLiteral("overlay"));
  setGeometry(host->rect());
  host->installEventFilter(this);
  updateTransparency();
  raise();
}

void OverlayLayer::setHost(QWidget* host) {
  if (host == nullptr || host == parentWidget()) return;
  // The filter moves with the layer, so the old host's events no longer pass through here.
  if (QWidget* old = parentWidget()) old->removeEventFilter(this);
  setParent(host);
  host->installEventFilter(this);
  setGeometry(host->rect());
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // No layout manages the entries, so they are resized by hand. The message keeps its own size
    // and is placed separately.
    if (child != message_) child->setGeometry(rect());
  }
  placeMessage();
  // Changing the parent hid the layer, so it must be shown again.
  show();
  raise();
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child != message_) child->setGeometry(rect());
    }
    placeMessage();
  }
  return QWidget::eventFilter(watched, event);
}

void OverlayLayer::insert(QWidget* entry) {
  entry->setParent(this);
  entry->setGeometry(rect());
  entry->show();
  entry->raise();
  if (message_) message_->raise();
  raise();
  updateTransparency();
}

void OverlayLayer::remove(QWidget* entry) {
  if (entry == nullptr || entry->parentWidget() != this) return;
  entry->hide();
  // Detached right away, so the entry no longer counts and a second remove() finds a foreign
  // parent and returns. Deletion waits, as the entry may still be handling an event.
  entry->setParent(nullptr);
  entry->deleteLater();
  updateTransparency();
}

void OverlayLayer::setEntryShown(QWidget* entry, bool shown) {
  // isVisibleTo ignores whether the layer itself is on screen; isVisible would call each entry
  // hidden while the window is.
  if (entry == nullptr || entry->parentWidget() != this || entry->isVisibleTo(this) == shown) {
    return;
  }
  entry->setVisible(shown);
  updateTransparency();
}

int OverlayLayer::entryCount() const {
  int n = 0;
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child != message_ && child->isVisibleTo(this)) ++n;
  }
  return n;
}

void OverlayLayer::renderBelow(const QWidget* inside, QPainter& painter, const QRect& area) const {
  const QWidget* entry = inside;
  while (entry != nullptr && entry->parentWidget() != this) entry = entry->parentWidget();
  QWidget* host = parentWidget();
  if (entry == nullptr || host == nullptr) return;
  // Host coordinates of the painter's origin.
  const QPoint origin = inside->mapTo(host, area.topLeft());
  const QRect wanted(origin, area.size());
  auto draw = [&](QWidget* w, QPoint offsetInHost) {
    if (w == nullptr || w->isHidden()) return;
    // With `wanted` at (100,50) sized 200x100 and a 400x300 page at (0,80), `shown` is (100,80)
    // sized 200x70. It lands at (0,30) for the painter and is taken from (100,0) in the page.
    const QRect shown = wanted.intersected(QRect(offsetInHost, w->size()));
    if (shown.isEmpty()) return;
    w->render(&painter, shown.topLeft() - origin, QRegion(shown.translated(-offsetInHost)),
              QWidget::DrawWindowBackground | QWidget::DrawChildren);
  };
  // Children are kept in stacking order, bottom first.
  for (QObject* child : host->children()) {
    // Rendering the layer itself would draw the entry that holds `inside` into its own backdrop.
    if (child == this || !child->isWidgetType()) continue;
    auto* w = static_cast<QWidget*>(child);
    draw(w, w->pos());
  }
  const QPoint layerOffset = pos();
  for (QObject* child : children()) {
    if (child == entry) break;
    if (!child->isWidgetType() || child == message_) continue;
    auto* w = static_cast<QWidget*>(child);
    draw(w, layerOffset + w->pos());
  }
}

void OverlayLayer::updateTransparency() {
  // With nothing to show the pointer reaches the pages below.
  setAttribute(Qt::WA_TransparentForMouseEvents, entryCount() == 0);
}

void OverlayLayer::showMessage(const QString& text, int milliseconds, const QString& identifier) {
  if (!message_) {
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("overlay-message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAttribute(Qt::WA_TransparentForMouseEvents);
    message_->setStyleSheet(QStringLiteral(
        "background:#182538;color:#EEF5FF;border:1px solid #2B3A4C;border-radius:4px;"
        "padding:10px 14px;"));
    messageTimer_ = new QTimer(this);
    messageTimer_->setSingleShot(true);
    // The label is hidden, not deleted, and serves the next message.
    connect(messageTimer_, &QTimer::timeout, message_, &QWidget::hide);
  }
  message_->setObjectName(identifier);
  message_->setText(text);
  placeMessage();
  message_->show();
  message_->raise();
  raise();
  announce(message_, text);
  // Starting again restarts the countdown: a second message after 3 of 4 seconds still gets its
  // full 4.
  messageTimer_->start(milliseconds);
}

void OverlayLayer::clearMessages() {
  // The label and the timer are created together, so this test covers both.
  if (!message_) return;
  messageTimer_->stop();
  message_->hide();
}

void OverlayLayer::placeMessage() {
  if (!message_) return;
  // A width of 800 gives 560, and 300 gives 268, leaving 16 at each side. A width of 20 gives -12,
  // which is raised to 0. The width is fixed before adjustSize because the wrapped text's height
  // depends on it.
  const int room = qMin(width() - 32, 560);
  message_->setFixedWidth(qMax(room, 0));
  message_->adjustSize();
  message_->move((this->width() - message_->width()) / 2, height() - message_->height() - 16);
}

}  // namespace qv::ui
