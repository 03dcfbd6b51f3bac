/*
 * Builds the controls and painted views of the cook screens. The button helpers hand each click to
 * a callback stored in the signal connection, and an empty callback makes the click do nothing.
 * The kitchen, item and chef views each hold a painter object that draws at the widget's current
 * size; their setters swap that painter and ask for a repaint. The hold button turns mouse, touch
 * and hide events into one held state and reports its changes. Widgets keep references to objects
 * passed in, such as the pack and the controls, so those must outlive them.
 */
#include "games_engine_cook/ui/cook_widgets.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>

#include "base/ui/accessibility.h"
#include "games_engine_cook/controls/cook_controls.h"

namespace qv::games::cook {

namespace {

// Gives the rgba() form that style sheets take, not hex digits. Alpha goes from 0-255 to a
// fraction with three decimals: 0xFFFFB300 becomes rgba(255,179,0,1.000), and an alpha of 128
// becomes 0.502.
QString hex(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(qRed(c))
      .arg(qGreen(c))
      .arg(qBlue(c))
      .arg(qAlpha(c) / 255.0, 0, 'f', 3);
}

}  // namespace

// The size is cut to whole pixels (15.9 gives 15) and must be at least 1, as Qt refuses a pixel
// size of 0 or less.
QLabel* cookLabel(const QString& text, QWidget* parent, double size, bool bold, QRgb colour) {
  auto* label = new QLabel(parent);
  // Set before the text, so markup characters in it show as typed instead of being taken for rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(static_cast<int>(size));
  font.setBold(bold);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(hex(colour)));
  return label;
}

QPushButton* cookButton(const QString& text, const char* id, std::function<void()> action,
                        QWidget* parent, bool filled) {
  auto* button = new QPushButton(text, parent);
  ui::identify(button, id);
  button->setAccessibleName(text);
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  // Twice the 18 px corner radius below, so the ends are full half circles at this height.
  button->setMinimumHeight(36);
  button->setStyleSheet(
      filled ? QStringLiteral("QPushButton{background:#FFB300;color:#1B1B1F;border:none;"
                              "border-radius:18px;padding:6px 18px;font-weight:600;}"
                              "QPushButton:hover{background:#FFC533;}")
             : QStringLiteral("QPushButton{background:transparent;color:#FFE082;"
                              "border:1px solid #FFE082;border-radius:18px;padding:6px 18px;}"
                              "QPushButton:hover{background:rgba(255,224,130,0.12);}"));
  // The button is also the connection's context, so the callback is dropped with it. Whatever the
  // callback captures must live as long as the button.
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

QPushButton* cookIconButton(const QString& glyph, const QString& tooltip, const char* id,
                            std::function<void()> action, QWidget* parent) {
  auto* button = new QPushButton(glyph, parent);
  ui::identify(button, id);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setFocusPolicy(Qt::NoFocus);
  button->setFixedSize(36, 36);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral(
      "QPushButton{background:rgba(255,255,255,0.10);color:white;border:none;"
      "border-radius:18px;font-size:17px;}QPushButton:hover{background:rgba(255,255,255,0.2);}"));
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

CookWorldView::CookWorldView(base::Broadcast<>& repaint, QWidget* parent) : QWidget(parent) {
  ui::identify(this, "cook-kitchen");
  setAccessibleName(QStringLiteral("Kitchen"));
  // Qt no longer clears the background before a paint, so paintEvent has to cover the whole widget
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_AcceptTouchEvents);
  repaint_ = repaint.subscribe([this] { update(); });
}

// The old painter is destroyed here, so a pointer taken from painter() earlier is no longer valid.
// Null leaves only the page colour.
void CookWorldView::setPainter(std::unique_ptr<CookWorldPainter> painter) {
  painter_ = std::move(painter);
  update();
}

void CookWorldView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kCookPage));
  if (painter_) painter_->paint(p, QSizeF(size()));
}

// Accepting TouchBegin is what makes Qt deliver the later moves and the end of that touch here.
// The touches are only accepted, not acted on.
bool CookWorldView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      e->accept();
      return true;
    default:
      return QWidget::event(e);
  }
}

