/*
 * Builds form widgets from Qt layouts, style sheets and a little custom painting. Values enter
 * through the constructors and user changes leave through the std::function callbacks; a control
 * built without its change callback is disabled. One private label builder makes the captions,
 * hints, headings and message texts. The drop-down and the slider take their initial value before
 * their signals are connected, so building them reports nothing. Child widgets belong to their Qt
 * parent, and the member pointers only refer to them.
 */
#include "feature_api/ui/web/web_forms.h"

#include <QAbstractItemView>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "base/ui/accessibility.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::web {

namespace {

// Plain text format makes markup in a caller's string appear literally instead of being rendered.
// The colour lives in the label's own style sheet, so a later setStyleSheet call must carry it
// along.
QLabel* text(const QString& t, double size, const QColor& color, int weight, QWidget* parent) {
  auto* label = new QLabel(t, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(WebFonts::font(size, weight));
  label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(css(color)));
  return label;
}

// The widget takes ownership of the effect, and setting another one deletes the previous. The
// opacity covers the widget's children too.
void fade(QWidget* w, double opacity) {
  auto* effect = new QGraphicsOpacityEffect(w);
  effect->setOpacity(opacity);
  w->setGraphicsEffect(effect);
}

// The drop-down with the chevron glyph in place of the style's arrow.
class WebCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;

 protected:
  // The base class paints first so that the glyph lands on top. The box starts 21.6 pixels from
  // the right edge: in a 200-pixel combo it spans 178.4 to 194.4, inside the 34-pixel right
  // padding that WebSelect reserves, so the text does not run under it.
  void paintEvent(QPaintEvent* event) override {
    QComboBox::paintEvent(event);
    QPainter p(this);
    const double size = 16;
    const QRectF box(width() - size - 9.8 + 4.2, (height() - size) / 2, size, size);
    WebGlyph::paintGlyph(p, glyphs::kChevron, box, colors::mainText);
  }
};

}  // namespace

QLabel* webLabelText(const QString& t, QWidget* parent) {
  QLabel* label = text(t, 14.4, colors::mainText, QFont::Normal, parent);
  label->setMinimumHeight(static_cast<int>(std::ceil(14.4 * WebFonts::normalHeight(14.4))));
  return label;
}

QLabel* fieldHint(const QString& t, QWidget* parent) {
  QLabel* label = text(t, 12, colors::secondaryText, QFont::Normal, parent);
  label->setContentsMargins(0, px(5.6), 0, 0);
  return label;
}

QWidget* settingsHeading(const QString& t, double above, double below, QWidget* parent) {
  QLabel* label = text(t, 16, colors::mainText, QFont::Bold, parent);
  // As padding, not contents margins: a style change recomputes a label's
  // margins from its frame and drops them while the label is still shorter
  // than they are. Padding counts as a frame, which would indent the text.
  label->setIndent(0);
  // setStyleSheet replaces the whole sheet, so the padding is appended to the one text() made;
  // otherwise the heading would lose its colour.
  label->setStyleSheet(
      label->styleSheet() +
      QStringLiteral("padding-top:%1px;padding-bottom:%2px;").arg(px(above)).arg(px(below)));
  label->setAccessibleDescription(QStringLiteral("heading"));
  return label;
}

void webInputDecoration(QLineEdit* field, const QString& hint, double padX, double padY) {
  field->setPlaceholderText(hint);
  // The first arg call fills %1 to %3 together, and each later call fills the lowest marker left,
  // so the order of the calls matters. CSS puts vertical padding first, which is why padY precedes
  // padX. The focus border keeps the 1-pixel width, so the text does not shift when the field
  // gains focus.
  field->setStyleSheet(
      QStringLiteral("QLineEdit { background:%1; color:%2; border:1px solid %3; "
                     "border-radius:4px; padding:%4px %5px; }"
                     "QLineEdit:focus { border:1px solid %6; }")
          .arg(css(colors::fieldFill), css(colors::mainText), css(colors::controlBorder))
          .arg(px(padY))
          .arg(px(padX))
          .arg(css(colors::fieldFocus)));
}

