/*
 * Gives the web-style buttons one shared base that handles action, enabled state, hover, keyboard,
 * painting and sizing, while each concrete button supplies its children and a description of its
 * look. A layout pass reads the width of the surrounding window, lets the button resize its glyph,
 * asks for the look, and turns that into margins, size limits and a background colour that may
 * fade in. It runs when a constructor finishes, when state changes, on show, on a new parent and
 * when the window is resized. Painting uses the stored look and the current fade colour. A
 * separate toggle at the end reports taps but keeps showing the value its caller set.
 */
#include "feature_api/ui/web/web_buttons.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVariantAnimation>

#include <cmath>

#include "feature_api/ui/web/web_breakpoints.h"
#include "feature_api/ui/web/web_glyph.h"
#include "feature_api/ui/web/web_theme.h"

namespace qv::web {

namespace {

constexpr int kFadeMs = 200;
const QColor kWhite(0xFF, 0xFF, 0xFF);

}  // namespace

// Makes the text child of a button; `parent` owns it.
QLabel* buttonLabel(const QString& text, double size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps a label that happens to contain markup from being rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(WebFonts::font(size, QFont::Medium, true));
  label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(css(color)));
  // Mouse events pass through to the button beneath, so the text area presses and hovers like the
  // rest of it.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Rounded up, so a fractional line height does not cost the text its last pixel row.
  label->setMinimumHeight(static_cast<int>(std::ceil(size * WebFonts::buttonLineHeight)));
  return label;
}

// Starts without an action and therefore disabled. It does no layout pass: a virtual call made
// here would not reach the derived class, so each derived constructor ends with refresh().
ButtonShell::ButtonShell(QWidget* parent) : QAbstractButton(parent) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  content_ = new QHBoxLayout(this);
  content_->setSpacing(0);
  content_->setAlignment(Qt::AlignCenter);
  fade_ = new QVariantAnimation(this);
  fade_->setDuration(kFadeMs);
  // The fade writes only `shown_`, the colour that paintEvent fills with; the target stays in
  // `look_`.
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.value<QColor>();
    update();
  });
  // The action is looked up at the time of the click, so setAction can replace it without
  // connecting again.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (action_) action_();
  });
  updateEnabled();
}

// An empty function is the way to disable a button; there is no separate flag to keep in step.
void ButtonShell::setAction(std::function<void()> action) {
  action_ = std::move(action);
  updateEnabled();
}

void ButtonShell::setSemanticLabel(const QString& label) {
  setAccessibleName(label);
}

void ButtonShell::setFill(bool fill) {
  fill_ = fill;
  // Fixed holds the button at its size hint, while Expanding lets it take the spare room in both
  // directions.
  setSizePolicy(fill ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                fill ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  content_->setAlignment(fill ? Qt::AlignCenter : Qt::AlignCenter);
  updateGeometry();
}

void ButtonShell::updateEnabled() {
  const bool enabled = static_cast<bool>(action_);
  setEnabled(enabled);
  // Disabled: half opacity, no hover, the forbidden cursor.
  if (enabled) {
    // The widget owns its effect, so this also deletes the one set while disabled.
    setGraphicsEffect(nullptr);
    setCursor(Qt::PointingHandCursor);
  } else {
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.5);
    setGraphicsEffect(effect);
    setCursor(Qt::ForbiddenCursor);
    // Cleared so that a button enabled again under a resting pointer starts without the hover
    // wash; the next enter event sets it.
    hovered_ = false;
  }
  update();
}

void ButtonShell::refresh() {
  relayout();
}