CookHoldButton::CookHoldButton(const QString& letter, std::function<void(bool)> onChanged,
                               QWidget* parent)
    : QWidget(parent), letter_(letter), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("cook-touch-") + letter.toLower());
  setAccessibleName(spokenLabel(letter));
  setFixedSize(kSize, kSize);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setFocusPolicy(Qt::NoFocus);
}

// Reports directly instead of through set(), which would also ask a dying widget to repaint. The
// callback's captures must still be alive at this point.
CookHoldButton::~CookHoldButton() {
  // Gone while pressed: never leave the action held.
  if (held_ && onChanged_) onChanged_(false);
}

// Case matters, and any letter but "A", "D" and "T" gets the last label.
QString CookHoldButton::spokenLabel(const QString& letter) {
  if (letter == QLatin1String("A")) return QStringLiteral("Grab or drop");
  if (letter == QLatin1String("D")) return QStringLiteral("Dash");
  if (letter == QLatin1String("T")) return QStringLiteral("Throw");
  return QStringLiteral("Work");
}

// Drops repeats, so a release followed by a hide reports false once. The state changes before the
// callback runs, so held() already gives the new value inside it.
void CookHoldButton::set(bool held) {
  if (held == held_) return;
  held_ = held;
  update();
  if (onChanged_) onChanged_(held);
}

void CookHoldButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half the 3 px pen: the 69 px circle plus its outline fills the 72 px box without
  // being cut off.
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  p.setPen(QPen(Qt::white, 3));
  p.setBrush(held_ ? QColor::fromRgba(kCookAmber) : QColor(255, 255, 255, 153));
  p.drawEllipse(box);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(28);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(0x1B, 0x1B, 0x1F));
  p.drawText(rect(), Qt::AlignCenter, letter_);
}

// The base handler would ignore the press and pass it to the parent. Keeping it accepted makes Qt
// send the release here even when the pointer has left the button.
void CookHoldButton::mousePressEvent(QMouseEvent*) {
  set(true);
}

void CookHoldButton::mouseReleaseEvent(QMouseEvent*) {
  set(false);
}

// TouchUpdate does not look at the position, so a finger sliding off keeps the button held until
// it lifts. Hide releases too, because a hidden button may not see the end of the press, and then
// goes on to QWidget for its normal handling.
bool CookHoldButton::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
      set(true);
      e->accept();
      return true;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      set(false);
      e->accept();
      return true;
    case QEvent::TouchUpdate:
      e->accept();
      return true;
    case QEvent::Hide:
      set(false);
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

ItemIconWidget::ItemIconWidget(const CookPack& pack, int code, QWidget* parent)
    : QWidget(parent), painter_(pack, code), pack_(pack) {}

// Builds the candidate painter first and lets it judge whether the picture differs, so setting the
// same look again on every frame need not cause a repaint.
void ItemIconWidget::setCode(int code) {
  const ItemIconPainter next(pack_, code);
  if (!next.shouldRepaint(painter_)) return;
  painter_ = next;
  update();
}

void ItemIconWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  painter_.paint(p, QSizeF(size()));
}

ChefPreviewWidget::ChefPreviewWidget(int look, QWidget* parent) : QWidget(parent), painter_(look) {}

void ChefPreviewWidget::setLook(int look) {
  const ChefPreviewPainter next(look);
  if (!next.shouldRepaint(painter_)) return;
  painter_ = next;
  update();
}

void ChefPreviewWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  painter_.paint(p, QSizeF(size()));
}