// The control must not be null. It becomes a child of this widget and is deleted with it. Only its
// horizontal size policy is changed, so a control keeps its own vertical behaviour.
WebLabel::WebLabel(const QString& label, QWidget* control, const QString& hint, double below,
                   QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, px(below));
  layout->setSpacing(0);
  layout->addWidget(webLabelText(label, this));
  layout->addSpacing(4);
  control->setParent(this);
  control->setSizePolicy(QSizePolicy::Expanding, control->sizePolicy().verticalPolicy());
  layout->addWidget(control);
  if (!hint.isEmpty()) layout->addWidget(fieldHint(hint, this));
}

// The combo box is created in the call to the base constructor, which adopts it; bases are built
// before members, so findChild can already find it when combo_ is initialised. The caption lookup
// below relies on WebLabel creating the caption before the hint, which makes it the first QLabel
// child.
WebSelect::WebSelect(const QString& label, std::optional<QVariant> value, Items items,
                     std::function<void(const QVariant&)> onChanged, const QString& hint,
                     double below, const QString& identifier, QWidget* parent)
    : WebLabel(label, new WebCombo(), hint, below, parent), combo_(findChild<QComboBox*>()) {
  combo_->setFont(WebFonts::font(15.2));
  combo_->setStyleSheet(
      QStringLiteral("QComboBox { background:%1; color:%2; border:1px solid %3; "
                     "border-radius:4px; padding:7px 34px 7px 10px; }"
                     "QComboBox:focus { border:1px solid %4; }"
                     "QComboBox::drop-down { border:0; width:0; }"
                     "QComboBox::down-arrow { image:none; }"
                     "QComboBox QAbstractItemView { background:#222222; color:white; }")
          .arg(css(colors::fieldFill), css(colors::mainText), css(colors::controlBorder),
               css(colors::fieldFocus)));
  // A screen reader names a drop-down by its label (the field's own name is
  // the value shown).
  if (auto* caption = findChild<QLabel*>()) caption->setBuddy(combo_);
  // Starts at -1, which means no selection, and stays there when no value is given. The loop does
  // not stop at a match, so with duplicate keys the last one is selected. Qt selects the first
  // item added to an empty combo box by itself, so the index has to be set after the loop even
  // when it is -1.
  int selected = -1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    combo_->addItem(items[i].second, items[i].first);
    if (value && items[i].first == *value) selected = static_cast<int>(i);
  }
  // A value outside the items is shown as no selection rather than refused.
  combo_->setCurrentIndex(selected);
  if (!identifier.isEmpty()) combo_->setObjectName(identifier);
  // The activated signal comes only from the user's choice, not from setCurrentIndex, so code that
  // sets the index triggers no report. It also fires when the current item is picked again, so
  // onChanged can receive an unchanged key.
  if (onChanged) {
    // Reported once the combo box's own signals have returned: a caller
    // that rebuilds its section with the choice deletes this combo box.
    // Dropped if the combo box goes first.
    connect(combo_, QOverload<int>::of(&QComboBox::activated), combo_,
            [this, onChanged](int index) {
              const QVariant key = combo_->itemData(index);
              // An item whose key is an invalid QVariant can be shown and picked, but the choice
              // is not reported.
              if (!key.isValid()) return;
              QTimer::singleShot(0, combo_, [onChanged, key] { onChanged(key); });
            });
  } else {
    combo_->setEnabled(false);
    fade(combo_, 0.6);
  }
}

WebCheckbox::WebCheckbox(bool checked, bool enabled, QWidget* parent)
    : QWidget(parent), checked_(checked), enabled_(enabled) {
  setFixedSize(13, 13);
  // Clicks on the box pass through to the widget below it, so a SettingsCheckRow receives them as
  // taps on itself.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (!enabled_) fade(this, 0.5);
}

void WebCheckbox::setChecked(bool checked) {
  checked_ = checked;
  update();
}

void WebCheckbox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A 1-pixel pen is centred on its path, so the path is inset by half a pixel: in the 13-pixel
  // widget it runs from 0.5 to 12.5 and the stroke fills 0 to 13 without being cut off.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(checked_ ? colors::rangeAccent : colors::rangeOutline, 1));
  p.setBrush(checked_ ? colors::rangeAccent : colors::rangeTrack);
  p.drawRoundedRect(box, 2, 2);
  if (!checked_) return;
  const double w = width();
  const double h = height();
  QPen mark(colors::rangeTrack, 1.8);
  mark.setCapStyle(Qt::RoundCap);
  mark.setJoinStyle(Qt::RoundJoin);
  p.setPen(mark);
  p.setBrush(Qt::NoBrush);
  // The tick's corners are fractions of the size; at 13 × 13 they are (2.6, 6.5), (5.46, 9.36) and
  // (10.4, 3.64).
  const QPointF points[] = {{0.2 * w, 0.5 * h}, {0.42 * w, 0.72 * h}, {0.8 * w, 0.28 * h}};
  p.drawPolyline(points, 3);
}