void ButtonShell::relayout() {
  const QWidget* top = window();
  // A button that is its own window has no surrounding width to go by, so it is measured as on a
  // wide window until it gets a parent.
  const double width = top && top != this ? top->width() : 1024;
  const WebBreakpoints b = WebBreakpoints::of(width);
  // Must come before the size hint is next asked for: the glyph size set here is part of the
  // content's size.
  applyMetrics(b);
  look_ = lookFor(b);
  QMarginsF pad = look_.padding;
  // Room for the border line: a padding of 12 becomes 13 when the look asks for it.
  if (look_.border && look_.borderGrowsPadding) pad += QMarginsF(1, 1, 1, 1);
  content_->setContentsMargins(px(pad.left()), px(pad.top()), px(pad.right()), px(pad.bottom()));
  setMinimumSize(px(look_.minWidth), px(look_.minHeight));
  // setFixedHeight sets both the minimum and the maximum, so it has to follow setMinimumSize,
  // which would otherwise put the smaller minimum back. The other branch lifts a maximum left by
  // an earlier look.
  if (look_.fixedHeight) {
    setFixedHeight(px(*look_.fixedHeight));
  } else {
    setMaximumHeight(QWIDGETSIZE_MAX);
  }
  // With no colour yet, or nobody to see it, the background is taken at once. A visible button
  // fades from the colour it has reached, so a change in the middle of a fade does not jump.
  if (!shown_.isValid() || !isVisible()) {
    fade_->stop();
    shown_ = look_.background;
  } else if (shown_ != look_.background) {
    fade_->stop();
    fade_->setStartValue(shown_);
    fade_->setEndValue(look_.background);
    fade_->start();
  }
  updateGeometry();
  update();
}

// The content with its margins, raised to the look's minimum; a fixed height then replaces the
// computed one, even if the content is taller.
QSize ButtonShell::sizeHint() const {
  QSize s = content_->sizeHint();
  s = s.expandedTo(QSize(px(look_.minWidth), px(look_.minHeight)));
  if (look_.fixedHeight) s.setHeight(px(*look_.fixedHeight));
  return s;
}

QSize ButtonShell::minimumSizeHint() const {
  return sizeHint();
}

void ButtonShell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so that the 1 px border runs along pixel centres and lies wholly inside
  // the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, look_.radius, look_.radius);
  p.fillPath(shape, shown_);
  if (hovered_ && isEnabled()) p.fillPath(shape, colors::hoverWash);
  if (look_.border) {
    p.setPen(QPen(*look_.border, 1));
    p.drawPath(shape);
  }
  if (hasFocus()) {
    p.setPen(QPen(colors::accent, 1));
    // One pixel further in than the border, so the focus ring does not cover it.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), look_.radius, look_.radius);
  }
}

void ButtonShell::keyPressEvent(QKeyEvent* event) {
  // Enter presses a focused button as the space bar does (Qt keeps Enter
  // for a dialog's default button; these buttons live outside dialogs).
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // The Enter key of the keypad arrives with KeypadModifier, which is masked out; with Shift,
  // Control or another modifier the event goes on to the base class.
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Holding the key presses once. The repeats are still accepted, so they do not travel on to a
    // parent widget.
    if (!event->isAutoRepeat()) click();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ButtonShell::enterEvent(QEnterEvent* event) {
  hovered_ = isEnabled();
  update();
  QAbstractButton::enterEvent(event);
}

void ButtonShell::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ButtonShell::showEvent(QShowEvent* event) {
  QWidget* top = window();
  // The button may have moved to another window since it was last shown, so the resize filter
  // moves along. It is not installed when the button is itself the window.
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top != this ? top : nullptr;
    if (watchedWindow_) watchedWindow_->installEventFilter(this);
  }
  // Construction often happens before the button is in its window; this pass is the one that sees
  // the real width.
  relayout();
  QAbstractButton::showEvent(event);
}

bool ButtonShell::eventFilter(QObject* watched, QEvent* event) {
  // The window already has its new size when this event arrives. The event is only observed and
  // still reaches the window.
  if (watched == watchedWindow_ && event->type() == QEvent::Resize) relayout();
  return QAbstractButton::eventFilter(watched, event);
}

void ButtonShell::changeEvent(QEvent* event) {
  // Measures against the new window at once. Setting a parent hides a widget, so the show event
  // that follows moves the resize filter.
  if (event->type() == QEvent::ParentChange) relayout();
  QAbstractButton::changeEvent(event);
}