// The buttons keep a reference to the controls, which must outlive the bar.
CookEmoteBar::CookEmoteBar(CookControls& controls, QWidget* parent) : QWidget(parent) {
  ui::identify(this, "cook-emotes");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(6);
  struct Emote {
    const char* glyph;
    const char* tip;
    const char* id;
  };
  static constexpr Emote kEmotes[] = {{"\xF0\x9F\x91\x8B", "Wave", "cook-emote-wave"},
                                      {"\xE2\x9E\x9C", "Point", "cook-emote-point"},
                                      {"\xF0\x9F\x91\x8D", "Thumbs up", "cook-emote-thumbs"}};
  // The bound must follow the length of kEmotes. Emotes are numbered from 1, so index 0 sends 1
  // and index 2 sends 3.
  for (int i = 0; i < 3; ++i) {
    row->addWidget(cookIconButton(
        QString::fromUtf8(kEmotes[i].glyph), QString::fromUtf8(kEmotes[i].tip), kEmotes[i].id,
        [&controls, n = i + 1] { controls.emote(n); }, this));
  }
  // Sizes the bar to its row: three 36 px buttons, two 6 px gaps and 8 px margins make 136 by 52.
  adjustSize();
}

// The text is announced and set as accessible name only here. A later setText() does neither, so a
// new message needs a new widget.
CookMessage::CookMessage(const QString& text, QWidget* parent) : QLabel(parent) {
  ui::identify(this, "cook-message");
  setTextFormat(Qt::PlainText);
  setText(text);
  setAlignment(Qt::AlignCenter);
  setStyleSheet(QStringLiteral("color:white;font-size:16px;"));
  setAccessibleName(text);
  ui::announce(this, text);
}

CookSwitch::CookSwitch(bool on, const QString& label, const char* id,
                       std::function<void(bool)> onTap, QWidget* parent)
    : QAbstractButton(parent) {
  ui::identify(this, id);
  setCheckable(true);
  setChecked(on);
  setAccessibleName(label);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  // nextCheckState() does nothing, so a click leaves the state as it was and its opposite is the
  // wanted value. An off switch reports true and stays drawn off until the caller changes it.
  connect(this, &QAbstractButton::clicked, this, [this, onTap = std::move(onTap)] {
    if (onTap) onTap(!isChecked());
  });
}

void CookSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? QColor::fromRgba(kCookAmber) : QColor(255, 255, 255, 60));
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  // The knob is 4 px taller than the track: at 24 px high the track is 18 and the knob 22,
  // standing out 2 px above and below.
  const double d = track.height() + 4;
  const double x = isChecked() ? track.right() - d + 2 : track.left() - 2;
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, track.center().y() - d / 2, d, d));
}

CookSegments::CookSegments(std::vector<Segment> segments, int value,
                           std::function<void(int)> onPick, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // One callable shared by all segments, so any state inside it is common to them rather than
  // copied per button.
  const auto shared = std::make_shared<std::function<void(int)>>(std::move(onPick));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    auto* button = new QPushButton(s.label, this);
    ui::identify(button, s.id);
    button->setAccessibleName(s.label);
    button->setCheckable(true);
    // When no segment has the given value, none starts checked.
    button->setChecked(s.value == value);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    // Only the outer corners are rounded: three segments get 16/0, 0/0 and 0/16, and a single one
    // is rounded on both sides.
    const QString left = i == 0 ? QStringLiteral("16px") : QStringLiteral("0");
    const QString right = i + 1 == segments.size() ? QStringLiteral("16px") : QStringLiteral("0");
    button->setStyleSheet(
        QStringLiteral("QPushButton{color:white;background:transparent;border:1px solid "
                       "rgba(255,255,255,0.4);padding:6px 14px;border-top-left-radius:%1;"
                       "border-bottom-left-radius:%1;border-top-right-radius:%2;"
                       "border-bottom-right-radius:%2;}QPushButton:checked{background:"
                       "rgba(255,179,0,0.35);}")
            .arg(left, right));
    // Qt has already toggled the button when clicked arrives, so a tap on the chosen segment would
    // switch it off; this puts it back on and reports its value again. The value is copied because
    // the segment list is gone after construction.
    connect(button, &QPushButton::clicked, this, [button, shared, v = s.value] {
      button->setChecked(true);
      if (*shared) (*shared)(v);
    });
    row->addWidget(button);
  }
}

CookChip::CookChip(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setAccessibleName(text);
  setStyleSheet(
      QStringLiteral("color:white;font-size:12px;background:rgba(0,0,0,0.54);"
                     "border-radius:8px;padding:4px 8px;"));
}

}  // namespace qv::games::cook
