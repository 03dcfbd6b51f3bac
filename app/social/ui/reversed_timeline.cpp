/*
 * Lays rows out from the bottom edge upward and keeps widgets just for those that touch the
 * viewport. relayout() walks from row 0, builds and measures visible rows, drops the others and
 * has syncBar() copy the result to the scroll bar. Heights are recorded twice, by key for the
 * average that stands in for unmeasured rows and by row for the total extent, and remember() keeps
 * both sums in step.
 */
#include "social/ui/reversed_timeline.h"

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
  // The screen's own background shows through.
  viewport()->setAutoFillBackground(false);
}

QWidget* ReversedTimeline::rowWidget(int row) const {
  auto it = built_.find(row);
  return it == built_.end() ? nullptr : it->second;
}

// Heights already measured under a key are taken over, so rows that return in a new set need no
// estimate. Without keyOf the row number is the key. The old widgets are hidden at once but
// deleted later, as the call may come from one of them.
void ReversedTimeline::setRows(int count, Builder build, KeyOf keyOf) {
  for (auto& [row, widget] : built_) {
    widget->hide();
    widget->deleteLater();
  }
  built_.clear();
  count_ = std::max(0, count);
  build_ = std::move(build);
  keyOf_ = std::move(keyOf);
  keys_.resize(static_cast<std::size_t>(count_));
  rowHeights_.assign(static_cast<std::size_t>(count_), -1);
  knownSum_ = 0;
  unknown_ = 0;
  for (int row = 0; row < count_; ++row) {
    QString key = keyOf_ ? keyOf_(row) : QString::number(row);
    auto it = heights_.find(key);
    if (it != heights_.end()) {
      rowHeights_[static_cast<std::size_t>(row)] = it->second;
      knownSum_ += it->second;
    } else {
      ++unknown_;
    }
    keys_[static_cast<std::size_t>(row)] = std::move(key);
  }
  relayout();
}

// Rows not measured yet are taken to be like the ones measured so far.
static int estimate(long long sum, int count) {
  return count ? static_cast<int>(sum / count) : ReversedTimeline::kEstimatedRowHeight;
}

int ReversedTimeline::heightOf(int row) const {
  const int known = rowHeights_[static_cast<std::size_t>(row)];
  return known >= 0 ? known : estimate(measuredSum_, measured_);
}

// If the only heights measured are 40 and 60, three further rows count 50 each and the total is
// 250.
int ReversedTimeline::totalHeight() const {
  return static_cast<int>(knownSum_ +
                          static_cast<long long>(unknown_) * estimate(measuredSum_, measured_));
}

// Rows that share a key share one entry in heights_, while each keeps its own height in
// rowHeights_. A repeated measurement adds only its difference to the sums.
void ReversedTimeline::remember(int row, int height) {
  const auto index = static_cast<std::size_t>(row);
  auto [it, added] = heights_.try_emplace(keys_[index], height);
  if (added) {
    ++measured_;
    measuredSum_ += height;
  } else {
    measuredSum_ += height - it->second;
    it->second = height;
  }
  int& known = rowHeights_[index];
  if (known < 0) {
    --unknown_;
    knownSum_ += height;
  } else {
    knownSum_ += height - known;
  }
  known = height;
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
      // In a viewport 600 high at offset 100, row 0 ends at 700; if it is 80 high its top is at
      // 620, out of sight, and row 1 then ends at 620.
      const int bottom = height + offset_ - below;
      int h = heightOf(row);
      if (bottom <= 0) break;
      if (bottom - h < height) {
        QWidget* widget = rowWidget(row);
        if (!widget) {
          widget = build_(row, viewport());
          built_[row] = widget;
        }
        const int measured = widget->hasHeightForWidth() ? widget->heightForWidth(width)
                                                         : widget->sizeHint().height();
        // At least 1, so that a size hint of -1 is not stored as the mark for an unmeasured row.
        const int real = std::max(1, measured);
        if (rowHeights_[static_cast<std::size_t>(row)] != real) {
          changed = changed || real != h;
          remember(row, real);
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
  // The bar counts from the top and offset_ from the bottom, hence the subtraction below; blocked
  // signals keep this update from coming back as a scroll.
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
  offset_ = max - verticalScrollBar()->value();
  relayout();
  if (onScroll) onScroll();
}

bool ReversedTimeline::viewportEvent(QEvent* event) {
  // A row whose size hint changes posts this to its parent, the viewport, which has no layout of
  // its own to handle it.
  if (event->type() == QEvent::LayoutRequest) relayout();
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace qv::chats