// ---- WebBtn ----

WebBtn::WebBtn(QString label, WebBtnKind kind, std::function<void()> action, QWidget* parent)
    : ButtonShell(parent), kind_(kind) {
  // Stored for text(); paintEvent does not draw it, and what is seen is the child label.
  setText(label);
  content()->addWidget(buttonLabel(label, 16, kWhite, this));
  setAccessibleName(label);
  setAction(std::move(action));
  refresh();
}

ButtonShell::Look WebBtn::lookFor(const WebBreakpoints&) const {
  Look l;
  l.radius = 6;
  l.background = kind_ == WebBtnKind::primary     ? QColor(0x3F, 0x7F, 0x5F)
                 : kind_ == WebBtnKind::secondary ? QColor(0x4B, 0x71, 0x96)
                                                  : QColor(0xC6, 0x28, 0x28);
  // Draws nothing, but still counts as a border when the padding is worked out, which keeps the
  // size in line with bordered buttons.
  l.border = QColor(Qt::transparent);
  l.padding = QMarginsF(20, 8, 20, 8);
  return l;
}

// ---- IconBtn ----

IconBtn::IconBtn(IconBtnOptions options, QWidget* parent)
    : ButtonShell(parent), options_(std::move(options)) {
  const QColor fg = options_.alert ? kWhite : colors::mainText;
  if (options_.glyph) {
    // The 20 is only a start value: applyMetrics sets 20 or 22 from the window width in the
    // refresh() below.
    glyph_ = new WebGlyph(*options_.glyph, 20, fg, this);
    content()->addWidget(glyph_);
  }
  if (options_.glyph && options_.label) content()->addSpacing(px(6.4));
  if (options_.label) {
    label_ = buttonLabel(*options_.label, 14.4, fg, this);
    content()->addWidget(label_);
    setText(*options_.label);
  }
  // The semantic label when given, else the label; a glyph alone is named
  // by its tooltip, or a screen reader announces a nameless button.
  if (options_.semanticLabel) {
    setAccessibleName(*options_.semanticLabel);
  } else if (options_.label) {
    setAccessibleName(*options_.label);
  } else if (options_.tooltip) {
    setAccessibleName(*options_.tooltip);
  }
  if (options_.tooltip) setToolTip(*options_.tooltip);
  setAction(options_.action);
  refresh();
}

void IconBtn::setAlert(bool alert) {
  if (alert == options_.alert) return;
  options_.alert = alert;
  const QColor fg = alert ? kWhite : colors::mainText;
  // The look covers only the background and border, so the foreground of the children is changed
  // by hand. The label's style string must match the one in buttonLabel.
  if (glyph_) glyph_->setColor(fg);
  if (label_)
    label_->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(css(fg)));
  refresh();
}

void IconBtn::applyMetrics(const WebBreakpoints& b) {
  if (glyph_) glyph_->setFixedSize(px(b.glyphSize()), px(b.glyphSize()));
}

ButtonShell::Look IconBtn::lookFor(const WebBreakpoints& b) const {
  Look l;
  l.radius = options_.smallCorners ? 4 : 6;
  l.background = options_.alert ? colors::alertBackground : colors::controlBackground;
  l.border = colors::controlBorder;
  const bool wide = b.width() > 480;
  l.padding = wide ? QMarginsF(12, 7.2, 12, 7.2) : QMarginsF(14.4, 11.2, 14.4, 11.2);
  // A square minimum: a lone glyph gets at least 42 by 42, or 52 by 52 up to a width of 480, and a
  // label widens it.
  l.minWidth = l.minHeight = b.controlHeight();
  return l;
}

// ---- JoinBtn ----

