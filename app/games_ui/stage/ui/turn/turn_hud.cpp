/*
 * Shows whose turn it is and how much time is left, in one of several looks. TurnHud finds the
 * stage scope among its ancestors, listens to the scope and the model, and on each change runs
 * rebuild(), which picks a mode, replaces the widgets if needed and hands them the new text.
 * TurnDisplay paints the mode it was built for and reads the time from the model at each paint, so
 * its tick has just to ask for repaints. LivesHearts and RingPainter draw the smaller parts. The
 * HUD also fades itself while a turn transition plays, and keeps the accessible texts in step with
 * what is drawn.
 */
#include "games_ui/stage/ui/turn/turn_hud.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/liquid/ui/liquid_duel_hud.h"
#include "games_ui/stage/liquid/ui/liquid_progress.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/text/stage_text.h"
#include "games_ui/stage/ui/text/stage_type.h"
#include "games_ui/texts/ui/games_ui_texts_scope.h"

namespace qv::stage {

namespace {

constexpr double kPi = std::numbers::pi;

enum class Glyph { play, playCircle, hourglass, check, timer, arrowLeft, arrowRight, heart };

// A negative alpha keeps the one packed in the colour; 0 to 255 replaces it.
QColor argb(Argb c, int alpha = -1) {
  QColor q = QColor::fromRgba(c);
  if (alpha >= 0) q.setAlpha(alpha);
  return q;
}

// The platform's icons drawn as simple shapes.
void glyph(QPainter& p, Glyph g, QRectF box, const QColor& colour, bool outline = false) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPointF c = box.center();
  // All shapes but the heart are scaled from half the shorter side, so they stay undistorted and
  // centred in a box that is not square.
  const double r = std::min(box.width(), box.height()) / 2;
  QPainterPath path;
  switch (g) {
    case Glyph::playCircle:
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawEllipse(c, r, r);
      path.moveTo(c.x() - 0.3 * r, c.y() - 0.45 * r);
      path.lineTo(c.x() + 0.5 * r, c.y());
      path.lineTo(c.x() - 0.3 * r, c.y() + 0.45 * r);
      path.closeSubpath();
      // Clear erases pixels instead of painting over them, so the triangle becomes a hole in the
      // disc. The restore at the end brings the normal mode back for the caller.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawPath(path);
      break;
    case Glyph::play:
    case Glyph::arrowRight:
      path.moveTo(c.x() - 0.45 * r, c.y() - 0.6 * r);
      path.lineTo(c.x() + 0.6 * r, c.y());
      path.lineTo(c.x() - 0.45 * r, c.y() + 0.6 * r);
      path.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawPath(path);
      break;
    case Glyph::arrowLeft:
      path.moveTo(c.x() + 0.45 * r, c.y() - 0.6 * r);
      path.lineTo(c.x() - 0.6 * r, c.y());
      path.lineTo(c.x() + 0.45 * r, c.y() + 0.6 * r);
      path.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawPath(path);
      break;
    case Glyph::hourglass:
      // The corners run top left, top right, bottom left, bottom right, so the two long sides
      // cross in the middle and a single path gives both halves of the glass.
      path.moveTo(c.x() - 0.55 * r, c.y() - 0.8 * r);
      path.lineTo(c.x() + 0.55 * r, c.y() - 0.8 * r);
      path.lineTo(c.x() - 0.55 * r, c.y() + 0.8 * r);
      path.lineTo(c.x() + 0.55 * r, c.y() + 0.8 * r);
      path.closeSubpath();
      // The line grows with the icon but stays at 1.2 or more: a radius of 10 gives 1.4, a radius
      // of 8 would give 1.12 and is raised to 1.2.
      p.setPen(QPen(colour, std::max(1.2, 0.14 * r)));
      p.setBrush(Qt::NoBrush);
      p.drawPath(path);
      break;
    case Glyph::check:
      p.setPen(QPen(colour, std::max(1.2, 0.14 * r)));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(c, 0.85 * r, 0.85 * r);
      path.moveTo(c.x() - 0.4 * r, c.y());
      path.lineTo(c.x() - 0.1 * r, c.y() + 0.3 * r);
      path.lineTo(c.x() + 0.45 * r, c.y() - 0.35 * r);
      p.drawPath(path);
      break;
    case Glyph::timer:
      p.setPen(QPen(colour, std::max(1.2, 0.14 * r)));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(c.x(), c.y() + 0.1 * r), 0.75 * r, 0.75 * r);
      p.drawLine(QPointF(c.x(), c.y() + 0.1 * r), QPointF(c.x(), c.y() - 0.35 * r));
      p.drawLine(QPointF(c.x() - 0.25 * r, c.y() - 0.9 * r),
                 QPointF(c.x() + 0.25 * r, c.y() - 0.9 * r));
      break;
    case Glyph::heart: {
      const double w = box.width(), h = box.height();
      const double x = box.left(), y = box.top();
      path.moveTo(x + w / 2, y + h * 0.9);
      // The two curves mirror each other about the middle of the box. Their control points lie
      // partly outside the box, but the curves are only pulled towards them.
      path.cubicTo(x - w * 0.1, y + h * 0.45, x + w * 0.15, y - h * 0.1, x + w / 2, y + h * 0.28);
      path.cubicTo(x + w * 0.85, y - h * 0.1, x + w * 1.1, y + h * 0.45, x + w / 2, y + h * 0.9);
      if (outline) {
        p.setPen(QPen(colour, 1.4));
        p.setBrush(Qt::NoBrush);
      } else {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
      }
      p.drawPath(path);
      break;
    }
  }
  p.restore();
}

QFont fontOf(double px, int weight, bool italic = false) {
  QFont f;
  // Qt rejects a pixel size of 0 or less, so the rounded size is held at 1 or more.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  f.setItalic(italic);
  return f;
}

