/*
 * Lays out items in wrapping lines and implements a choice chip and a 0..1 slider that paint
 * themselves. In WrapLayout one routine, arrange(), both measures and places, so the height
 * reported for a width agrees with the placement. A click on a ModeChoice only runs its callback;
 * the chosen look is set from outside through setSelected(). PinkSlider keeps its value as an
 * integer track position: user moves go from the mouse handlers through the slider's signals to
 * the callbacks, while setValue() updates thumb and text without calling back.
 */
#include "toys_ui/ui/toy_controls.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

#include "feature_api/ui/web/web_theme.h"
#include "toys_ui/ui/toy_elements.h"

namespace qv::toys_ui {

// ---- WrapLayout.

WrapLayout::WrapLayout(int hSpacing, int vSpacing, QWidget* parent)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, so it deletes them here; the widget behind a widget item stays with
// its parent. The loop ends when takeAt(0) returns null on the empty list.
WrapLayout::~WrapLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) {
  items_.push_back(item);
}

QLayoutItem* WrapLayout::itemAt(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return items_[static_cast<std::size_t>(index)];
}

// Hands the item to the caller, who must delete it. Later items move down one index, so draining
// the layout means taking index 0 repeatedly.
QLayoutItem* WrapLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

int WrapLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::sizeHint() const {
  // All on one line.
  int w = 0, h = 0, shown = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    // Spacing is added only before the second and later visible items: widths 40, 30 and 20 with
    // spacing 8 give 106.
    w += s.width() + (shown++ > 0 ? hSpacing_ : 0);
    h = std::max(h, s.height());
  }
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

// The largest single item sets the minimum, so the layout may shrink until each line holds one
// item. The height needed then comes from heightForWidth().
QSize WrapLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

// Breaks the visible items into lines, then stacks the lines, moving items only when apply is
// true. With width 100, spacing 10 and items 40, 40 and 30 wide, the first two reach 90; the third
// would reach 130 and starts a new line.
int WrapLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  std::vector<std::vector<QLayoutItem*>> lines(1);
  int x = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const int w = item->sizeHint().width();
    // The check for an empty line lets an item wider than the area stay on its own line instead of
    // wrapping forward again; it is cut to the area's width below.
    if (!lines.back().empty() && x + hSpacing_ + w > area.width()) {
      lines.emplace_back();
      x = 0;
    }
    x += (lines.back().empty() ? 0 : hSpacing_) + w;
    lines.back().push_back(item);
  }
  int y = area.y();
  for (const auto& line : lines) {
    if (line.empty()) continue;
    int lineHeight = 0;
    for (QLayoutItem* item : line) {
      const int h = item->hasHeightForWidth()
                        ? item->heightForWidth(std::min(item->sizeHint().width(), area.width()))
                        : item->sizeHint().height();
      lineHeight = std::max(lineHeight, h);
    }
    int lx = area.x();
    for (QLayoutItem* item : line) {
      const int w = std::min(item->sizeHint().width(), area.width());
      const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
      if (apply) item->setGeometry(QRect(lx, y + (lineHeight - h) / 2, w, h));
      lx += w + hSpacing_;
    }
    y += lineHeight + vSpacing_;
  }
  // Each line added a gap after itself, so the last one is taken off: heights 20 and 30 with gap 5
  // give 60 - 5 = 55. With no visible items the result would be negative, hence the floor of 0.
  return std::max(0, y - vSpacing_ - area.y()) + m.top() + m.bottom();
}

// ---- ModeChoice.

ModeChoice::ModeChoice(const QString& text, bool selected, std::function<void()> onTap,
                       QWidget* parent)
    : QAbstractButton(parent) {
  setText(text);
  setAccessibleName(text);
  // Checkable only to hold the chosen state; nextCheckState() is empty, so a click does not toggle
  // it.
  setCheckable(true);
  setChecked(selected);
  setFont(web::WebFonts::font(13, QFont::DemiBold));
  setFocusPolicy(Qt::StrongFocus);
  // Reads onTap_ at click time, so setOnTap() can swap the callback without reconnecting.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_) onTap_();
  });
  setOnTap(std::move(onTap));
}

void ModeChoice::setSelected(bool selected) {
  if (isChecked() != selected) setChecked(selected);
}

// The callback also decides whether the chip is enabled: an empty function disables it, a later
// non-empty one enables it again.
void ModeChoice::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  setEnabled(static_cast<bool>(onTap_));
  setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
}

QSize ModeChoice::sizeHint() const {
  const QFontMetrics fm(font());
  return QSize(fm.horizontalAdvance(text()) + 28, std::max(30, fm.height() + 12));
}

void ModeChoice::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

