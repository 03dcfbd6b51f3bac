/*
 * Draws the hangman board and turns changes in the game's view data into animation. refresh
 * compares the new reading with the last one, then sends a glyph from the key to each newly
 * revealed slot or to the gallows for a miss, while sync brings the widgets in line with the
 * current state. Slots in inFlight_ stay blank until their glyph lands, and drawn_ follows target_
 * one part at a time, so the picture may lag behind the data for a moment. Without a stage,
 * everything shows its final state at once with plain painting.
 */
#include "games_engine_word/ui/hangman_view.h"

#include <QHBoxLayout>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/clock.h"
#include "base/ui/frame_ticker.h"
#include "games_core/game_action.h"
#include "games_core/json_read.h"
#include "games_engine_word/ui/word_board_kit.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/choreo/ui/choreo_owned_view.h"
#include "games_ui/stage/choreo/ui/choreo_react.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/ui/board/game_view_container.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::word {
namespace {

using stage::ChoreoMove;
using stage::ChoreoRole;
using stage::LiquidStyle;
using stage::PackPalette;

// Longer words than any deal are a peer's doing: the board will not lay
// out thousands of slots for them.
constexpr std::size_t kMaxLetters = 64;

// Gives nullopt for null, which is how the view marks a hidden letter, and for anything else that
// is not a single letter. Capitals are lowered.
std::optional<char> letterOf(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 1) return std::nullopt;
  // The cast matters because tolower is undefined for negative values, and a plain char may be
  // negative for bytes above 127.
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  if (c < 'a' || c > 'z') return std::nullopt;
  return c;
}

int intOr(const Json& view, std::string_view key, int fallback) {
  const Json* v = member(view, key);
  if (v == nullptr || !v->is_number()) return fallback;
  const auto n = truncatedOf(*v);
  // The clamp comes before the narrowing to int, so a huge number from a peer becomes 1000 and
  // cannot overflow later sums.
  return n ? static_cast<int>(std::clamp<std::int64_t>(*n, -1000, 1000)) : fallback;
}