SettingsCheckRow::SettingsCheckRow(bool checked, std::function<void(bool)> onChanged,
                                   QWidget* label, bool alignTop, QWidget* parent)
    : TapToggle(checked, onChanged, parent) {
  // The callback is still needed here, which is why the base class is given a copy instead of a
  // move.
  const bool enabled = static_cast<bool>(onChanged);
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  box_ = new WebCheckbox(checked, enabled, this);
  if (alignTop) {
    auto* column = new QVBoxLayout();
    // Lowers the box by 3 pixels against the top of the label; the stretch below it keeps it there
    // when the label is several lines tall.
    column->setContentsMargins(0, 3, 0, 0);
    column->addWidget(box_);
    column->addStretch(1);
    layout->addLayout(column);
  } else {
    layout->addWidget(box_, 0, Qt::AlignVCenter);
  }
  if (label) {
    label->setParent(this);
    // Covers the label's children as well, so a tap on any text reaches the row. Nothing inside
    // the label can react to the mouse.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label, 1, alignTop ? Qt::AlignTop : Qt::AlignVCenter);
    // A label of a title and hints: the title names the row, the rest
    // describes it.
    QStringList texts;
    // For a composite label the texts follow the order in which its child labels were created, so
    // the title has to be created first. Texts "Mute", "A" and "B" give the name "Mute" and the
    // description "A B".
    if (auto* l = qobject_cast<QLabel*>(label)) {
      texts << l->text();
    } else {
      for (const QLabel* l : label->findChildren<QLabel*>()) {
        if (!l->text().isEmpty()) texts << l->text();
      }
    }
    if (!texts.isEmpty()) {
      setAccessibleName(texts.takeFirst());
      if (!texts.isEmpty()) setAccessibleDescription(texts.join(QLatin1Char(' ')));
    }
  }
}

// The row paints nothing itself, so the box is the only place where the state is visible.
void SettingsCheckRow::showValue(bool checked) {
  box_->setChecked(checked);
}

QSize SettingsCheckRow::sizeHint() const {
  return layout()->sizeHint();
}

// A max below min is raised to min. The range is then empty, the slider stands at 0 and valueOf
// returns min for every position.
SettingsRange::SettingsRange(const QString& label, double value, double min, double max,
                             const QString& valueText, std::optional<double> step,
                             std::function<void(double)> onChanged,
                             std::function<void(double)> onChangeEnd, double below, QWidget* parent)
    : QWidget(parent), min_(min), max_(std::max(min, max)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, px(below));
  layout->setSpacing(4);
  layout->addWidget(
      text(label + QStringLiteral(": ") + valueText, 14.4, colors::mainText, QFont::Normal, this));
  // With a step the slider snaps to round((max − min) / step) divisions.
  divisions_ =
      step && *step > 0 ? std::max(1, static_cast<int>(std::lround((max_ - min_) / *step))) : 0;
  slider_ = new WebRangeSlider(this);
  // The step is only approximate when it does not divide the range: 0 to 1 with a step of 0.3
  // gives round(3.33) = 3 divisions, so the stops are a third apart. Without a step there are 1000
  // positions. valueOf must use the same count.
  const int positions = divisions_ > 0 ? divisions_ : 1000;
  slider_->setRange(0, positions);
  const double clamped = std::clamp(value, min_, max_);
  // Maps the value to the nearest position: in 10 to 50 with a step of 5 there are 8 divisions, so
  // 30 becomes 20 / 40 * 8 = 4. A value of 32 gives 4.4, also lands on 4 and is shown as 30. The
  // test avoids dividing by zero on an empty range.
  slider_->setValue(
      max_ > min_ ? static_cast<int>(std::lround((clamped - min_) / (max_ - min_) * positions))
                  : 0);
  // Like the caption above, this takes valueText once; the handlers below do not update either of
  // them.
  slider_->setAccessibleName(label + QLatin1Char(' ') + valueText);
  layout->addWidget(slider_);
  if (onChanged) {
    connect(slider_, &QSlider::valueChanged, this, [this, onChanged, onChangeEnd](int position) {
      onChanged(valueOf(position));
      // A step by key or wheel is a whole change; only a drag ends later.
      if (onChangeEnd && !slider_->isSliderDown()) onChangeEnd(valueOf(position));
    });
    // Qt sends sliderReleased even if the drag ended where it began, so onChangeEnd can receive an
    // unchanged value.
    if (onChangeEnd) {
      connect(slider_, &QSlider::sliderReleased, this,
              [this, onChangeEnd] { onChangeEnd(valueOf(slider_->value())); });
    }
  } else {
    // Without onChanged nothing is connected, so onChangeEnd is not called either, even if it was
    // given.
    slider_->setEnabled(false);
  }
}