void ModeChoice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  // The half-pixel inset centres a one-pixel outline on the pixel grid; half the height as radius
  // gives round ends.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double r = box.height() / 2;
  const bool on = isChecked();
  p.setPen(QPen(on ? toy_colors::pink : QColor(0xFF, 0xFF, 0xFF, 0x40), hasFocus() ? 2 : 1));
  p.setBrush(on ? QColor(0xF4, 0x72, 0xB6, 0x40) : QColor(0xFF, 0xFF, 0xFF, 0x0D));
  p.drawRoundedRect(box, r, r);
  p.setPen(on ? QColor(0xFF, 0xE4, 0xF1) : web::colors::mainText);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- PinkSlider.

namespace {

// Steps across the 0..1 range, so the slider resolves 0.001.
constexpr int kPositions = 1000;

class PinkTrack final : public QSlider {
 public:
  explicit PinkTrack(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, kPositions);
    setMinimumWidth(120);
    setFixedHeight(24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const double r = 8;
    // The track is inset by the thumb's radius so the thumb fits at both ends. At width 216 it
    // runs from 8 to 208, and position 250 puts the thumb at 58. at() uses the same radius and
    // must change with it.
    const QRectF track(r, height() / 2.0 - 3, width() - 2 * r, 6);
    const double x =
        track.left() + track.width() * (value() - minimum()) / std::max(1, maximum() - minimum());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3B, 0x3B, 0x3B));
    p.drawRoundedRect(track, 3, 3);
    p.setBrush(toy_colors::pink);
    p.drawRoundedRect(QRectF(track.left(), track.top(), x - track.left(), track.height()), 3, 3);
    p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 0xCC), hasFocus() ? 2 : 1));
    p.drawEllipse(QPointF(x, height() / 2.0), r, r);
  }
  // The slider is marked down before it moves; otherwise the valueChanged handler in PinkSlider
  // would take the press for a finished change.
  void mousePressEvent(QMouseEvent* event) override {
    // A press anywhere moves the thumb there and starts a drag.
    setSliderDown(true);
    setSliderPosition(at(event->position().x()));
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (isSliderDown()) setSliderPosition(at(event->position().x()));
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (isSliderDown()) {
      // The last position is set while still down, so it is reported as part of the drag;
      // setSliderDown(false) then emits sliderReleased, which ends the change once.
      setSliderPosition(at(event->position().x()));
      setSliderDown(false);
    }
    event->accept();
  }

 private:
  // Turns a mouse x into a position, the inverse of the painting: at width 216, x = 108 gives 100
  // / 200 and so 500. Points beyond the track clamp to its ends.
  int at(double x) const {
    const double r = 8;
    const double f = std::clamp((x - r) / std::max(1.0, width() - 2 * r), 0.0, 1.0);
    return static_cast<int>(std::lround(f * kPositions));
  }
};

}  // namespace

PinkSlider::PinkSlider(const QString& label, double value, std::function<QString(double)> valueText,
                       std::function<void(double)> onChanged,
                       std::function<void(double)> onChangeEnd, QWidget* parent)
    : QWidget(parent), valueText_(std::move(valueText)) {
  installToyAccessibility();
  setAccessibleName(label);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  slider_ = new PinkTrack(this);
  slider_->setAccessibleName(label);
  value_ = plainLabel(QString(), 13, web::colors::mainText, true, this);
  // Room for the widest usual percentage keeps the track from changing length as the digits
  // change.
  value_->setMinimumWidth(QFontMetrics(value_->font()).horizontalAdvance(QStringLiteral("100%")));
  row->addWidget(slider_, 1);
  row->addWidget(value_);
  setValue(value);
  QObject::connect(slider_, &QSlider::valueChanged, this,
                   [this, onChanged, onChangeEnd](int position) {
                     const double v = static_cast<double>(position) / kPositions;
                     // The text is set before the announcement because semanticsValue() reads it
                     // from the label.
                     value_->setText(valueText_ ? valueText_(v) : QString());
                     announceValueChange(this);
                     if (onChanged) onChanged(v);
                     // A key step is a whole change; a drag ends on release.
                     if (onChangeEnd && !slider_->isSliderDown()) onChangeEnd(v);
                   });
  QObject::connect(slider_, &QSlider::sliderReleased, this, [this, onChangeEnd] {
    if (onChangeEnd) onChangeEnd(this->value());
  });
}

// Rounds to the nearest position, so 0.3336 is stored as 334 and read back as 0.334. NaN becomes
// 0, since clamping would let it through to lround.
void PinkSlider::setValue(double value) {
  const int position = static_cast<int>(
      std::lround(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * kPositions));
  {
    // Blocked signals keep an outside update from reaching onChanged or onChangeEnd; the
    // valueChanged handler does not run either, so the text is set by hand below.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(position);
  }
  value_->setText(valueText_ ? valueText_(this->value()) : QString());
}

double PinkSlider::value() const {
  return static_cast<double>(slider_->value()) / kPositions;
}

// Stops user input only; setValue() still moves the thumb while inactive.
void PinkSlider::setActive(bool active) {
  slider_->setEnabled(active);
  slider_->setCursor(active ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
}

QString PinkSlider::semanticsValue() const {
  return value_->text();
}

}  // namespace qv::toys_ui