JoinBtn::JoinBtn(QString label, QString glyph, QColor accent, std::function<void()> action,
                 std::optional<QString> tooltip, bool fill, QWidget* parent)
    : ButtonShell(parent), accent_(std::move(accent)) {
  // The accent goes to the border in lookFor; glyph and text keep the main text colour.
  content()->addWidget(new WebGlyph(glyph, 15.12, colors::mainText, this));
  content()->addSpacing(px(9.6));
  label_ = buttonLabel(label, 14.4, colors::mainText, this);
  // Wrapping together with the stretch of 1 lets the text take all the width that the glyph and
  // gap leave.
  label_->setWordWrap(true);
  label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  content()->addWidget(label_, 1);
  setText(label);
  setAccessibleName(label);
  if (tooltip) setToolTip(*tooltip);
  setFill(fill);
  setAction(std::move(action));
  refresh();
}

int JoinBtn::heightForWidth(int width) const {
  // The label wraps in what the padding, the glyph and the gap leave.
  const QMargins m = content()->contentsMargins();
  // The glyph and gap sizes repeat those of the constructor and must change with them. The floor
  // of 1 keeps the width positive when the button is narrower than its padding.
  const int text = std::max(1, width - m.left() - m.right() - px(15.12) - px(9.6));
  return std::max(px(look().minHeight), label_->heightForWidth(text) + m.top() + m.bottom());
}

ButtonShell::Look JoinBtn::lookFor(const WebBreakpoints& b) const {
  Look l;
  l.radius = 6;
  l.background = colors::controlBackground;
  l.border = accent_;
  l.padding = QMarginsF(20, 8, 20, 8);
  l.minHeight = b.controlHeight();
  return l;
}

// ---- HangupBtn ----

HangupBtn::HangupBtn(std::function<void()> action, QString, QWidget* parent) : ButtonShell(parent) {
  // The unnamed text parameter is not used; label, text and accessible name are the same constant.
  content()->addWidget(buttonLabel(QStringLiteral("End Call"), 14.4, kWhite, this));
  setText(QStringLiteral("End Call"));
  setAccessibleName(QStringLiteral("End Call"));
  setAction(std::move(action));
  refresh();
}

ButtonShell::Look HangupBtn::lookFor(const WebBreakpoints&) const {
  Look l;
  l.radius = 6;
  l.background = colors::alertBackground;
  l.padding = QMarginsF(9.6, 4, 9.6, 4);
  l.minHeight = 42;  // at every width
  return l;
}

// ---- ChatToggleBtn ----

