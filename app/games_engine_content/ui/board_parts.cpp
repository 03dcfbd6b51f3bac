/*
 * Turns a loosely typed game view into a column of widgets, and rebuilds that column from scratch
 * at each refresh instead of updating it in place. ColumnBoard::refresh drives this: it lifts the
 * kept widgets out, retires the old column, has the subclass fill a new one through build, then
 * shows the kept widgets again and restores the focus. While build runs, live and liveRegion
 * compare each region's text with the last build's to decide what is announced. The free functions
 * and smaller widgets are the pieces a build can place in its column.
 */
#include "games_engine_content/ui/board_parts.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "base/ui/accessibility.h"
#include "games_core/json_read.h"

namespace qv::games::content {

std::optional<std::string> textAt(const Json& view, std::string_view key) {
  const Json* v = member(view, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A value that truncatedOf cannot turn into an integer gives the fallback too, just like a missing
// key.
std::int64_t intAt(const Json& view, std::string_view key, std::int64_t fallback) {
  const Json* v = member(view, key);
  if (v == nullptr) return fallback;
  return truncatedOf(*v).value_or(fallback);
}

ToneLevel toneAt(const Json& view, std::string_view key) {
  const Json* v = member(view, key);
  return v != nullptr ? toneOrLight(*v) : ToneLevel::light;
}

// A missing map, a map that is not an object and a missing id all give 0, so a caller cannot tell
// an absent entry from a stored 0.
std::int64_t entryInt(const Json& view, std::string_view key, const std::string& id) {
  const Json* map = member(view, key);
  if (map == nullptr || !map->is_object()) return 0;
  return intAt(*map, id, 0);
}

bool entryTrue(const Json& view, std::string_view key, const std::string& id) {
  const Json* map = member(view, key);
  return map != nullptr && map->is_object() && isTrue(*map, id);
}

QString qtext(const std::string& text) {
  return QString::fromStdString(text);
}

// An empty text still counts as a phase, because only presence and type are checked.
// followPhaseView uses this test before it makes a board and also hands it to followView.
bool hasPhase(const Json& view) {
  return textAt(view, "phase").has_value();
}

// --- ColumnBoard ---

ColumnBoard::ColumnBoard(const GameViewContext& context, QWidget* parent, int maxWidth)
    : QWidget(parent), context_(context), maxWidth_(maxWidth) {
  // A narrower board keeps to the middle: the column sits between two
  // stretches that take what is left past its widest.
  outer_ = new QHBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);
  if (maxWidth_ > 0) {
    // Both stretches have factor 0 while the body goes in with factor 1, so the body grows first
    // and the sides share only what it cannot take. With maxWidth_ 600 in a board 800 wide, 100 is
    // left on each side.
    outer_->addStretch(0);
    outer_->addStretch(0);
  }
}

void ColumnBoard::refresh() {
  // The focus comes back after the rebuild: to the same kept widget (a
  // field being typed in while the other player acts) or to the new
  // column's control of the same identifier.
  QPointer<QWidget> focused = QApplication::focusWidget();
  // Focus outside this board is left alone, so a rebuild does not pull it away from another part
  // of the window.
  if (focused != nullptr && !isAncestorOf(focused)) focused = nullptr;
  // The identifier is copied now because the widget itself may belong to the column that is about
  // to be retired.
  const QString focusedId = focused != nullptr ? focused->objectName() : QString();
  // Kept widgets leave the old column before it goes.
  for (QWidget* w : kept_) {
    // As a child of the board, not of the old column, the widget survives retire(body_). It stays
    // hidden until build places it again.
    if (w->parentWidget() != this) w->setParent(this);
    w->hide();
  }
  if (body_ != nullptr) {
    outer_->removeWidget(body_);
    retire(body_);
  }
  // body_ points at the new column before build runs, so column() and part() already refer to it
  // inside the subclass.
  body_ = new QWidget(this);
  if (maxWidth_ > 0) body_->setMaximumWidth(maxWidth_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);
  spokenNow_.clear();
  build(column);
  column->addStretch(1);
  // Only regions named in this build are carried over. One that was left out is forgotten and is
  // announced again when it comes back.
  spoken_ = std::move(spokenNow_);
  spokenNow_.clear();
  // With a width limit the body goes between the two stretches, at index 1; without one it is the
  // only item, at index 0.
  outer_->insertWidget(maxWidth_ > 0 ? 1 : 0, body_, 1);
  body_->show();
  for (QWidget* w : kept_) {
    // A new parent shows that build put the widget into the column. One still parented to the
    // board was not used this time and stays hidden.
    if (w->parentWidget() != this) w->show();
  }
  // The pointer is a QPointer, so it reads null if the widget was deleted meanwhile. The
  // visibility check rules out a kept widget that build did not place.
  if (focused != nullptr && isAncestorOf(focused) && focused->isVisible() && focused->isEnabled()) {
    focused->setFocus(Qt::OtherFocusReason);
  } else if (!focusedId.isEmpty()) {
    if (auto* like = body_->findChild<QWidget*>(focusedId); like != nullptr && like->isEnabled()) {
      like->setFocus(Qt::OtherFocusReason);
    }
  }
}

QWidget* ColumnBoard::part(const QString& id) const {
  if (body_ == nullptr) return nullptr;
  return body_->findChild<QWidget*>(id);
}

// The id doubles as the object name, which is how part() finds the label and how refresh matches a
// focused control.
LiveText* ColumnBoard::live(const QString& id, const QString& text, TextRole role, QWidget* parent,
                            Qt::Alignment alignment) {
  auto* label = new LiveText(text, role, parent, alignment);
  label->setObjectName(id);
  liveRegion(id, label, text);
  return label;
}

void ColumnBoard::liveRegion(const QString& id, QWidget* region, const QString& label,
                             const QString& content) {
  // Content decides whether the region has changed, but the label is what gets spoken. A region
  // with a fixed label is therefore announced again when only its content differs.
  const QString said = content.isEmpty() ? label : content;
  region->setAccessibleName(label);
  const auto before = spoken_.find(id);
  // spoken_ still holds the last build's texts here. It is empty during the first build, so every
  // region is announced then.
  if (before == spoken_.end() || before->second != said) ui::announce(region, label);
  spokenNow_[id] = said;
}

void ColumnBoard::release(QWidget* widget) {
  // The pointer must leave kept_ before the widget is retired, or the next refresh would touch a
  // widget that may be gone.
  kept_.erase(std::remove(kept_.begin(), kept_.end(), widget), kept_.end());
  retire(widget);
}

// --- CountedField ---

CountedField::CountedField(const QString& label, int maxChars, int minLines, int maxLines,
                           bool enterMovesOn, QWidget* parent)
    : QWidget(parent), max_(maxChars), enterMovesOn_(enterMovesOn) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* caption = plainLabel(label, TextRole::labelMedium, this);
  // The edit carries the same label as its accessible name, so a visible caption would be read
  // twice.
  hideFromAccessibility(caption);
  column->addWidget(caption);
  edit_ = new QPlainTextEdit(this);
  edit_->setAccessibleName(label);
  edit_->setTabChangesFocus(true);
  edit_->setFont(roleFont(TextRole::body));
  edit_->setFrameShape(QFrame::StyledPanel);
  const int line = QFontMetrics(edit_->font()).lineSpacing();
  const int frame =
      2 * edit_->frameWidth() + 2 * static_cast<int>(edit_->document()->documentMargin());
  // Heights are counted in text lines plus the frame and document margins. With a line of 18 and a
  // frame of 10, three lines need 64; kMinTap is the floor for both limits.
  edit_->setMinimumHeight(std::max(kMinTap, minLines * line + frame));
  edit_->setMaximumHeight(std::max(kMinTap, maxLines * line + frame));
  edit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  edit_->installEventFilter(this);
  column->addWidget(edit_);
  counter_ = plainLabel(QStringLiteral("0/%1").arg(max_), TextRole::bodySmall, this);
  counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  counter_->setObjectName(QStringLiteral("counter"));
  column->addWidget(counter_);
  connect(edit_, &QPlainTextEdit::textChanged, this, [this] { capAndCount(); });
}

QString CountedField::text() const {
  return edit_->toPlainText();
}

void CountedField::setText(const QString& text) {
  edit_->setPlainText(text);
  edit_->moveCursor(QTextCursor::End);
}

// Runs after each text change, including one made by setText, so the counter and the changed_
// callback see text already cut to the limit.
void CountedField::capAndCount() {
  const QString now = edit_->toPlainText();
  if (now.size() > max_) {
    // Refuse what went past the limit, wherever it was typed.
    QTextCursor cursor = edit_->textCursor();
    const int at = cursor.position();
    const int over = static_cast<int>(now.size()) - max_;
    QString kept = now;
    // The excess is taken from just before the cursor, where typed or pasted text ends. With max_
    // 5, typing X into "abcde" after b gives "abXcde" with the cursor at 3; over is 1, from is 2,
    // and X goes. The clamp keeps the removed span inside the text.
    const int from = std::clamp(at - over, 0, static_cast<int>(now.size()) - over);
    kept.remove(from, over);
    // Without the blocker, setPlainText would emit textChanged and enter this method again.
    const QSignalBlocker block(edit_);
    edit_->setPlainText(kept);
    cursor = edit_->textCursor();
    // setPlainText puts the cursor at the start, so it is moved back to where the refused text
    // began.
    cursor.setPosition(from);
    edit_->setTextCursor(cursor);
  }
  counter_->setText(QStringLiteral("%1/%2").arg(edit_->toPlainText().size()).arg(max_));
  if (changed_) changed_();
}

bool CountedField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && enterMovesOn_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // The focus chain is a ring, so the walk ends when it comes back to edit_. Widgets that are
      // disabled, hidden or not reachable by Tab are passed over.
      for (QWidget* w = edit_->nextInFocusChain(); w != nullptr && w != edit_;
           w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) {
          w->setFocus(Qt::TabFocusReason);
          break;
        }
      }
      // The key is consumed even when no other widget can take the focus, so no line break gets in
      // by this key.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// --- Segment ---