// Draws `text` left-aligned in `box`, cut with an ellipsis.
void textIn(QPainter& p, const QString& text, QRectF box, const QFont& font, const QColor& colour,
            Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p.save();
  p.setFont(font);
  p.setPen(colour);
  // Callers subtract icons and seconds from the width first, so on a narrow stage the rest can be
  // negative; it is then treated as no room.
  const QString shown =
      QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, box.width()));
  p.drawText(box, static_cast<int>(align), shown);
  p.restore();
}

double textWidth(const QString& text, const QFont& font) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

// Looks the texts up through the widget and falls back to English when the lookup throws a
// logic_error. The fallback is static, so the returned reference outlives the call.
const games::GamesUiLocalizations& hudTexts(const QWidget* w) {
  static const games::GamesUiLocalizationsEn fallback;
  try {
    return games::gamesUiLocalizationsOf(w);
  } catch (const std::logic_error&) {
    return fallback;
  }
}

QString firstCharacter(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  // Cutting at a grapheme boundary keeps a letter and its combining marks, or a joined emoji, in
  // one piece. If no boundary is found, one code unit is taken.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = finder.toNextBoundary();
  return name.left(end > 0 ? end : 1).toUpper();
}

}  // namespace

bool compactHud(const QWidget* context) {
  // The height of the whole window decides, not that of the widget passed in, so every part of one
  // window gets the same answer.
  return context != nullptr && context->window()->height() < kCompactBelow;
}

int turnSecs(std::int64_t remainingMs) {
  if (remainingMs <= 0) return 0;
  // Adding 999 before the division rounds up: 2001 gives 3000 / 1000 = 3, and 3000 gives 3999 /
  // 1000 = 3. So 0 appears when the time is really over.
  return static_cast<int>((remainingMs + 999) / 1000);
}

int turnSecs(const StageModel& model) {
  return turnSecs(model.remainingMs());
}

// --- LivesHearts ---

LivesHearts::LivesHearts(int lives, int maximum, bool reduced, Qt::Alignment alignment,
                         QWidget* parent)
    : QWidget(parent), lives_(lives), maximum_(maximum), reduced_(reduced), alignment_(alignment) {
  setFixedHeight(14);
  set(lives, maximum, reduced);
}

void LivesHearts::set(int lives, int maximum, bool reduced) {
  lives_ = lives;
  maximum_ = maximum;
  reduced_ = reduced;
  setAccessibleName(QStringLiteral("Lives left: %1 of %2").arg(count()).arg(maximum_));
  update();
}

int LivesHearts::hearts() const noexcept {
  // More than five lives collapse to one heart with a number. Otherwise the row shows the maximum,
  // cut to five: 3 of 8 gives five hearts, 2 of 3 gives three, and a negative maximum gives none.
  return count() > 5 ? 1 : std::max(0, std::min(maximum_, 5));
}

int LivesHearts::filled() const noexcept {
  return count() > 5 ? 1 : std::min(count(), hearts());
}

QSize LivesHearts::sizeHint() const {
  // A 12 pixel heart, a gap of 3 and 30 for the number; the hint is a fixed guess, while painting
  // measures the real text.
  if (count() > 5) return {12 + 3 + 30, 14};
  return {hearts() * 14, 14};
}

void LivesHearts::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor red = QColor::fromRgba(kHeart);
  // The width is worked out before anything is drawn, because a right-aligned row has to start at
  // the widget's width less this amount.
  const double need = count() > 5
                          ? 12 + 3 + textWidth(QStringLiteral("x%1").arg(count()), fontOf(11, 700))
                          : hearts() * 14.0;
  double x = alignment_ & Qt::AlignRight ? width() - need : 0;
  if (count() > 5) {
    glyph(p, Glyph::heart, QRectF(x, 1, 12, 12), red);
    textIn(p, QStringLiteral("x%1").arg(count()), QRectF(x + 15, 0, need - 15, 14), fontOf(11, 700),
           red);
    return;
  }
  for (int i = 0; i < hearts(); ++i) {
    const bool full = i < count();
    // A lost life is drawn at 80 percent, 9.6 pixels, and moved in by 1.2 on each side, so it
    // stays centred in its 12 pixel cell and the hearts keep their spacing of 14.
    const double s = full ? 12 : 12 * 0.8;
    p.setOpacity(full ? 1 : 0.25);
    glyph(p, Glyph::heart, QRectF(x + (12 - s) / 2, 1 + (12 - s) / 2, s, s), red, !full);
    x += 14;
  }
}

// --- RingPainter ---

void RingPainter::paint(QPainter& p, const QSizeF& size) const {
  // The 6 pixel stroke reaches 3 pixels outside its line, so the inset of 5 keeps the ring inside
  // the given size.
  const QRectF box = QRectF(QPointF(0, 0), size).adjusted(5, 5, -5, -5);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(track_, myTurn_ ? 6 : 3));
  p.drawEllipse(box);
  if (myTurn_) {
    // The arc is laid over the full track. A fraction of 0.25 spans -1440 units, a quarter turn to
    // the right from the top, and the clamp stops a fraction above 1 from going round twice.
    p.setPen(QPen(accent_, 6, Qt::SolidLine, Qt::RoundCap));
    // Qt: 1/16 degrees, anticlockwise; from twelve o'clock clockwise.
    p.drawArc(box, 90 * 16,
              -static_cast<int>(std::lround(std::clamp(fraction_, 0.0, 1.0) * 360 * 16)));
  } else {
    QColor dash = accent_;
    dash.setAlpha(160);
    p.setPen(QPen(dash, 3));
    for (int i = 0; i < kDashes; ++i) {
      // The circle is divided into kDashes equal slots, and each dash fills the first half of its
      // slot, which leaves gaps as long as the dashes.
      const double start = i * 360.0 / kDashes;
      p.drawArc(box, -static_cast<int>(std::lround(start * 16)),
                -static_cast<int>(std::lround(180.0 / kDashes * 16)));
    }
  }
  p.restore();
}

