/*
 * Shows a long list from the bottom up: row 0 sits at the lower edge, and offset_ counts the
 * pixels scrolled up from there, so 0 is the bottom. Rows that meet the viewport have widgets; the
 * others count by a measured or estimated height. relayout builds, measures, places and drops
 * rows, then syncBar mirrors offset_ to the scroll bar, whose value runs the other way. Scrolling,
 * resizing and layout requests lead back to relayout, and laying_ keeps it from nesting.
 */
#include "main/ui/conversations/reversed_timeline.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <vector>

namespace qv::chats {

ReversedTimeline::ReversedTimeline(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("chat-list");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(24);
}

QWidget* ReversedTimeline::rowWidget(int row) const {
  auto it = built_.find(row);
  return it == built_.end() ? nullptr : it->second;
}

// The widgets go, but heights_ stays, so a row whose key returns is placed by its known height
// even if its index moved.
void ReversedTimeline::setRows(int count, Builder build, KeyOf keyOf) {
  for (auto& [row, widget] : built_) {
    widget->hide();
    widget->deleteLater();
  }
  built_.clear();
  count_ = std::max(0, count);
  build_ = std::move(build);
  keyOf_ = std::move(keyOf);
  relayout();
}

// With rows measured at 40 and 60, a row not measured yet counts as 50.
int ReversedTimeline::heightOf(int row) const {
  auto it = heights_.find(keyOf_ ? keyOf_(row) : QString::number(row));
  if (it != heights_.end()) return it->second;
  // Rows not built yet are taken to be like the ones measured so far.
  return measured_ ? static_cast<int>(measuredSum_ / measured_) : kEstimatedRowHeight;
}

int ReversedTimeline::totalHeight() const {
  int total = 0;
  for (int row = 0; row < count_; ++row) total += heightOf(row);
  return total;
}

int ReversedTimeline::maxScrollExtent() const {
  return std::max(0, totalHeight() - viewport()->height());
}

bool ReversedTimeline::hasPosition() const {
  return viewport()->width() > 0 && viewport()->height() > 0;
}

void ReversedTimeline::jumpToBottom() {
  setScrollOffset(0);
}

void ReversedTimeline::setScrollOffset(int offset) {
  offset_ = std::clamp(offset, 0, maxScrollExtent());
  relayout();
  if (onScroll) onScroll();
}

void ReversedTimeline::relayout() {
  if (laying_) return;
  laying_ = true;
  const int width = viewport()->width();
  const int height = viewport()->height();
  // Measuring a row can change its height; a few passes settle it.
  for (int pass = 0; pass < 3; ++pass) {
    offset_ = std::clamp(offset_, 0, std::max(0, totalHeight() - height));
    bool changed = false;
    std::map<int, QWidget*> keep;
    int below = 0;  // heights of the rows under this one
    for (int row = 0; row < count_ && width > 0; ++row) {
      // At height 400 and offset 30, a row 0 of 50 spans 380 to 430 and is cut off below; row 1
      // then ends at 380.
      const int bottom = height + offset_ - below;
      int h = heightOf(row);
      // Rows climb, so those after this one lie above the viewport too.
      if (bottom <= 0) break;
      if (bottom - h < height) {
        QWidget* widget = rowWidget(row);
        if (!widget) {
          widget = build_(row, viewport());
          built_[row] = widget;
        }
        const int measured = widget->hasHeightForWidth() ? widget->heightForWidth(width)
                                                         : widget->sizeHint().height();
        const int real = std::max(1, measured);
        const QString key = keyOf_ ? keyOf_(row) : QString::number(row);
        auto known = heights_.find(key);
        if (known == heights_.end()) {
          ++measured_;
          measuredSum_ += real;
          heights_.emplace(key, real);
          changed = changed || real != h;
        } else if (known->second != real) {
          // Swaps the old height for the new one in the sum; measured_ counts keys, so it stays.
          measuredSum_ += real - known->second;
          known->second = real;
          changed = true;
        }
        h = real;
        widget->setGeometry(0, bottom - h, width, h);
        widget->show();
        keep[row] = widget;
      }
      below += h;
    }
    for (auto& [row, widget] : built_) {
      if (!keep.count(row)) {
        widget->hide();
        widget->deleteLater();
      }
    }
    built_ = std::move(keep);
    if (!changed) break;
  }
  syncBar();
  laying_ = false;
}

void ReversedTimeline::syncBar() {
  QScrollBar* bar = verticalScrollBar();
  const int max = maxScrollExtent();
  // Keeps the bar's signals from the scroll area, so a value set here isn't taken for a user's
  // scroll.
  const QSignalBlocker block(bar);
  bar->setRange(0, max);
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setValue(max - offset_);
}

void ReversedTimeline::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void ReversedTimeline::scrollContentsBy(int, int) {
  if (laying_) return;
  const int max = maxScrollExtent();
  // The inverse of syncBar: with a maximum of 1000, a bar value of 900 is offset 100.
  offset_ = max - verticalScrollBar()->value();
  relayout();
  if (onScroll) onScroll();
}

bool ReversedTimeline::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace qv::chats