Segment::Segment(const QString& label, bool selected, Edge edge, std::function<void()> onSelect,
                 QWidget* parent)
    : QAbstractButton(parent), edge_(edge) {
  setText(label);
  setAccessibleName(label);
  setCheckable(true);
  // The checked state is fixed here: nextCheckState is overridden to do nothing, so a click only
  // calls onSelect. The new choice shows once the row is built again with another selected index.
  setChecked(selected);
  setFont(roleFont(TextRole::labelLarge));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::clicked, this, [onSelect = std::move(onSelect)] {
    if (onSelect) onSelect();
  });
}

QSize Segment::sizeHint() const {
  const QFontMetrics fm(font());
  return {std::max(kMinTap, fm.horizontalAdvance(text()) + 32), kMinTap};
}

void Segment::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& s = gameThemeOf(this).scheme;
  // The half-pixel inset centres the one-pixel outline on whole pixels. The extra 4 above and
  // below make the drawn shape slimmer than the area that takes the tap: at height 48 the box is
  // 39 high and r is 19.5.
  const QRectF box = QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5);
  const double r = box.height() / 2;
  QPainterPath path;
  const double left = edge_ == Edge::first ? r : 0;
  const double right = edge_ == Edge::last ? r : 0;
  // The outline runs clockwise from the top left. Each rounded end is a half circle of radius r; a
  // square end is a straight line.
  path.moveTo(box.left() + left, box.top());
  path.lineTo(box.right() - right, box.top());
  if (right > 0)
    path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -180);
  else
    path.lineTo(box.right(), box.bottom());
  path.lineTo(box.left() + left, box.bottom());
  if (left > 0)
    path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 270, -180);
  else
    path.lineTo(box.left(), box.top());
  path.closeSubpath();
  QColor fg = argbColor(s.onSurface);
  if (isChecked()) {
    p.setBrush(argbColor(s.secondaryContainerFill()));
    fg = argbColor(s.onSecondaryContainerInk());
  } else {
    p.setBrush(argbColor(s.textGround()));
  }
  p.setPen(QPen(argbColor(s.outline), 1));
  p.drawPath(path);
  if (!isEnabled()) fg.setAlphaF(0.38f);
  p.setPen(fg);
  p.drawText(rect(), Qt::AlignCenter, text());
}