// --- TurnDisplay ---

TurnDisplay::TurnDisplay(TurnHud::Mode mode, StageScope& scope, QWidget* parent)
    : QWidget(parent), mode_(mode), scope_(scope) {
  setAttribute(Qt::WA_TranslucentBackground);
  // Both pointers are used without a check, so a display may only be built for a scope that has a
  // scheduler and a clock. TurnHud::rebuild() tests for them first.
  base::Scheduler& scheduler = *scope_.values().scheduler;
  const base::Clock& clock = *scope_.values().time;
  if (mode_ == TurnHud::Mode::banner) {
    entranceTicker_ = std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double ms) {
      // Reduced motion has a length of its own, because the banner then fades in instead of
      // sliding.
      const double length = reduced() ? kBannerReducedMs : kBannerMs;
      entrance_ = std::min(1.0, ms / length);
      if (entrance_ >= 1) entranceTicker_->stop();
      update();
    });
  }
  if (mode_ == TurnHud::Mode::bars) {
    barsTicker_ = std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double ms) {
      // The remainder runs from 0 to 2 and is folded back at 1, so the breath rises and falls
      // without a jump: a phase of 0.5 and one of 1.5 both give 0.5.
      const double phase = std::fmod(ms / kBarsMs, 2.0);
      breath_ = phase <= 1 ? phase : 2 - phase;
      placeBars();
      update();
    });
    for (auto*& bar : bars_) {
      // The liquid bars are made hidden; placeBars() shows them once the stage turns out to be
      // liquid. In other modes they do not exist, which placeBars() tests for.
      bar = new LiquidProgress(1, 0, this);
      bar->hide();
    }
  }
}

TurnDisplay::~TurnDisplay() {
  // The tick's callback captures this display, so it must not fire after the display is gone.
  tick_.cancel();
}

bool TurnDisplay::breathing() const noexcept {
  return barsTicker_ != nullptr && barsTicker_->running();
}

bool TurnDisplay::reduced() const {
  // Without a director there is nothing to ask, and the calm answer is taken.
  return scope_.director() == nullptr || scope_.director()->reducedMotion();
}

double TurnDisplay::remaining() const {
  const StageModel& m = *scope_.model();
  // The share of time left: progress 0.4 gives 0.6. Without a timer, or with a total of 0, the
  // share is full.
  if (m.timerActive() && m.timerTotalMs() > 0) return 1 - m.progress();
  return 1;
}

double TurnDisplay::barValue() const {
  const StageModel& m = *scope_.model();
  // With no timer the active bar swings between 0.85 and 1; half a breath gives 0.925.
  return m.timerActive() ? remaining() : 0.85 + 0.15 * breath_;
}

// Takes over a new text and brings the timers in line with the model. TurnHud calls this on every
// rebuild, so each timer is started or stopped only where its state has to change; a notification
// in mid-second does not reset the tick.
void TurnDisplay::sync(const std::string& text) {
  text_ = text;
  const StageModel& m = *scope_.model();
  const bool run = m.timerActive() && m.timerRunning();
  if (run && !tick_.active()) {
    // Nothing is counted down here. Each tick has the description, the bars and the painting read
    // the model's time afresh, so a late tick cannot make the display drift.
    tick_ = scope_.values().scheduler->every(kTick, [this] {
      ++ticks_;
      describe();
      placeBars();
      update();
    });
  } else if (!run) {
    tick_.cancel();
  }
  // The entrance plays when the turn changes hands. Other changes in the model also lead here and
  // must not replay it.
  if (mode_ == TurnHud::Mode::banner && bannerTurn_ != m.myTurn) {
    bannerTurn_ = m.myTurn;
    entrance_ = 0;
    entranceTicker_->start();
  }
  if (barsTicker_) {
    // A running clock's bars show its time, not the breath.
    const bool breathes = !reduced() && !m.timerActive();
    if (!breathes && barsTicker_->running()) barsTicker_->stop();
    if (breathes && !barsTicker_->running()) barsTicker_->start();
  }
  setAccessibleName(QString::fromStdString(text_));
  describe();
  placeBars();
  updateGeometry();
  update();
}

// The seconds drawn are read out too: a reader hears the time left.
void TurnDisplay::describe() {
  const StageModel* m = scope_.model();
  const QString said = m != nullptr && m->timerActive()
                           ? QString::fromStdString(hudTexts(this).timeLeft(turnSecs(*m)))
                           : QString();
  // The ticks come several times a second while the text changes about once a second, so an
  // unchanged text is not set again.
  if (accessibleDescription() != said) setAccessibleDescription(said);
}

void TurnDisplay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBars();
}