std::string textOr(const Json& view, std::string_view key) {
  const Json* v = member(view, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

QString upper(char c) {
  return QString(QChar(c)).toUpper();
}

void lineTo(QPainter& p, QPointF a, QPointF b, double progress) {
  // Draws the first part of the line from a: with progress 0.25 it stops a quarter of the way to
  // b.
  p.drawLine(a, a + (b - a) * progress);
}

// One part of the figure, drawn to `p`.
void paintPart(QPainter& canvas, int part, double w, double h, double p, bool glowPass) {
  // Positions are fractions of the canvas, so the figure scales with it. x0 is the line of the
  // rope, and the parts hang from it.
  const double x0 = 0.65 * w;
  switch (part) {
    case 0:
      if (glowPass) return;  // the head's arc never glows
      // Qt measures arcs in sixteenths of a degree. 90 * 16 is the top of the circle, and the
      // negative span runs clockwise: at p = 0.5 it is -2880, half the head.
      canvas.drawArc(QRectF(x0 - 0.08 * h, 0.23 * h - 0.08 * h, 0.16 * h, 0.16 * h), 90 * 16,
                     -static_cast<int>(std::lround(p * 360 * 16)));
      return;
    case 1:
      lineTo(canvas, {x0, 0.31 * h}, {x0, 0.6 * h}, p);
      return;
    case 2:
      lineTo(canvas, {x0, 0.38 * h}, {x0 - 0.13 * w, 0.52 * h}, p);
      return;
    case 3:
      lineTo(canvas, {x0, 0.38 * h}, {x0 + 0.13 * w, 0.52 * h}, p);
      return;
    case 4:
      lineTo(canvas, {x0, 0.6 * h}, {x0 - 0.12 * w, 0.8 * h}, p);
      return;
    case 5:
      lineTo(canvas, {x0, 0.6 * h}, {x0 + 0.12 * w, 0.8 * h}, p);
      return;
    case 6:
      // Both strokes of the cross grow together, each from its upper end.
      lineTo(canvas, {x0 - 0.03 * h, 0.19 * h}, {x0 + 0.03 * h, 0.25 * h}, p);
      lineTo(canvas, {x0 + 0.03 * h, 0.19 * h}, {x0 - 0.03 * h, 0.25 * h}, p);
      return;
    default:
      return;
  }
}

// Blends each channel in a straight line, including alpha: t = 0 gives a and t = 1 gives b.
QColor mixed(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(static_cast<float>(lerp(a.redF(), b.redF())),
                          static_cast<float>(lerp(a.greenF(), b.greenF())),
                          static_cast<float>(lerp(a.blueF(), b.blueF())),
                          static_cast<float>(lerp(a.alphaF(), b.alphaF())));
}

}  // namespace

bool hangmanCanShow(const Json& view) {
  const Json* letters = member(view, "letters");
  return letters != nullptr && letters->is_array() && !letters->empty() &&
         letters->size() <= kMaxLetters;
}

// Reads without throwing: a missing or mistyped key leaves its default, so odd data gives a poor
// picture but not a broken view.
HangmanRead readHangmanView(const Json& view) {
  HangmanRead r;
  r.maxLives = intOr(view, "maxLives", 7);
  r.lives = intOr(view, "lives", 0);
  if (const Json* g = member(view, "guessed"); g != nullptr && g->is_array()) {
    for (const Json& v : *g) {
      const auto c = letterOf(v);
      // Keeps the first of repeated letters, so refresh cannot animate the same guess twice.
      if (c && std::find(r.guessed.begin(), r.guessed.end(), *c) == r.guessed.end()) {
        r.guessed.push_back(*c);
      }
    }
  }
  if (const Json* l = member(view, "letters"); l != nullptr && l->is_array()) {
    for (const Json& v : *l) {
      // Needed here as well, because a later refresh reaches this code without going through
      // hangmanCanShow.
      if (r.letters.size() == kMaxLetters) break;
      // Hidden letters are stored as empty entries, so an index here is also the slot's index.
      r.letters.push_back(letterOf(v));
    }
  }
  r.theme = textOr(view, "theme");
  r.word = textOr(view, "word");
  r.solved = isTrue(view, "solved");
  if (const Json* w = member(view, "wins"); w != nullptr && w->is_object()) r.wins = *w;
  return r;
}

double hangmanSlotWidth(double given, int n) {
  if (n <= 0) return 24;
  // Takes off the 5 pixel gaps between slots and shares the rest. For 345 pixels and 10 letters
  // that is (345 - 45) / 10 = 30. Long words stop at 24 and wrap to another row; short ones stop
  // at 46.
  return std::clamp((given - (5.0 * n - 5)) / n, 24.0, 46.0);
}

QPointF gallowsTarget(int part) {
  // Points where a thrown letter lands, as fractions of the panel. They belong to the parts in
  // paintPart and must move with them: part 2, for example, reaches x = 0.65 - 0.13 = 0.52.
  static constexpr std::array<QPointF, 7> kTargets = {
      QPointF(0.65, 0.23), QPointF(0.65, 0.45), QPointF(0.52, 0.45), QPointF(0.78, 0.45),
      QPointF(0.53, 0.7),  QPointF(0.77, 0.7),  QPointF(0.65, 0.22)};
  return kTargets[static_cast<std::size_t>(std::clamp(part, 0, 6))];
}

double gallowsWeight(LiquidStyle style) {
  switch (style) {
    case LiquidStyle::neon:
      return 2.6;
    case LiquidStyle::glass:
      return 3;
    case LiquidStyle::candy:
      return 5;
    case LiquidStyle::retro:
      return 4;
    case LiquidStyle::clay:
      return 4.6;
    case LiquidStyle::blueprint:
      return 2.2;
    case LiquidStyle::sunset:
      return 3;
    case LiquidStyle::ink:
      return 4.4;
    case LiquidStyle::cosmic:
      return 3;
    case LiquidStyle::holo:
      return 2.4;
    case LiquidStyle::paper:
    case LiquidStyle::stained:
    case LiquidStyle::origami:
      return 3.4;
  }
  // Reached only by a value outside the cases listed above.
  return 3;
}

stage::Argb gallowsInk(LiquidStyle style) {
  const PackPalette& p = PackPalette::of(style);
  switch (style) {
    case LiquidStyle::candy:
    case LiquidStyle::retro:
    case LiquidStyle::clay:
    case LiquidStyle::ink:
    case LiquidStyle::paper:
    case LiquidStyle::stained:
    case LiquidStyle::origami:
      return p.text;
    case LiquidStyle::cosmic:
      return p.secondary;
    default:
      return p.primary;
  }
}

bool gallowsGlow(LiquidStyle style) {
  switch (style) {
    case LiquidStyle::neon:
    case LiquidStyle::glass:
    case LiquidStyle::sunset:
    case LiquidStyle::cosmic:
    case LiquidStyle::holo:
      return true;
    default:
      return false;
  }
}

// Draws in fractions of the given size and restores the painter afterwards. The frame comes first,
// then the finished parts, then the one still growing.
void paintGallows(QPainter& canvas, QSizeF size, const GallowsInputs& in) {
  const double w = size.width();
  const double h = size.height();
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setBrush(Qt::NoBrush);
  // Runs the drawing once or twice. With glow, a wide pass at a quarter of the opacity goes first
  // so that the sharp line lies on top; a weight of 3 gives a halo 7.8 wide. The flag tells the
  // drawing which pass it is in.
  auto stroke = [&](const QColor& colour, auto draw) {
    if (in.glow) {
      QColor halo = colour;
      halo.setAlphaF(colour.alphaF() * 0.25f);
      canvas.setPen(QPen(halo, in.weight * 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      draw(true);
    }
    canvas.setPen(QPen(colour, in.weight, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(false);
  };
  stroke(in.ink, [&](bool) {
    canvas.drawLine(QPointF(0.1 * w, 0.95 * h), QPointF(0.9 * w, 0.95 * h));
    canvas.drawLine(QPointF(0.25 * w, 0.95 * h), QPointF(0.25 * w, 0.05 * h));
    canvas.drawLine(QPointF(0.25 * w, 0.05 * h), QPointF(0.65 * w, 0.05 * h));
    canvas.drawLine(QPointF(0.65 * w, 0.05 * h), QPointF(0.65 * w, 0.15 * h));
  });
  // Clamped, so a life count outside the normal range cannot ask for parts that do not exist.
  const int full = std::clamp(in.parts, 0, kHangmanParts);
  for (int i = 0; i < full; ++i) {
    stroke(in.ink, [&](bool glow) { paintPart(canvas, i, w, h, 1, glow); });
  }
  // A negative index means that no part is growing.
  if (in.drawing >= 0 && in.drawing < kHangmanParts) {
    const double p = std::clamp(in.progress, 0.0, 1.0);
    // The new stroke starts in the accent colour and moves toward the ink, reaching 80 percent of
    // the way. It turns to full ink when the part is counted among the finished ones.
    const QColor colour = mixed(in.accent, in.ink, 0.8 * p);
    stroke(colour, [&](bool glow) { paintPart(canvas, in.drawing, w, h, p, glow); });
  }
  canvas.restore();
}

GallowsCanvas::GallowsCanvas(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hideFromAccessibility(this);
}

void GallowsCanvas::setInputs(const GallowsInputs& in) {
  // The animation and each sync set the inputs again, so equal ones are dropped to avoid needless
  // repaints.
  if (in == in_) return;
  in_ = in;
  update();
}

void GallowsCanvas::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  paintGallows(canvas, size(), in_);
}

// --- LetterKey ---

LetterKey::LetterKey(Inputs in, std::function<void(char)> tap, QWidget* parent)
    : QAbstractButton(parent), in_(in), tap_(std::move(tap)) {
  setObjectName(QStringLiteral("hangman-key-%1").arg(QChar(in_.letter)));
  // Grabbed for its cue's moves: the picture keeps the stage behind it.
  setAttribute(Qt::WA_NoSystemBackground);
  setCursor(Qt::PointingHandCursor);
  // The letter is read from in_ at the time of the click, so the handler follows later changes of
  // the inputs.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (in_.enabled && tap_) tap_(in_.letter);
  });
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  sync();
}

void LetterKey::setInputs(const Inputs& in) {
  if (in == in_) return;
  in_ = in;
  sync();
}

QString LetterKey::shownText() const {
  QString t = upper(in_.letter);
  if (in_.guessed) t += in_.inWord ? QStringLiteral("\u2713") : QStringLiteral("\u2717");
  return t;
}

// Applies all inputs and handles the change between the two ways of drawing. On stage a liquid
// surface with a label shows the key; off stage that surface is dropped and paintEvent draws it.
void LetterKey::sync() {
  setFixedSize(in_.size, in_.size);
  setEnabled(in_.enabled);
  QString name = QStringLiteral("Letter ") + upper(in_.letter);
  if (in_.guessed)
    name += in_.inWord ? QStringLiteral(", in the word") : QStringLiteral(", not in the word");
  setAccessibleName(name);
  if (!in_.stage) {
    if (surface_ != nullptr) {
      retire(surface_);
      surface_ = nullptr;
      // The label sits inside the surface and goes with it, so both pointers must be cleared
      // together.
      label_ = nullptr;
    }
    update();
    return;
  }
  // The style must be set whenever stage is true; HangmanView::sync fills both from the same
  // lookup.
  const PackPalette& palette = PackPalette::of(*in_.style);
  std::optional<stage::Argb> colour;
  stage::Argb ink = palette.text;
  if (in_.guessed) {
    const ChipColours c = chipColours(in_.inWord ? palette.good : palette.bad);
    colour = c.tint;
    ink = c.ink;
  }
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::chip;
  o.color = colour;
  // A guessed key cannot be pressed either, but it is not drawn as disabled, so its good or bad
  // tint stays readable.
  o.disabled = !in_.enabled && !in_.guessed;
  o.pressable = true;
  o.padding = QMargins(0, 0, 0, 0);
  if (surface_ == nullptr) {
    label_ = displayLabel(shownText(), in_.style, ink, 0.42 * in_.size);
    surface_ = new stage::LiquidSurface(label_, o, this);
    // Lets clicks through to the button underneath, which is the widget that reacts to them.
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(surface_);
  } else {
    surface_->setOptions(o);
  }
  label_->setText(shownText());
  setDisplayStyle(label_, in_.style, ink, 0.42 * in_.size);
  QFont f = label_->font();
  // Set after the display style, so that the style's own font cannot wipe the strike-out.
  f.setStrikeOut(in_.guessed && !in_.inWord);
  label_->setFont(f);
}

void LetterKey::paintEvent(QPaintEvent*) {
  // On stage the surface shows the key, and painting here would put a second one behind it.
  if (in_.stage) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const stage::GameColorScheme& s = gameThemeOf(this).scheme;
  const stage::Argb fill =
      in_.guessed ? s.surfaceContainerHighest.value_or(s.surface) : s.primaryContainerFill();
  p.setPen(QPen(argbColor(s.outline), 1));
  p.setBrush(argbColor(fill));
  // The half pixel inset puts the 1 pixel outline on whole pixels and keeps it inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  QFont f = roleFont(TextRole::titleMedium);
  f.setBold(true);
  f.setStrikeOut(in_.guessed && !in_.inWord);
  p.setFont(f);
  p.setPen(argbColor(in_.guessed ? s.onSurfaceVariant.value_or(s.onSurface)
                                 : s.onPrimaryContainerInk()));
  p.drawText(rect(), Qt::AlignCenter, shownText());
}

// --- HangmanSlot ---

HangmanSlot::HangmanSlot(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  hideFromAccessibility(this);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(28, 40);
}

void HangmanSlot::setInputs(const Inputs& in) {
  // Equal inputs alone are not enough to stop: the surface must also match the mode. A slot given
  // the same inputs while its surface is missing still has to build it.
  if (in == in_ && (surface_ != nullptr) == in.stage) return;
  in_ = in;
  if (!in_.stage) {
    if (surface_ != nullptr) {
      retire(surface_);
      surface_ = nullptr;
      label_ = nullptr;
    }
    setFixedSize(28, 40);
    update();
    return;
  }
  const int w = static_cast<int>(std::lround(in_.width));
  // A slot is a fifth taller than wide: 40 wide gives 48 high.
  setFixedSize(w, static_cast<int>(std::lround(1.2 * in_.width)));
  const PackPalette& palette = PackPalette::of(*in_.style);
  stage::LiquidSurfaceOptions o;
  o.role = stage::LiquidRole::chip;
  o.selected = in_.letter.has_value();
  o.win = in_.win;
  o.padding = QMargins(0, 0, 0, 0);
  // A letter not found yet shows a line in the theme's quieter on-surface
  // ink, as the off-stage slot does: the chip's rim alone read 2.1 to 2.5:1,
  // under the 3:1 a mark needs. A letter on its way shows nothing.
  const auto& s = gameThemeOf(this).scheme;
  const QString text = in_.letter     ? upper(*in_.letter)
                       : in_.revealed ? QString()
                                      : QStringLiteral("_");
  const stage::Argb ink = in_.letter ? palette.text : s.onSurfaceVariant.value_or(s.onSurface);
  if (surface_ == nullptr) {
    label_ = displayLabel(text, in_.style, ink, 0.58 * in_.width);
    surface_ = new stage::LiquidSurface(label_, o, this);
    layout()->addWidget(surface_);
  } else {
    surface_->setOptions(o);
    label_->setText(text);
    setDisplayStyle(label_, in_.style, ink, 0.58 * in_.width);
  }
}

void HangmanSlot::paintEvent(QPaintEvent*) {
  if (in_.stage) return;
  QPainter p(this);
  const stage::GameColorScheme& s = gameThemeOf(this).scheme;
  // The underline is always drawn off stage, and the letter sits above it once known.
  p.fillRect(QRect(0, height() - 3, width(), 3), argbColor(s.onSurface));
  if (!in_.letter) return;
  QFont f = roleFont(TextRole::body);
  f.setPixelSize(22);
  f.setBold(true);
  p.setFont(f);
  p.setPen(argbColor(s.onSurface));
  p.drawText(QRect(0, 0, width(), height() - 3), Qt::AlignCenter, upper(*in_.letter));
}

// --- HangmanView ---

QWidget* buildHangmanView(QWidget* parent, const GameViewContext& context) {
  if (!hangmanCanShow(context.view())) return new MissingGameView(parent);
  return new HangmanView(context, parent);
}

HangmanView::HangmanView(const GameViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("hangman-view"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  scroll_ = boardScrollArea(this);
  l->addWidget(scroll_);

  // Made without a parent. arrange puts it into a layout, which gives it one, and can move it
  // again when the layout changes.
  status_ = new LiveText(QString(), TextRole::body, nullptr, Qt::AlignCenter);
  status_->setObjectName(QStringLiteral("hangman-status"));
  result_ = new LiveText(QString(), TextRole::titleMedium, nullptr, Qt::AlignCenter);
  result_->setObjectName(QStringLiteral("hangman-result"));
  QFont bold = result_->font();
  bold.setBold(true);
  result_->setFont(bold);

  canvas_ = new GallowsCanvas;
  stage::LiquidSurfaceOptions panel;
  panel.role = stage::LiquidRole::panel;
  panel.breathe = true;
  panel.padding = QMargins(10, 10, 10, 10);
  gallowsPanel_ = new stage::LiquidSurface(canvas_, panel);
  // The cue is a member of the view and the wrapper plays its moves, so other methods can shake
  // the gallows by firing the cue without touching the widget.
  gallows_ = new stage::ChoreoReact(gallowsCue_, gallowsPanel_);
  gallows_->setObjectName(QStringLiteral("hangman-gallows"));
  setAccessibleRole(gallows_, QAccessible::Graphic);

  slotRow_ = new QWidget;
  slotRow_->setObjectName(QStringLiteral("hangman-slots"));
  auto* slotWrap = new WrapLayout(5, 5, slotRow_);
  slotWrap->setCentred(true);
  setAccessibleRole(slotRow_, QAccessible::StaticText);

  keyboard_ = new QWidget;
  keyboard_->setObjectName(QStringLiteral("hangman-keys"));
  auto* keyWrap = new WrapLayout(6, 6, keyboard_);
  keyWrap->setCentred(true);
  for (int i = 0; i < 26; ++i) {
    const char c = static_cast<char>('a' + i);
    // All 26 keys are made once and kept; later changes go through setInputs. The wrapper around
    // each key plays its moves and is also the place glyphs start from.
    keys_[i] = new LetterKey({.letter = c}, [this](char letter) { guess(letter); });
    keyReacts_[i] = new stage::ChoreoReact(keyCues_[i], keys_[i], keyboard_);
    keyWrap->addWidget(keyReacts_[i]);
  }

  // Must come before arrange, which uses the number of letters to work out the slot width.
  last_ = readHangmanView(context_.view());
  // Starts with both counts equal, so opening a game in progress shows its missing lives at once
  // without drawing them one by one.
  drawn_ = target_ = last_.parts();
  arrange();
  sync();
}

HangmanView::~HangmanView() {
  // The timer and the ticker call back into this object, so they are stopped before its members
  // go.
  partTimer_.cancel();
  if (partTicker_) partTicker_->stop();
  owned_.attach(nullptr);
}

QWidget* HangmanView::gallows() const {
  return gallows_;
}

// Anything outside a-z gives null, since the letter is used as an index into the key array.
LetterKey* HangmanView::key(char letter) const {
  return letter >= 'a' && letter <= 'z' ? keys_[letter - 'a'] : nullptr;
}

QWidget* HangmanView::keyAnchor(char letter) const {
  return letter >= 'a' && letter <= 'z' ? keyReacts_[letter - 'a'] : nullptr;
}

HangmanSlot* HangmanView::slot(int index) const {
  return index >= 0 && index < static_cast<int>(slots_.size()) ? slots_[index] : nullptr;
}

QWidget* HangmanView::slotAnchor(int index) const {
  return index >= 0 && index < static_cast<int>(slotReacts_.size()) ? slotReacts_[index] : nullptr;
}

// A cue is made the first time its index is asked for and kept after that. It is held by pointer,
// so the reference handed to a slot's wrapper stays good.
stage::ChoreoCue& HangmanView::slotCue(int index) {
  auto& cue = slotCues_[index];
  if (!cue) cue = std::make_unique<stage::ChoreoCue>();
  return *cue;
}

bool HangmanView::onStage() const {
  return stage::StageChoreo::of(this).has_value();
}

bool HangmanView::mayGuess() const {
  return context_.isMyTurn() && !context_.finished();
}

void HangmanView::guess(char letter) {
  if (!mayGuess()) return;
  // The keys are disabled for these letters, but guess checks the last reading again before
  // anything is sent.
  if (std::find(last_.guessed.begin(), last_.guessed.end(), letter) != last_.guessed.end()) return;
  // Noted before sending, so the letter is already marked as ours if the answer comes straight
  // back. refresh uses the mark to choose the colours and the streak.
  pending_.insert(letter);
  context_.send(GameAction("guess", Json{{"letter", std::string(1, letter)}}));
}

QSize HangmanView::sizeHint() const {
  return boardPageHint(scroll_, width()).value_or(QWidget::sizeHint());
}

void HangmanView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The stage is looked up through the widget's surroundings, so the view attaches when shown, and
  // sync then switches the keys and slots to stage drawing.
  stage::attachToStage(owned_, this);
  sync();
}

void HangmanView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Needed before sync because the wide or narrow form and the slot width follow from the new
  // size.
  arrange();
  sync();
}

void HangmanView::refresh() {
  // A full copy, because last_ is overwritten in the next step and the changes are found by
  // comparing the two.
  const HangmanRead old = last_;
  last_ = readHangmanView(context_.view());
  const HangmanRead& now = last_;
  std::vector<char> fresh;
  for (char c : now.guessed) {
    if (std::find(old.guessed.begin(), old.guessed.end(), c) == old.guessed.end()) {
      fresh.push_back(c);
    }
  }
  const int newTarget = now.parts();
  // An emptied list means another game has begun. The counts jump to the new state and old flights
  // are forgotten, so nothing from the last game is animated into this one.
  if (now.guessed.empty() && !old.guessed.empty()) {
    drawn_ = target_ = newTarget;
    pending_.clear();
    inFlight_.clear();
    sync();
    return;
  }
  std::map<char, std::vector<int>> revealed;
  for (std::size_t i = 0; i < now.letters.size(); ++i) {
    const bool had = i < old.letters.size() && old.letters[i].has_value();
    // Collects the new places by letter. If a is guessed in "banana", the entry for 'a' is 1, 3,
    // 5, so one guess sends three glyphs.
    if (now.letters[i] && !had) revealed[*now.letters[i]].push_back(static_cast<int>(i));
  }
  const int oldTarget = target_;
  target_ = newTarget;
  bool anyMiss = false;
  for (char c : fresh) {
    // A letter without new slots gives an empty list here, and that is how a miss is recognised
    // below.
    const std::vector<int> slots = revealed[c];
    // Marked before the sync at the end, so the slots stay blank until their glyphs arrive.
    inFlight_.insert(slots.begin(), slots.end());
    const bool own = pending_.erase(c) > 0;
    const bool final = now.lives < 1;
    if (slots.empty()) anyMiss = true;
    // Waits a frame because flights need the real positions of keys and slots, and sync has yet to
    // lay them out. The values are captured by copy, as these locals are gone by then.
    afterFrame(this, [this, c, slots, own, final] {
      if (!slots.empty()) {
        hit(c, slots, own);
      } else {
        miss(c, final);
      }
    });
  }
  // Only the player at the turn may guess: a letter still unlisted once the
  // turn is elsewhere was refused, and must not fly as ours later.
  if (!context_.isMyTurn()) {
    std::erase_if(pending_, [&](char c) {
      return std::find(now.guessed.begin(), now.guessed.end(), c) == now.guessed.end();
    });
  }
  // The target did not grow, yet more parts are drawn than it allows, as when an earlier state is
  // loaded. The surplus is removed without animation.
  if (target_ <= oldTarget && drawn_ > target_) drawn_ = target_;
  // A part lost without a wrong letter, as on a time-out, has no glyph to start its drawing, so it
  // is started here. With a miss, the landing glyph does it.
  if (target_ > oldTarget && !anyMiss && drawing_ < 0) {
    afterFrame(this, [this] {
      // Checked again because another drawing may have started or caught up during the frame.
      if (drawing_ < 0 && drawn_ < target_) drawPart(drawn_);
    });
  }
  sync();
}

// Works out the sizes on each call but rebuilds the layout only when the width crosses 700. It
// runs on each resize and sync, so the early return below keeps that cheap.
void HangmanView::arrange() {
  const QSize screen = window()->size();
  const int w = width();
  const bool wide = w >= 700;
  keySize_ = screen.width() >= 700 ? 52 : 44;
  // Follows the window height within limits: in the wide form 600 pixels give 252, in the narrow
  // form 800 give 160.
  gallowsSize_ = wide ? static_cast<int>(std::clamp(0.42 * screen.height(), 180.0, 280.0))
                      : static_cast<int>(std::clamp(0.2 * screen.height(), 120.0, 180.0));
  // Room left for the word. A wide view of 900 with a gallows of 252 leaves 900 - 252 - 80 = 568;
  // a narrow view of 400 leaves 384.
  const double column = wide ? std::min(w, 1000) - gallowsSize_ - 80.0 : std::min(w, 560) - 16.0;
  slotWidth_ = hangmanSlotWidth(column, static_cast<int>(last_.letters.size()));
  gallows_->setFixedSize(gallowsSize_, gallowsSize_);
  if (arranged_ && wide == wide_) return;
  arranged_ = true;
  wide_ = wide;
  // The frame of the page is built anew, while the status, gallows, slots and keys are the same
  // widgets, moved into it. Their state and their cues survive the change.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("hangman-content"));
  auto* outer = new QHBoxLayout(content);
  outer->setContentsMargins(8, 8, 8, 8);
  auto* body = new QWidget(content);
  body->setMaximumWidth(wide ? 1000 : 560);
  outer->addWidget(body, 1, Qt::AlignTop | Qt::AlignHCenter);
  auto* column_ = new QVBoxLayout;
  column_->setSpacing(12);
  if (wide) {
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    row->addWidget(gallows_, 0, Qt::AlignTop);
    row->addLayout(column_, 1);
    column_->addWidget(status_);
  } else {
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->addLayout(column_);
    column_->addWidget(status_);
    column_->addWidget(gallows_, 0, Qt::AlignHCenter);
  }
  column_->addWidget(slotRow_);
  column_->addWidget(result_);
  column_->addWidget(keyboard_);
  column_->addStretch(1);
  // Taken out first because setWidget deletes the widget it replaces. By now the shared widgets
  // have moved to the new content, so the old one can be retired without taking them along.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(content);
  content->setAutoFillBackground(false);  // the stage shows through
  if (old != nullptr) retire(old);
  content_ = content;
}

// Matches the number of slots to the word, then gives each its inputs. Slots are added and removed
// at the end, so the index of the others stays the same.
void HangmanView::syncSlots() {
  const int n = static_cast<int>(last_.letters.size());
  auto* wrap = static_cast<WrapLayout*>(slotRow_->layout());
  while (static_cast<int>(slots_.size()) < n) {
    const int i = static_cast<int>(slots_.size());
    auto* s = new HangmanSlot;
    auto* react = new stage::ChoreoReact(slotCue(i), s, slotRow_);
    wrap->addWidget(react);
    slots_.push_back(s);
    slotReacts_.push_back(react);
  }
  while (static_cast<int>(slots_.size()) > n) {
    stage::ChoreoReact* react = slotReacts_.back();
    wrap->removeWidget(react);
    // The slot is a child of its wrapper, so retiring the wrapper takes care of both, and both
    // lists must lose their last entry.
    retire(react);
    slotReacts_.pop_back();
    slots_.pop_back();
  }
  const auto choreo = stage::StageChoreo::of(this);
  const bool finished = context_.finished();
  QStringList spoken;
  for (int i = 0; i < n; ++i) {
    const auto letter = last_.letters[static_cast<std::size_t>(i)];
    // The spoken word follows the data and not the animation, so a letter still in flight is
    // already read out.
    spoken << (letter ? QString(QChar(*letter)) : QStringLiteral("blank"));
    const bool flying = inFlight_.count(i) > 0;
    HangmanSlot::Inputs in;
    // Set even while the glyph is in flight. Revealed without a letter is what makes the slot show
    // neither the letter nor the underline.
    in.revealed = letter.has_value();
    if (choreo) {
      in.stage = true;
      in.style = choreo->style();
      in.width = slotWidth_;
      if (letter && !flying) in.letter = letter;
      in.win = finished && last_.solved && letter.has_value();
    } else {
      // Without a stage nothing flies, so the letter shows at once.
      in.letter = letter;
    }
    slots_[static_cast<std::size_t>(i)]->setInputs(in);
  }
  slotRow_->setAccessibleName(QStringLiteral("Word: ") + spoken.join(QStringLiteral(", ")));
  // The slots may have changed size, so the layout must drop the measures it has stored.
  wrap->invalidate();
}

void HangmanView::sync() {
  const auto choreo = stage::StageChoreo::of(this);
  // Comes first because it sets keySize_ and slotWidth_, which the keys and slots below receive.
  arrange();
  setThemeText(status_, this);
  setThemeText(result_, this);
  // A player missing from the wins, or with a value that is not usable as a number, counts as 0.
  auto pointsOf = [this](const std::string& id) -> std::int64_t {
    const Json* n = member(last_.wins, id);
    return n != nullptr ? truncatedOf(*n).value_or(0) : 0;
  };
  status_->setLive(QStringLiteral("Theme: ") + qstr(last_.theme) +
                   QStringLiteral(". Wins together: You %1, ").arg(pointsOf(context_.selfId())) +
                   qstr(context_.peerName()) +
                   QStringLiteral(" %1.").arg(pointsOf(context_.peerId())));
  const bool finished = context_.finished();
  result_->setVisible(finished);
  if (finished) {
    result_->setLive((last_.solved ? QStringLiteral("Solved together! The word was ")
                                   : QStringLiteral("Out of lives. The word was ")) +
                     qstr(last_.word) + QStringLiteral("."));
  }
  const int parts = last_.parts();
  gallows_->setAccessibleName(
      QStringLiteral("Gallows, %1 of %2 parts drawn").arg(parts).arg(last_.maxLives));
  syncGallows();
  const bool may = mayGuess();
  for (int i = 0; i < 26; ++i) {
    const char c = static_cast<char>('a' + i);
    LetterKey::Inputs in;
    in.letter = c;
    in.size = keySize_;
    in.guessed = std::find(last_.guessed.begin(), last_.guessed.end(), c) != last_.guessed.end();
    // Looks among the revealed letters, since the word itself is not in the view during play. For
    // a guessed letter this tells a hit from a miss.
    in.inWord = std::find(last_.letters.begin(), last_.letters.end(), std::optional(c)) !=
                last_.letters.end();
    in.enabled = may && !in.guessed;
    in.stage = choreo.has_value();
    if (choreo) in.style = choreo->style();
    keys_[i]->setInputs(in);
  }
  syncSlots();
  // The page's height may have changed, so the parent has to ask for the size hint again.
  updateGeometry();
}

// On stage it shows the animated count and the part in progress; off stage it shows the count from
// the data, so the animation state has no effect there.
void HangmanView::syncGallows() {
  const auto choreo = stage::StageChoreo::of(this);
  const int parts = last_.parts();
  GallowsInputs g;
  if (choreo) {
    const LiquidStyle style = choreo->style();
    g.parts = drawn_;
    g.drawing = drawing_;
    g.progress = partValue_;
    g.ink = QColor::fromRgba(gallowsInk(style));
    g.accent = QColor::fromRgba(choreo->palette().bad);
    g.weight = gallowsWeight(style);
    g.glow = gallowsGlow(style);
  } else {
    g.parts = parts;
    g.ink = g.accent = argbColor(gameThemeOf(this).scheme.onSurface);
    g.weight = 3;
  }
  canvas_->setInputs(g);
}

// Sends one glyph per revealed slot from the letter's key. Each landing uncovers its own slot, and
// three or more slots from one's own guess also earn a streak effect.
void HangmanView::hit(char letter, std::vector<int> slots, bool own) {
  const auto choreo = stage::StageChoreo::of(this);
  QWidget* keyBox = keyAnchor(letter);
  const auto from = choreo ? choreo->centreOf(keyBox) : std::nullopt;
  if (!choreo || !from) {
    // Without a place to start from there is no flight, and so no landing that would uncover the
    // slots. They are released here and shown by the sync.
    inFlight_.clear();
    sync();
    return;
  }
  const auto keyRect = choreo->rectOf(keyBox);
  const QSizeF keySize = keyRect ? keyRect->size() : QSizeF(44, 44);
  keyCue(letter).fire(ChoreoMove::pop);
  const PackPalette& palette = choreo->palette();
  std::optional<QPointF> lastCentre;
  bool dropped = false;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const int index = slots[k];
    QWidget* anchor = slotAnchor(index);
    const auto rect = anchor != nullptr ? choreo->rectOf(anchor) : std::nullopt;
    if (!rect) {
      // A slot with no position gets no glyph, so its mark must go or its letter would stay
      // hidden. One sync after the loop shows these.
      inFlight_.erase(index);
      dropped = true;
      continue;
    }
    lastCentre = rect->center();
    const ChipColours colours = chipColours(own ? palette.good : palette.secondary);
    QWidget* glyph = flightChip(this, upper(letter), stage::LiquidRole::chip, colours.tint,
                                colours.ink, std::min(0.6 * rect->height(), 26.0), rect->size());
    // The glyph takes the smaller of key and slot, plus 6: a key of 44 and a slot 30 wide give a
    // width of 36.
    const QSizeF size(std::min(keySize.width(), rect->width()) + 6,
                      std::min(keySize.height(), rect->height()) + 6);
    stage::FlyOptions o;
    o.cell = 2 * rect->height();
    // Glyphs leave one after another in slot order; the first has no delay.
    o.delayMs = static_cast<int>(k) * kFlightGapMs;
    o.role = own ? ChoreoRole::good : ChoreoRole::opponent;
    // Only the first glyph of one's own guess lands hard, so a letter with many places does not
    // repeat the strong effect.
    o.strong = own && k == 0;
    // The board may be closed while the glyph is in the air, so both are held by guarded pointers
    // that turn null when the widget is destroyed. The glyph is removed even if the board is no
    // longer shown.
    o.onLand = [self = QPointer<HangmanView>(this), glyph = QPointer<QWidget>(glyph), index] {
      if (glyph) glyph->deleteLater();
      if (!boardShown(self)) return;
      self->inFlight_.erase(index);
      self->slotCue(index).fire(ChoreoMove::pop);
      self->sync();
    };
    choreo->fly(glyph, *from, size, rect->center(), std::move(o));
  }
  if (dropped) sync();
  if (own && slots.size() >= 3) {
    // Three slots give level 1, four or more level 2.
    const int level = slots.size() < 4 ? 1 : 2;
    const int index = slots.back();
    // The wind-up and travel time of a flight plus a short pause, so the effect comes after the
    // first glyph has landed.
    const int ms = choreo->sig().windUpMs + choreo->sig().travelMs + kStreakAfterMs;
    choreo->host().later(choreo->placement().scheduler(), base::Millis(ms),
                         boundTo(this, [this, level, index] {
                           // The stage is looked up again, since it may have gone during the
                           // delay. If the slot has no position by then, the middle of the board
                           // is used.
                           const auto c = stage::StageChoreo::of(this);
                           if (!c) return;
                           auto at = c->centreOf(slotAnchor(index));
                           if (!at) at = c->centreOf(this);
                           if (at) playStreak(this, context_, *at, level, streaks_);
                         }));
  }
}