QWidget* segmentedChoice(const QString& label, const std::vector<QString>& names, int selected,
                         const std::function<bool(int)>& enabled,
                         const std::function<void(int)>& onSelect, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const int n = static_cast<int>(names.size());
  // A single name counts as first, so only its left end is rounded. Both callbacks must be
  // callable: enabled is asked once per segment here, onSelect at each click.
  for (int i = 0; i < n; ++i) {
    const Segment::Edge edge = i == 0       ? Segment::Edge::first
                               : i == n - 1 ? Segment::Edge::last
                                            : Segment::Edge::middle;
    auto* segment = new Segment(
        names[static_cast<std::size_t>(i)], i == selected, edge, [onSelect, i] { onSelect(i); },
        row);
    segment->setEnabled(enabled(i));
    layout->addWidget(segment, 1);
  }
  row->setAccessibleName(label);
  setAccessibleRole(row, QAccessible::Grouping);
  return row;
}

QLabel* textLine(const QString& text, TextRole role, QWidget* parent, Qt::Alignment alignment) {
  QLabel* label = plainLabel(text, role, parent);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  return label;
}

QWidget* spreadRow(const std::vector<QWidget*>& items, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Stretches go only between items, so the first sits at the left edge and the last at the
    // right. Three items get two equal gaps.
    if (i > 0) layout->addStretch(1);
    // The row takes ownership, so items may arrive without a parent, as they do from spreadLabels.
    items[i]->setParent(row);
    layout->addWidget(items[i]);
  }
  return row;
}

QWidget* spreadLabels(const std::vector<std::pair<QString, QString>>& idsAndTexts,
                      QWidget* parent) {
  std::vector<QWidget*> labels;
  for (const auto& [id, text] : idsAndTexts) {
    QLabel* label = plainLabel(text, TextRole::labelLarge, nullptr);
    label->setObjectName(id);
    labels.push_back(label);
  }
  return spreadRow(labels, parent);
}

GameCard* cardWith(QVBoxLayout*& column, QWidget* parent, int spacing) {
  // The padding is the layout's: a card made with its parent loses its own
  // contents margins when it is polished.
  auto* card = new GameCard(QMargins(), parent);
  column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(spacing);
  return card;
}

namespace {

class RoundBadge final : public QWidget {
 public:
  RoundBadge(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setFixedSize(32, 32);
    // The badge is silent to screen readers, so the number or letter has to be spoken by the
    // widget it belongs to.
    hideFromAccessibility(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& s = gameThemeOf(this).scheme;
    p.setPen(Qt::NoPen);
    p.setBrush(argbColor(s.primary));
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    p.setPen(argbColor(s.onPrimary));
    p.setFont(roleFont(TextRole::labelLarge));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }

 private:
  QString text_;
};

}  // namespace

QWidget* roundBadge(const QString& text, QWidget* parent) {
  return new RoundBadge(text, parent);
}

}  // namespace qv::games::content
