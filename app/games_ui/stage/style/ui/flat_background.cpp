/*
 * Paints a vertical gradient whose bottom colour follows the stage mood. A context change sets a
 * new target colour, the ticker blends towards it, and each tick repaints until the fade ends and
 * the ticker stops.
 */
#include "games_ui/stage/style/ui/flat_background.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/style/ui/web_game_theme.h"

namespace qv::stage {

namespace {

// Blends each channel, alpha included, and rounds to nearest: 10 to 20 at 0.25 gives 13.
QColor mix(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()),
                lerp(a.alpha(), b.alpha()));
}

QWidget* buildFlat(QWidget* parent, const StageBuildCtx& ctx) {
  return new FlatBackground(webGameTheme(), ctx, parent);
}

}  // namespace

QColor FlatBackground::tintOf(const GameColorScheme& s, StageMood mood) {
  switch (mood) {
    case StageMood::calm:
      return QColor::fromRgba(s.surfaceContainerHighest.value_or(s.surface));
    case StageMood::tense:
      return QColor::fromRgba(s.tertiaryContainer.value_or(s.surface));
    case StageMood::victory:
      return QColor::fromRgba(s.primaryContainer.value_or(s.primary));
    case StageMood::defeat:
      break;
  }
  // Defeat leaves the switch to arrive here, so every path returns a colour.
  return QColor::fromRgba(s.errorContainer.value_or(s.error));
}

QColor FlatBackground::bottomOf(const GameColorScheme& scheme, const QColor& tint) {
  const QColor surface = QColor::fromRgba(scheme.surface);
  // The tint's own alpha is dropped; kTintAlpha alone sets its strength, and the result is made
  // opaque.
  QColor out = mix(surface, QColor(tint.red(), tint.green(), tint.blue()), kTintAlpha / 255.0);
  out.setAlpha(255);
  return out;
}

FlatBackground::FlatBackground(const GameTheme& theme, const StageBuildCtx& ctx, QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      ticker_(std::make_unique<ui::FrameTicker>(this, [this](double ms) { tick(ms); })) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // All three colours start equal, so the first paint shows the mood without a fade.
  current_ = to_ = from_ = bottomOf(theme_.scheme, tintOf(theme_.scheme, ctx.state.mood));
}

FlatBackground::~FlatBackground() = default;

void FlatBackground::setContext(const StageBuildCtx& ctx) {
  const QColor next = bottomOf(theme_.scheme, tintOf(theme_.scheme, ctx.state.mood));
  // Compares with the target, not the visible colour, so repeating a mood during a fade does not
  // restart it.
  if (next == to_) return;
  to_ = next;
  if (ctx.reducedMotion) {
    ticker_->stop();
    current_ = from_ = to_;
    update();
    return;
  }
  // Starts from the colour on screen, so a change in mid-fade does not jump.
  from_ = current_;
  ticker_->stop();
  ticker_->start();
}

void FlatBackground::tick(double elapsedMs) {
  const double t = std::clamp(elapsedMs / kFadeMs, 0.0, 1.0);
  current_ = mix(from_, to_, t);
  if (t >= 1) {
    ticker_->stop();
    // Reached once elapsedMs is at least kFadeMs; the clamp makes the last blend land exactly on
    // the target.
    from_ = to_;
  }
  update();
}

void FlatBackground::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, QColor::fromRgba(theme_.scheme.surface));
  gradient.setColorAt(1, current_);
  painter.fillRect(rect(), gradient);
}

// Call before a flat pack needs its background, since this registers the builder.
void installFlatBackground() {
  FlatStylePack::setBackgroundBuilder(&buildFlat);
}

}  // namespace qv::stage