// Throws the wrong letter at the gallows, where its landing starts the next part. If it cannot
// fly, the parts jump to their final count.
void HangmanView::miss(char letter, bool final) {
  keyCue(letter).fire(ChoreoMove::jolt);
  const auto choreo = stage::StageChoreo::of(this);
  QWidget* keyBox = keyAnchor(letter);
  const auto from = choreo ? choreo->centreOf(keyBox) : std::nullopt;
  const auto box = choreo ? choreo->rectOf(gallows_) : std::nullopt;
  const auto keyRect = choreo ? choreo->rectOf(keyBox) : std::nullopt;
  if (!choreo || !from || !box || !keyRect) {
    drawn_ = target_;
    sync();
    return;
  }
  // The next part not yet drawn, limited to the last one so that the index stays valid when the
  // figure is complete.
  const int part = std::clamp(drawn_, 0, kHangmanParts - 1);
  const QPointF f = gallowsTarget(part);
  // Turns the fraction into stage coordinates: with the gallows at left 100 and 200 wide, part 0
  // lands at x = 100 + 200 * 0.65 = 230.
  const QPointF to(box->left() + box->width() * f.x(), box->top() + box->height() * f.y());
  const PackPalette& palette = choreo->palette();
  const ChipColours bad = chipColours(palette.bad);
  QWidget* glyph = flightChip(this, upper(letter), stage::LiquidRole::chip, bad.tint, bad.ink, 24,
                              QSizeF(40, 40));
  const QSizeF size(std::min(keyRect->width(), 40.0), std::min(keyRect->height(), 40.0));
  stage::FlyOptions o;
  o.cell = box->height() / 2;
  o.role = ChoreoRole::bad;
  o.strong = final;
  o.onLand = [self = QPointer<HangmanView>(this), glyph = QPointer<QWidget>(glyph), part, final] {
    if (glyph) glyph->deleteLater();
    if (!boardShown(self)) return;
    // The miss that ends the game shakes the gallows twice as hard.
    self->gallowsCue_.fire(ChoreoMove::jolt, final ? 1.6 : 0.8);
    self->drawPart(part);
  };
  choreo->fly(glyph, *from, size, to, std::move(o));
}

