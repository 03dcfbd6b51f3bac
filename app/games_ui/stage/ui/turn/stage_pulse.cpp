/*
 * A 200 ms poll checks whether the pulse is due and starts or stops a frame ticker to match. While
 * the ticker runs, each frame turns its elapsed time into a value going from 0 to 1 and back, and
 * the eased form of that value sets how far a graphics effect enlarges the widget and how strong
 * its frame looks. The effect exists only while the eased value is not zero, so otherwise the
 * board paints directly.
 */
#include "games_ui/stage/ui/turn/stage_pulse.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/paint/qt_colour.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

// Draws the board scaled about its centre with the frame over it; there
// only while the pulse shows.
class PulseEffect final : public QGraphicsEffect {
 public:
  explicit PulseEffect(StagePulse& owner) : owner_(owner) {}

  // The drawing grows by up to 2 %, so the bounds grow with it: at an eased value of 1, a 400-wide
  // rect becomes 408, 4 more on each side. Without this the enlarged edge would be clipped.
  QRectF boundingRectFor(const QRectF& rect) const override {
    const double k = 1 + 0.02 * owner_.eased();
    const QPointF c = rect.center();
    return QRectF(c.x() - rect.width() * k / 2, c.y() - rect.height() * k / 2, rect.width() * k,
                  rect.height() * k)
        .united(rect);
  }

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (source.isNull()) return;
    const double v = owner_.eased();
    const QRectF box(offset, QSizeF(source.deviceIndependentSize()));
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QPointF c = box.center();
    painter->translate(c);
    painter->scale(1 + 0.02 * v, 1 + 0.02 * v);
    painter->translate(-c);
    painter->drawPixmap(offset, source);
    const StageScope* scope = StageScope::maybeOf(&owner_);
    const Argb error = scope != nullptr ? scope->theme().scheme.error : 0xFFFF5449;
    // The frame's alpha runs from 60 to 96 out of 255 as the eased value goes from 0 to 1.
    painter->setPen(QPen(qcolor(withAlpha(error, std::lround(60 + 36 * v) / 255.0)), 3));
    painter->setBrush(Qt::NoBrush);
    // Insetting by half the 3-wide pen keeps the whole stroke inside the box.
    painter->drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    painter->restore();
  }

 private:
  StagePulse& owner_;
};

StagePulse::StagePulse(QWidget* board, base::Scheduler& scheduler, const base::Clock& clock,
                       QWidget* parent)
    : QWidget(parent), board_(board) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (board_ != nullptr) layout->addWidget(board_);
  ticker_ =
      std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double ms) { tick(ms); });
  // Started last, because poll() uses the ticker.
  timer_ = scheduler.every(kPoll, [this] { poll(); });
}

StagePulse::~StagePulse() {
  timer_.cancel();
  ticker_->stop();
}

double StagePulse::eased() const noexcept {
  return ease(Easing::easeInOut, c_);
}

bool StagePulse::running() const noexcept {
  return ticker_->running();
}

bool StagePulse::wanted() const {
  const StageScope* scope = StageScope::maybeOf(this);
  if (scope == nullptr || scope->director() == nullptr || scope->model() == nullptr) return false;
  const StyleDirector& d = *scope->director();
  const StageModel& m = *scope->model();
  return d.extras().contains(TurnExtra::pulse) && !d.reducedMotion() && m.myTurn &&
         m.timerActive() && m.timerRunning() && m.remainingMs() <= 3000;
}

void StagePulse::poll() {
  const bool on = wanted();
  if (on && !ticker_->running()) {
    ticker_->start();
  } else if (!on && ticker_->running()) {
    ticker_->stop();
    // No further tick will come, so the value is zeroed here; otherwise the effect would stay
    // frozen at its last size.
    c_ = 0;
    syncEffect();
  }
}

void StagePulse::tick(double ms) {
  // Forward and back, 1200 ms each way, over and over.
  const double phase = std::fmod(ms / kPeriodMs, 2.0);
  // For example, 1800 ms gives a phase of 1.5 and a value of 0.5 on the way back.
  c_ = phase <= 1 ? phase : 2 - phase;
  syncEffect();
}

void StagePulse::syncEffect() {
  const bool wanted = eased() != 0;
  if (!wanted) {
    effect_.clear();
  } else if (PulseEffect* effect = effect_.get()) {
    effect->update();
  } else {
    effect_.ensure([this] { return new PulseEffect(*this); });
  }
  update();
}

}  // namespace qv::stage