// On a liquid stage the bars display's two bars are liquid bars in the
// places the plain ones are painted.
void TurnDisplay::placeBars() {
  if (bars_[0] == nullptr) return;
  const bool liquid = liquidActive(this);
  const StageModel* m = scope_.model();
  for (int side = 0; side < 2; ++side) {
    LiquidProgress* bar = bars_[side];
    // The look can change while the display lives, so the liquid bars are hidden again when the
    // stage is no longer liquid, and paintBars() takes over.
    if (!liquid || m == nullptr) {
      bar->hide();
      continue;
    }
    const auto& s = scope_.theme().scheme;
    const bool active = side == 0 ? m->myTurn : !m->myTurn;
    // 28 pixels on the left hold the arrow, 28 on the right balance it and 64 in the middle hold
    // the round and the seconds. A width of 280 leaves 160, so each bar gets 80: one from 28 to
    // 108, the other from 172 to 252. paintBars() uses the same sums and must change together with
    // this.
    const double barW = (width() - 2 * 28 - 64) / 2.0;
    const double left = side == 0 ? 28 : 28 + barW + 64;
    bar->setGeometry(
        QRectF(left, (40 - LiquidProgress::kHeight) / 2.0, barW, LiquidProgress::kHeight).toRect());
    // The bar of the side whose turn it is shows the time or the breath; the other stays full in a
    // muted colour.
    bar->set(active ? barValue() : 1, active ? s.primary : s.outlineVariant.value_or(s.outline));
    bar->setAccessibleName(side == 0 ? QStringLiteral("You") : QString::fromStdString(m->peerName));
    bar->show();
  }
}

QSize TurnDisplay::sizeHint() const {
  switch (mode_) {
    case TurnHud::Mode::classic:
      return {240, 32};
    case TurnHud::Mode::banner:
      return {240, 56};
    case TurnHud::Mode::panels:
    case TurnHud::Mode::duel:
      return {280, 44};
    case TurnHud::Mode::bars:
      return {280, 64};
    case TurnHud::Mode::ring:
      return {240, 64};
    default:
      return {200, 32};
  }
}

void TurnDisplay::paintEvent(QPaintEvent*) {
  if (scope_.model() == nullptr) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (mode_) {
    case TurnHud::Mode::classic:
      paintClassic(p);
      break;
    case TurnHud::Mode::banner:
      paintBanner(p);
      break;
    case TurnHud::Mode::panels:
    case TurnHud::Mode::duel:
      paintPanels(p);
      break;
    case TurnHud::Mode::bars:
      paintBars(p);
      break;
    case TurnHud::Mode::ring:
      paintRing(p);
      break;
    case TurnHud::Mode::compact:
      paintCompact(p);
      break;
    default:
      break;
  }
}

void TurnDisplay::paintClassic(QPainter& p) {
  const StageModel& m = *scope_.model();
  const auto& s = scope_.theme().scheme;
  const QColor ink = argb(s.onSurface);
  const double h = height();
  glyph(p, m.myTurn ? Glyph::playCircle : Glyph::hourglass, QRectF(0, (h - 20) / 2, 20, 20), ink);
  // The row is filled from its right edge inwards: seconds, then the timer icon, then a gap of 8.
  // The text gets whatever lies between the left icon and this edge, and is cut if that is too
  // little.
  double right = width();
  if (m.timerActive()) {
    const QString secs = QString::number(turnSecs(m));
    const QFont f = fontOf(16, 500);
    const double w = textWidth(secs, f) + 2;
    textIn(p, secs, QRectF(right - w, 0, w, h), f, ink);
    right -= w + 4 + 18;
    glyph(p, Glyph::timer, QRectF(right, (h - 18) / 2, 18, 18), ink);
    right -= 8;
  }
  textIn(p, QString::fromStdString(text_), QRectF(28, 0, right - 28, h), fontOf(16, 500), ink);
}