// Starts one part and stops any drawing still running, so that two cannot finish against each
// other. The end always comes through partDone, from the ticker or from the short timer.
void HangmanView::drawPart(int index) {
  drawing_ = index;
  partValue_ = 0;
  const auto choreo = stage::StageChoreo::of(this);
  const bool quick = !choreo || choreo->reduced();
  partMs_ = quick ? 1 : kPartMs;
  base::Scheduler& scheduler = animationScheduler(this, context_);
  partTimer_.cancel();
  if (partTicker_) partTicker_->stop();
  if (quick) {
    // With reduced motion the part is due after 1 ms. Going through the scheduler keeps partDone
    // and drawPart from calling each other directly when several parts are waiting.
    partTimer_ =
        scheduler.after(base::Millis(1), boundTo(this, [this, index] { partDone(index); }));
  } else {
    if (!partTicker_) {
      partTicker_ = std::make_unique<ui::FrameTicker>(
          this, scheduler, animationClock(this, context_), [this](double ms) { onPartTick(ms); });
    }
    partTicker_->start();
  }
  syncGallows();
}

void HangmanView::onPartTick(double ms) {
  partValue_ = std::clamp(ms / partMs_, 0.0, 1.0);
  if (partValue_ >= 1) {
    // Stopped before partDone, because that may start the next part on this same ticker, and a
    // later stop would end it at once.
    partTicker_->stop();
    partDone(drawing_);
    return;
  }
  syncGallows();
}

void HangmanView::partDone(int index) {
  // Uses the larger value, so a late finish cannot take away parts that are already shown.
  drawn_ = std::max(drawn_, index + 1);
  drawing_ = -1;
  partValue_ = 0;
  // Parts that fell due meanwhile are drawn one by one: with drawn_ at 1 and target_ at 3, part
  // index 1 is followed by index 2, and then the loop rests.
  if (drawn_ < target_) {
    drawPart(drawn_);
    return;
  }
  syncGallows();
}

}  // namespace qv::games::word