ChatToggleBtn::ChatToggleBtn(std::function<void()> action, bool open, bool showState,
                             QWidget* parent)
    : ButtonShell(parent), open_(open), showState_(showState) {
  content()->addWidget(buttonLabel(QStringLiteral("Chat"), 14.4, colors::mainText, this));
  setText(QStringLiteral("Chat"));
  setAccessibleName(QStringLiteral("Chat"));
  // Has to come before setChecked, which does nothing on a button that is not checkable. Without
  // `showState_` the button therefore does not report itself as checked.
  setCheckable(showState_);
  setChecked(showsSelected());
  setAccessibleDescription(open_ ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
  setAction(std::move(action));
  refresh();
}

void ChatToggleBtn::setOpen(bool open) {
  open_ = open;
  // Emits toggled at most, not clicked, so following the caller's state does not run the action.
  setChecked(showsSelected());
  setAccessibleDescription(open_ ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
  refresh();
}

ButtonShell::Look ChatToggleBtn::lookFor(const WebBreakpoints&) const {
  Look l;
  l.radius = 4;
  const bool selected = showsSelected();
  l.background = selected ? QColor(0x23, 0x3B, 0x55) : colors::controlBackground;
  l.border = selected ? QColor(0x56, 0x86, 0xB3) : colors::controlBorder;
  l.padding = QMarginsF(12, 7.2, 12, 7.2);
  // Both minimum and maximum, so unlike the icon buttons it does not grow to 52 in a narrow
  // window.
  l.fixedHeight = 42;
  return l;
}

// ---- SettingsGearBtn ----

SettingsGearBtn::SettingsGearBtn(std::function<void()> action, QWidget* parent)
    : ButtonShell(parent) {
  glyph_ = new WebGlyph(glyphs::kSettingsGear, 20, kWhite, this);
  content()->addWidget(glyph_);
  setToolTip(QStringLiteral("Microphone and audio settings"));
  // The button has no text of its own, so a screen reader depends on this name.
  setAccessibleName(QStringLiteral("Microphone and audio settings"));
  setAction(std::move(action));
  refresh();
}

void SettingsGearBtn::applyMetrics(const WebBreakpoints& b) {
  // Needs no null check: the constructor makes the glyph before its first refresh().
  glyph_->setFixedSize(px(b.glyphSize()), px(b.glyphSize()));
}

ButtonShell::Look SettingsGearBtn::lookFor(const WebBreakpoints& b) const {
  Look l;
  l.radius = 6;
  l.background = colors::controlBackground;
  l.border = colors::controlBorder;
  const bool wide = b.width() > 480;
  l.padding = wide ? QMarginsF(10.4, 8.8, 10.4, 8.8) : QMarginsF(14.4, 11.2, 14.4, 11.2);
  l.minWidth = l.minHeight = b.controlHeight();
  return l;
}

// ---- SettingsBtn ----

SettingsBtn::SettingsBtn(QString label, std::function<void()> action, bool compact,
                         std::optional<QString> semanticLabel, bool danger, QWidget* parent)
    : ButtonShell(parent), compact_(compact), danger_(danger) {
  auto* text = buttonLabel(label, 14.4, colors::mainText, this);
  text->setAlignment(Qt::AlignCenter);
  content()->addWidget(text);
  setText(label);
  setAccessibleName(semanticLabel.value_or(label));
  setAction(std::move(action));
  refresh();
}

ButtonShell::Look SettingsBtn::lookFor(const WebBreakpoints& b) const {
  Look l;
  l.radius = 4;
  l.background = danger_ ? colors::alertBackground : colors::controlBackground;
  l.border = colors::controlBorder;
  // The paddings below already include the border pixel: 13 by 8.2 is the icon button's 12 by 7.2
  // plus 1.
  l.borderGrowsPadding = false;
  if (compact_) {
    // A compact button ignores the window width and keeps a minimum of 32.
    l.minHeight = 32;
    l.padding = QMarginsF(12, 5, 12, 5);
  } else {
    const bool wide = b.width() > 480;
    l.minWidth = l.minHeight = b.controlHeight();
    l.padding = wide ? QMarginsF(13, 8.2, 13, 8.2) : QMarginsF(15.4, 12.2, 15.4, 12.2);
  }
  return l;
}

// `value_` is the caller's value, and the checked state is kept equal to it. A tap is a request:
// `onTap_` receives the wanted value, and the display changes once the caller answers with
// setValue. Without a callback the toggle is disabled.
TapToggle::TapToggle(bool value, std::function<void(bool)> onTap, QWidget* parent)
    : QAbstractButton(parent), onTap_(std::move(onTap)), value_(value) {
  setCheckable(true);
  // Set before the signals are connected, so the initial value is not reported as a tap.
  setChecked(value);
  setEnabled(static_cast<bool>(onTap_));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_) onTap_(!value_);
  });
  // Catches a checked state that was set without a click, such as by toggle(). With `value_`
  // false, the state turns true, is put back to false, and `onTap_` gets true.
  connect(this, &QAbstractButton::toggled, this, [this](bool on) {
    if (on == value_) return;
    {
      // Keeps the step back from emitting a second toggled. It ends before the callback runs,
      // which therefore finds the caller's value still in place.
      const QSignalBlocker quiet(this);
      setChecked(value_);
    }
    if (onTap_) onTap_(on);
  });
}

void TapToggle::setValue(bool value) {
  value_ = value;
  {
    // Blocked so that a value coming from the caller is not reported back to it; showValue then
    // updates the visible part.
    const QSignalBlocker quiet(this);
    setChecked(value);
  }
  showValue(value);
}

}  // namespace qv::web