// The inverse of the mapping in the constructor: position 250 of 1000 in a range of 0 to 2 is 0.5.
// The divisor is at least 1, because a step yields at least one division.
double SettingsRange::valueOf(int position) const {
  const int positions = divisions_ > 0 ? divisions_ : 1000;
  return min_ + (max_ - min_) * position / positions;
}

double SettingsRange::shownValue() const {
  return valueOf(slider_->value());
}

Notice::Notice(const QString& message, NoticeKind kind, QWidget* parent) : QFrame(parent) {
  const bool invite = kind == NoticeKind::invite;
  // Stays empty for the plain kind, which then gets neither a sign nor the gap after it.
  QString sign;
  switch (kind) {
    case NoticeKind::feedback:
      background_ = QColor(0x3B, 0x2A, 0x0B);
      border_ = QColor(0xF5, 0x9E, 0x0B);
      accent_ = QColor(0xFB, 0xBF, 0x24);
      sign = QString::fromUtf8("\u26A0");
      break;
    case NoticeKind::invite:
      background_ = QColor(0x3B, 0x11, 0x11);
      border_ = QColor(0xEF, 0x44, 0x44);
      accent_ = QColor(0xF8, 0x71, 0x71);
      // The variation selector U+FE0F asks for the emoji form of the warning sign; the feedback
      // kind leaves it out.
      sign = QString::fromUtf8("\u26A0\uFE0F");
      break;
    case NoticeKind::plain:
      background_ = QColor(0x45, 0x0F, 0x16);
      border_ = QColor(0xF8, 0x71, 0x71);
      accent_ = QColor(0xEF, 0x44, 0x44);
      break;
  }
  const QColor messageColor = kind == NoticeKind::feedback ? QColor(0xFF, 0xF7, 0xD6)
                              : invite                     ? QColor(0xFE, 0xE2, 0xE2)
                                                           : QColor(0xFF, 0xE4, 0xE6);
  setObjectName(QStringLiteral("notice"));
  if (invite) setMaximumWidth(640);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  // The 3 added on the left is the width of the accent bar that paintEvent draws; change both
  // together.
  row->setContentsMargins(px(16 + 3), px(13.6), 16, px(13.6));
  row->setSpacing(0);
  if (!sign.isEmpty()) {
    QLabel* s = text(sign, 18.4, accent_, QFont::Bold, this);
    // text() turns wrapping on, which a single sign does not need.
    s->setWordWrap(false);
    row->addWidget(s, 0, invite ? Qt::AlignVCenter : Qt::AlignTop);
    row->addSpacing(px(10.4));
  }
  message_ = text(message, 16, messageColor, invite ? QFont::DemiBold : QFont::Normal, this);
  message_->setAlignment(invite ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop));
  row->addWidget(message_, 1, invite ? Qt::AlignVCenter : Qt::AlignTop);
}

// Runs on each show event, so a notice that is hidden and shown again is announced again.
void Notice::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  ui::announce(this, message_->text());
}

// Replaces QFrame's painting, so a frame style set on the notice is not drawn. The accent bar is
// clipped to the rounded shape so that it follows the left corners. The clip is removed before the
// border is drawn, as it would cut off the outer half of the stroke, and the border comes last to
// lie over the bar's edge.
void Notice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, 8, 8);
  p.fillPath(shape, background_);
  p.save();
  p.setClipPath(shape);
  p.fillRect(QRectF(0, 0, 3, height()), accent_);
  p.restore();
  p.setPen(QPen(border_, 1));
  p.drawPath(shape);
}

}  // namespace qv::web