void TurnDisplay::paintBanner(QPainter& p) {
  const StageModel& m = *scope_.model();
  const auto& s = scope_.theme().scheme;
  const bool mine = m.myTurn;
  const bool calm = reduced();
  const double t = ease(Easing::easeOutCubic, entrance_);
  // At the start the banner stands one full width outside, on the left for my turn and on the
  // right for theirs, and slides to 0. Reduced motion keeps it in place and fades it in through
  // the opacity below.
  const double slide = calm ? 0 : (1 - t) * (mine ? -1 : 1);
  // The extra size stays at 1 until t reaches 0.5 and then eases to 0, so the text arrives large
  // and settles from 28 to 16 pixels. The padding shrinks with it, from 14 to 8.
  const double c = calm ? 0 : 1 - ease(Easing::easeInOut, std::clamp((t - 0.5) * 2, 0.0, 1.0));
  const QColor ink = mine ? argb(s.onPrimary) : argb(s.onSurface);
  p.save();
  p.translate(slide * width(), 0);
  if (calm) p.setOpacity(t);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  // On a liquid stage the surface around the display is the banner's plate, so no box is painted.
  if (!liquidActive(this)) {
    if (mine) {
      p.setPen(Qt::NoPen);
      p.setBrush(argb(s.primary));
      p.drawRoundedRect(box, 6, 6);
    } else {
      p.setPen(QPen(argb(s.outline), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box, std::min(40.0, box.height() / 2), std::min(40.0, box.height() / 2));
    }
  }
  const QRectF inner = box.adjusted(16, 8 + 6 * c, -16, -(8 + 6 * c));
  const QFont f = fontOf(16 + 12 * c, 900, mine);
  const QString text = QString::fromStdString(text_);
  const QString secs = m.timerActive() ? QString::number(turnSecs(m)) : QString();
  const double secsW = secs.isEmpty() ? 0 : 12 + textWidth(secs, fontOf(16, 500)) + 2;
  // The text takes its natural width, or what is left beside the icon and the seconds if that is
  // less. The row's total width is needed before drawing, since their banner is aligned to the
  // right.
  const double textW = std::min(textWidth(text, f) + 2, inner.width() - 28 - secsW);
  const double rowW = 28 + textW + secsW;
  double x = mine ? inner.left() : inner.right() - rowW;
  glyph(p, mine ? Glyph::check : Glyph::hourglass, QRectF(x, inner.center().y() - 10, 20, 20), ink);
  x += 28;
  textIn(p, text, QRectF(x, inner.top(), textW, inner.height()), f, ink);
  x += textW;
  if (!secs.isEmpty()) {
    textIn(p, secs, QRectF(x + 12, inner.top(), secsW - 12, inner.height()), fontOf(16, 500), ink);
  }
  p.restore();
}

void TurnDisplay::paintPanels(QPainter& p) {
  const StageModel& m = *scope_.model();
  const auto& s = scope_.theme().scheme;
  // Two equal halves with a gap of 8: a width of 280 gives 136 each, the second starting at 144.
  const double half = (width() - 8) / 2.0;
  const double a = remaining();
  const QString peer =
      m.peerName.empty() ? QStringLiteral("?") : QString::fromStdString(m.peerName);
  for (int side = 0; side < 2; ++side) {
    const bool active = side == 0 ? m.myTurn : !m.myTurn;
    const QString name = side == 0 ? QStringLiteral("You") : peer;
    const QRectF box(side * (half + 8), 0, half, height());
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(box, 10, 10);
    if (!liquidActive(this)) {
      p.setPen(Qt::NoPen);
      p.setBrush(argb(s.surfaceContainerHighest.value_or(s.surface)));
      p.drawRoundedRect(box, 12, 12);
    }
    // The time fill is a plain rectangle; the clip rounds its corners to match the panel. It is
    // lifted again before the border, whose stroke runs along the edge and would be cut.
    p.setClipPath(clip);
    if (active) {
      // With less than a quarter of the time left the fill changes to the error colour. Without a
      // timer the whole panel is filled in the primary colour.
      const Argb fill = m.timerActive() && a < 0.25 ? s.error : s.primary;
      // At least 3 percent stays filled, so the active side can still be told from the other when
      // the time is nearly over.
      const double w = m.timerActive() ? std::clamp(a, 0.03, 1.0) : 1.0;
      p.fillRect(QRectF(box.left(), box.top(), box.width() * w, box.height()), argb(fill, 70));
    }
    const QRectF inner = box.adjusted(6, 6, -6, -6);
    const QPointF c(inner.left() + 14, inner.center().y());
    p.setPen(Qt::NoPen);
    p.setBrush(active ? argb(s.primary) : argb(s.outline));
    p.drawEllipse(c, 14, 14);
    textIn(p, firstCharacter(name), QRectF(c.x() - 14, c.y() - 14, 28, 28), fontOf(14, 700),
           active ? argb(s.onPrimary) : argb(s.surface), Qt::AlignCenter);
    // As in the classic row, this edge moves left past the icon and the seconds, and the label
    // gets the rest.
    double right = inner.right() - 18;
    glyph(p, active ? Glyph::play : Glyph::hourglass, QRectF(right, c.y() - 9, 18, 18),
          argb(s.onSurface));
    right -= 4;
    if (active && m.timerActive()) {
      const QString secs = QString::number(turnSecs(m));
      const double w = textWidth(secs, fontOf(12, 500)) + 2;
      right -= w;
      textIn(p, secs, QRectF(right, inner.top(), w, inner.height()), fontOf(12, 500),
             argb(s.onSurface));
    }
    // The active side adds the turn text to its name, as in "Robin  ROBIN'S TURN"; the other shows
    // the bare name.
    const QString label =
        active ? name + QStringLiteral("  ") + QString::fromStdString(text_) : name;
    textIn(p, label, QRectF(c.x() + 22, inner.top(), right - c.x() - 22, inner.height()),
           fontOf(14, active ? 900 : 400), argb(s.onSurface));
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    if (active) {
      p.setPen(QPen(argb(s.primary), 2.5));
      p.drawRoundedRect(box.adjusted(1.25, 1.25, -1.25, -1.25), 12, 12);
    } else {
      p.setPen(QPen(argb(s.outlineVariant.value_or(s.outline)), 1));
      p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    p.restore();
  }
}

void TurnDisplay::paintBars(QPainter& p) {
  const StageModel& m = *scope_.model();
  const auto& s = scope_.theme().scheme;
  const double rowH = 40;
  const double free = width() - 2 * 28 - 64;
  const double barW = free / 2;
  // My bar is the left one, so the arrow points left on my turn.
  const Glyph arrow = m.myTurn ? Glyph::arrowLeft : Glyph::arrowRight;
  glyph(p, arrow, QRectF(0, (rowH - 28) / 2, 28, 28), argb(s.onSurface));
  // When the liquid bars are shown they are child widgets in these same places, so the lambda
  // below paints nothing and only the arrow and the texts are drawn here.
  const bool liquidBars = bars_[0] != nullptr && bars_[0]->isVisible();
  auto bar = [&](QRectF box, bool active, bool mirrored) {
    if (liquidBars) return;
    const double v = active ? barValue() : 1;
    const QColor edge = active ? argb(s.primary) : argb(s.outlineVariant.value_or(s.outline));
    const QRectF frame(box.left(), box.center().y() - 9, box.width(), 18);
    p.setPen(QPen(edge, active ? 2.5 : 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 3, 3);
    // The fill keeps at least 2 percent of the frame. At a value of 0.6 a bar of 80 pixels is
    // filled over 48, from the left edge for mine and from the right edge for the mirrored one.
    const double w = frame.width() * std::clamp(v, 0.02, 1.0);
    const QRectF fill = mirrored ? QRectF(frame.right() - w, frame.top(), w, frame.height())
                                 : QRectF(frame.left(), frame.top(), w, frame.height());
    // The colour breathes along with the length: alpha 200 with the breath at 0, 228 at a half and
    // 255 at 1. Reduced motion holds it opaque.
    const int alpha = reduced() ? 255 : 200 + static_cast<int>(std::lround(55 * breath_));
    p.setPen(Qt::NoPen);
    p.setBrush(active ? argb(s.primary, alpha) : edge);
    p.drawRoundedRect(fill, 2, 2);
    if (active) {
      // A strip 5 pixels wide marks the end of the fill that moves, which is the left end when
      // mirrored.
      const double x = mirrored ? fill.left() : fill.right() - 5;
      p.fillRect(QRectF(x, fill.top(), 5, fill.height()), argb(s.onPrimary));
    }
  };
  bar(QRectF(28, 0, barW, rowH), m.myTurn, false);
  const QRectF centre(28 + barW, 0, 64, rowH);
  // The round and the seconds are stacked in the 64 pixel gap between the bars, and the turn text
  // goes in the strip below the 40 pixel row.
  const StageText texts(hudTexts(this));
  textIn(p, QString::fromStdString(texts.round(m.round)), QRectF(centre.left(), 2, 64, 14),
         fontOf(10, 700), argb(s.onSurface), Qt::AlignCenter);
  textIn(p, m.timerActive() ? QString::number(turnSecs(m)) : QStringLiteral("-"),
         QRectF(centre.left(), 16, 64, 22), fontOf(18, 900), argb(s.onSurface), Qt::AlignCenter);
  bar(QRectF(centre.right(), 0, barW, rowH), !m.myTurn, true);
  textIn(p, QString::fromStdString(text_), QRectF(0, rowH, width(), height() - rowH),
         fontOf(12, 800), argb(s.onSurface), Qt::AlignCenter);
}

void TurnDisplay::paintRing(QPainter& p) {
  const StageModel& m = *scope_.model();
  const auto& s = scope_.theme().scheme;
  // The digits grow from 18 to 28 pixels in the last three seconds of my own running turn. A
  // paused clock or the peer's turn keeps them small.
  const bool urgent = m.timerActive() && m.timerRunning() && m.myTurn && turnSecs(m) <= 3;
  const double fraction = m.timerActive() ? 1 - m.progress() : 1;
  p.save();
  RingPainter(fraction, m.myTurn, argb(s.primary), argb(s.outlineVariant.value_or(s.outline)))
      .paint(p, QSizeF(64, 64));
  p.restore();
  const QRectF square(0, 0, 64, 64);
  if (m.timerActive()) {
    textIn(p, QString::number(turnSecs(m)), square, fontOf(urgent ? 28 : 18, 900),
           argb(s.onSurface), Qt::AlignCenter);
  } else {
    glyph(p, m.myTurn ? Glyph::check : Glyph::hourglass, QRectF(20, 20, 24, 24), argb(s.onSurface));
  }
  // The text starts 12 pixels to the right of the 64 pixel ring.
  textIn(p, QString::fromStdString(text_), QRectF(76, 0, width() - 76, 64),
         fontOf(16, m.myTurn ? 900 : 400), argb(s.onSurface));
}

void TurnDisplay::paintCompact(QPainter& p) {
  const StageModel& m = *scope_.model();
  const auto& s = scope_.theme().scheme;
  std::optional<LiquidStyle> style;
  if (scope_.director() != nullptr) {
    if (const auto spec = scope_.director()->pack().liquid()) style = spec->style;
  }
  // A null palette means a pack without a liquid look. The rest of the method chooses between the
  // two looks by this pointer.
  const PackPalette* pal = style ? &PackPalette::of(*style) : nullptr;
  // Off the stage, my turn's pill is the primary container: its own ink.
  const QColor ink = pal != nullptr ? argb(pal->text)
                     : m.myTurn     ? argb(s.onPrimaryContainerInk())
                                    : argb(s.onSurface);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double a = remaining();
  // The plain look paints its own pill and does not show the time as a fill. On a liquid pack the
  // pill is the surface behind the display, so just the tint for the time left is added: 0.6 left
  // covers 60 percent of the width, and below a quarter the tint changes colour.
  if (pal == nullptr) {
    p.setPen(m.myTurn ? QPen(argb(s.primary), 2) : Qt::NoPen);
    p.setBrush(m.myTurn ? argb(s.primaryContainerFill())
                        : argb(s.surfaceContainerHighest.value_or(s.surface)));
    p.drawRoundedRect(box, m.myTurn ? 12 : 6, m.myTurn ? 12 : 6);
  } else if (m.timerActive()) {
    QPainterPath clip;
    clip.addRoundedRect(box, 10, 10);
    p.save();
    p.setClipPath(clip);
    const QColor fill = qcolor(a >= 0.25 ? pal->primary : pal->bad, 0.28);
    p.fillRect(QRectF(box.left(), box.top(), box.width() * std::clamp(a, 0.03, 1.0), box.height()),
               fill);
    p.restore();
  }
  const QRectF inner = box.adjusted(8, 6, -8, -6);
  glyph(p, m.myTurn ? Glyph::play : Glyph::hourglass,
        QRectF(inner.left(), inner.center().y() - 8, 16, 16), ink);
  // The seconds and the timer icon are placed from the right, and the text is cut to the room that
  // remains after the 22 pixels for the left icon.
  double right = inner.right();
  if (m.timerActive()) {
    const QString secs = QString::number(turnSecs(m));
    const double w = textWidth(secs, fontOf(13, 700)) + 2;
    right -= w;
    textIn(p, secs, QRectF(right, inner.top(), w, inner.height()), fontOf(13, 700), ink);
    right -= 3 + 14;
    glyph(p, Glyph::timer, QRectF(right, inner.center().y() - 7, 14, 14), ink);
    right -= 6;
  }
  const QFont f = pal != nullptr ? StageType::display(style, pal->text, 15).font(15)
                                 : fontOf(15, m.myTurn ? 800 : 500);
  textIn(p, QString::fromStdString(text_),
         QRectF(inner.left() + 22, inner.top(), right - inner.left() - 22, inner.height()), f, ink);
  // The frame for my turn comes last, so that neither the tint nor the text covers it.
  if (pal != nullptr && m.myTurn) {
    p.setPen(QPen(argb(pal->primary), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 12, 12);
  }
}

// --- TurnHud ---

class DimEffect final : public QGraphicsOpacityEffect {
 public:
  using QGraphicsOpacityEffect::QGraphicsOpacityEffect;
};

TurnHud::TurnHud(QWidget* trailing, QWidget* parent) : QWidget(parent), trailing_(trailing) {
  setObjectName(QStringLiteral("turn-hud"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  if (trailing_ != nullptr) {
    // The HUD takes the button over as its child at once and hides it; rebuild() shows it in the
    // modes that carry the actions.
    trailing_->setParent(this);
    trailing_->hide();
  }
  // With no stage among the ancestors yet this leaves the HUD hidden; event() tries again when it
  // gets a parent or is shown.
  attach();
}

TurnHud::~TurnHud() = default;

bool TurnHud::event(QEvent* event) {
  // The scope is found through the ancestors, so a new parent may mean a new stage.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attach();
  if (event->type() == QEvent::Resize && scope_ != nullptr) {
    const bool compact = compactHud(this);
    // A resize matters here when the compact bound is crossed; otherwise the layout deals with it
    // and the widgets stay.
    if (compact != (mode_ == Mode::compact || mode_ == Mode::trailingOnly)) rebuild();
  }
  return QWidget::event(event);
}

void TurnHud::attach() {
  StageScope* scope = StageScope::maybeOf(this);
  // Nothing is done if scope and model are the same as before. This also ends the round trip in
  // which rebuild() shows the HUD and the Show event leads back here.
  if (scope == scope_ && (scope == nullptr || scope->model() == model_)) return;
  scope_ = scope;
  // The old subscriptions are dropped before new ones are made, so a model that has been left can
  // no longer trigger a rebuild.
  scopeSub_ = {};
  builtSub_ = {};
  modelSub_ = {};
  shiftSub_ = {};
  model_ = nullptr;
  if (scope_ != nullptr) {
    scopeSub_ = scope_->listen([this] { attach(); });
    builtSub_ = scope_->listenBuilt([this] { rebuild(); });
    model_ = scope_->model();
    if (model_ != nullptr) {
      modelSub_ = model_->listen([this] { rebuild(); });
      shiftSub_ = model_->turnShift().listen([this] { rebuild(); });
    }
    // The ticker is made once, when a scope first offers both a scheduler and a clock. Until then
    // rebuild() sets the opacity without a fade.
    if (!dimTicker_ && scope_->values().scheduler != nullptr && scope_->values().time != nullptr) {
      dimTicker_ = std::make_unique<ui::FrameTicker>(this, *scope_->values().scheduler,
                                                     *scope_->values().time,
                                                     [this](double ms) { dimTick(ms); });
    }
  }
  rebuild();
}

// Works out the whole HUD from the current state of model, director and window, whatever the
// reason for the call. The mode comes first, then the widgets, then their contents, since the
// later steps use the pointers set by the earlier ones.
void TurnHud::rebuild() {
  Mode mode = Mode::hidden;
  const StageModel* m = model_;
  const StyleDirector* d = scope_ != nullptr ? scope_->director() : nullptr;
  const bool usable = m != nullptr && d != nullptr && scope_->values().scheduler != nullptr &&
                      scope_->values().time != nullptr;
  const bool compact = compactHud(this);
  if (usable) {
    const bool off = m->phase == StagePhase::finished || m->openTurn;
    if (off) {
      // A finished game or an open turn has no one to name. A compact HUD still keeps its actions,
      // because there the button has its place in the HUD's own row.
      mode = compact && trailing_ != nullptr ? Mode::trailingOnly : Mode::hidden;
    } else if (compact) {
      mode = Mode::compact;
    } else {
      switch (d->turnVariant()) {
        case TurnVariant::classic:
          mode = Mode::classic;
          break;
        case TurnVariant::banner:
          mode = Mode::banner;
          break;
        case TurnVariant::panels:
          mode = Mode::panels;
          break;
        case TurnVariant::bars:
          mode = Mode::bars;
          break;
        case TurnVariant::ring:
          mode = Mode::ring;
          break;
        case TurnVariant::duel:
          // The duel needs a pack with a liquid look; on others the panels stand in for it.
          mode = d->pack().liquid() ? Mode::duel : Mode::panels;
          break;
      }
    }
    text_ = m->myTurn ? StageText::yourTurn() : StageText(hudTexts(this)).theirTurn(m->peerName);
  } else {
    text_.clear();
  }
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Both flags depend on `usable`: without a model and a director the mode stays hidden. So m and
  // d may be dereferenced wherever this is true.
  const bool showsDisplay = mode != Mode::hidden && mode != Mode::trailingOnly;
  if (mode != mode_ || (showsDisplay && display_ == nullptr)) {
    // The trailing row outlives the bar it sat in.
    if (trailing_ != nullptr && trailing_->parentWidget() != this) {
      trailing_->hide();
      trailing_->setParent(this);
    }
    if (plate_ != nullptr) {
      // deleteLater() acts when the event loop gets to it. Until then the old plate would still
      // take up room and be seen, so it is removed from the layout and hidden first.
      column->removeWidget(plate_);
      plate_->hide();
      plate_->deleteLater();
    }
    // The pointers are cleared now, although the widgets live a little longer, so that nothing
    // below updates a widget about to go.
    plate_ = nullptr;
    display_ = nullptr;
    duel_ = nullptr;
    if (livesRow_ != nullptr) {
      column->removeWidget(livesRow_);
      livesRow_->deleteLater();
    }
    livesRow_ = nullptr;
    lives0_ = lives1_ = nullptr;
    mode_ = mode;
    if (showsDisplay && mode_ == Mode::duel) {
      // The duel on a liquid pack: its plates are liquid surfaces of their own.
      duel_ = new LiquidDuelHud(*model_, *d, *scope_->values().scheduler, text_, duelCaption());
      if (scope_->values().softwarePath) duel_->setRefreshPeriod(LiquidDuelHud::kSoftwareRefresh);
      plate_ = duel_;
      column->addWidget(plate_);
      plate_->show();
    } else if (showsDisplay) {
      display_ = new TurnDisplay(mode_, *scope_);
      plate_ = display_;
      // Compact, banner and panels sit on a liquid surface, which takes the display as its
      // content. Classic and ring are drawn straight on the stage, and the bars bring liquid
      // widgets of their own.
      if (liquidActive(this) && mode_ != Mode::classic && mode_ != Mode::bars &&
          mode_ != Mode::ring) {
        LiquidSurfaceOptions o;
        o.role = mode_ == Mode::compact  ? LiquidRole::chip
                 : mode_ == Mode::banner ? LiquidRole::banner
                                         : LiquidRole::panel;
        o.padding = QMargins(0, 0, 0, 0);
        if (mode_ == Mode::compact) o.color = PackPalette::of(d->pack().liquid()->style).surface;
        plate_ = new LiquidSurface(display_, o);
      }
      QWidget* row = plate_;
      if (mode_ == Mode::compact && trailing_ != nullptr) {
        // The bar stretches and the button keeps its own width. plate_ then points to the row, so
        // the next teardown removes the row with the bar in it.
        row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(plate_, 1);
        h->addWidget(trailing_);
        plate_ = row;
      }
      column->addWidget(plate_);
      plate_->show();
    }
    if (trailing_ != nullptr) {
      if (mode_ == Mode::trailingOnly) {
        column->addWidget(trailing_);
        trailing_->show();
      } else if (mode_ != Mode::compact) {
        trailing_->hide();
      } else {
        trailing_->show();
      }
    }
  }
  if (duel_ != nullptr) duel_->setTexts(text_, duelCaption());
  if (display_ != nullptr) {
    display_->sync(text_);
    // The cast gives null when the display has no surface around it. Otherwise the surface is
    // marked as selected on my turn, and the options are set again only if that changed them.
    if (auto* surface = dynamic_cast<LiquidSurface*>(display_->parentWidget())) {
      LiquidSurfaceOptions o = surface->options();
      o.selected = m->myTurn;
      if (!(o == surface->options())) surface->setOptions(o);
    }
  }
  // Lives under the variant, in two halves.
  const bool lives = showsDisplay && mode_ != Mode::compact && m->lives && m->maxLives;
  if (lives && livesRow_ == nullptr) {
    livesRow_ = new QWidget;
    auto* h = new QHBoxLayout(livesRow_);
    h->setContentsMargins(0, 0, 0, 0);
    lives0_ =
        new LivesHearts(*m->lives, *m->maxLives, d->reducedMotion(), Qt::AlignLeft, livesRow_);
    lives1_ =
        new LivesHearts(*m->lives, *m->maxLives, d->reducedMotion(), Qt::AlignRight, livesRow_);
    h->addWidget(lives0_, 1);
    h->addWidget(lives1_, 1);
    column->addWidget(livesRow_);
    livesRow_->show();
  } else if (!lives && livesRow_ != nullptr) {
    column->removeWidget(livesRow_);
    livesRow_->deleteLater();
    livesRow_ = nullptr;
    lives0_ = lives1_ = nullptr;
  } else if (lives) {
    lives0_->set(*m->lives, *m->maxLives, d->reducedMotion());
    lives1_->set(*m->lives, *m->maxLives, d->reducedMotion());
  }
  // Dimmed while a turn transition plays.
  const double target =
      usable && model_->turnShift().value() && !d->reducedMotion() ? kDimmed : 1.0;
  // A new fade starts from the opacity reached so far, so a transition that ends halfway through
  // the dimming turns back from there without a jump.
  if (target != target_) {
    target_ = target;
    dimFrom_ = opacity_;
    if (dimTicker_) {
      dimTicker_->start();
    } else {
      // With no ticker to run the fade, passing its full length at once lands on the target.
      dimTick(kDimMs);
    }
  }
  // A live region named with the turn text.
  const QString name = QString::fromStdString(text_);
  // Rebuilds are far more frequent than new texts, so the change is announced when the name
  // differs, and just while the HUD can be seen.
  if (accessibleName() != name) {
    setAccessibleName(name);
    if (isVisible()) {
      QAccessibleEvent e(this, QAccessible::NameChanged);
      QAccessible::updateAccessibility(&e);
    }
  }
  setVisible(mode_ != Mode::hidden);
  updateGeometry();
}

std::string TurnHud::duelCaption() const {
  return model_ != nullptr ? StageText(hudTexts(this)).round(model_->round) : std::string();
}

void TurnHud::dimTick(double ms) {
  // The fade is linear in the time since its start: at half of kDimMs the opacity lies midway
  // between where it began and the target. The clamp makes a late frame end exactly on the target.
  const double f = std::clamp(ms / kDimMs, 0.0, 1.0);
  opacity_ = dimFrom_ + (target_ - dimFrom_) * f;
  if (f >= 1 && dimTicker_) dimTicker_->stop();
  // At full opacity the effect is removed rather than set to 1, since a graphics effect makes Qt
  // draw the widget through an extra buffer. It is made again when the next dimming begins.
  if (opacity_ >= 1) {
    dim_.clear();
  } else if (DimEffect* dim = dim_.ensure([this] { return new DimEffect(this); })) {
    dim->setOpacity(opacity_);
  }
}

}  // namespace qv::stage
