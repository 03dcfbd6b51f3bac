/*
 * Turns a firing of the cue into a short run of frames. on() notes the cue's serial, asks the
 * stage whether motion is allowed, swaps the child for a picture of it and starts the ticker. Each
 * tick moves v_ from 0 towards 1, and paintEvent() draws the picture under the pose for that
 * value. At 1, finish() stops the ticker, drops the picture and shows the child again.
 */
#include "games_ui/stage/choreo/ui/choreo_react.h"

#include <QMatrix4x4>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/ui/frame_ticker.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/model/placement_tune.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::stage {

ChoreoReact::ChoreoReact(ChoreoCue& cue, QWidget* child, QWidget* parent)
    : QWidget(parent), cue_(cue), child_(child), lastSerial_(cue.serial()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child != nullptr) {
    QSizePolicy policy = child->sizePolicy();
    // The hidden child keeps its place in the layout, so its geometry still gives the box the
    // picture is drawn in.
    policy.setRetainSizeWhenHidden(true);
    child->setSizePolicy(policy);
    layout->addWidget(child);
  }
  sub_ = cue_.listen([this] { on(); });
}

ChoreoReact::~ChoreoReact() {
  sub_ = {};
  if (ticker_) ticker_->stop();
}

std::optional<LiquidStyle> ChoreoReact::style() const {
  StageScope* scope = StageScope::maybeOf(this);
  if (scope == nullptr || scope->director() == nullptr) return std::nullopt;
  const auto spec = scope->director()->pack().liquid();
  if (!spec) return std::nullopt;
  return spec->style;
}

void ChoreoReact::on() {
  // The serial is stored before the stage is checked, so a firing that cannot play counts as seen
  // and does not start later.
  if (cue_.serial() == lastSerial_) return;
  lastSerial_ = cue_.serial();
  const auto choreo = StageChoreo::of(this);
  if (!choreo || choreo->reduced()) return;
  StageScope* scope = StageScope::maybeOf(this);
  if (scope->values().scheduler == nullptr || scope->values().time == nullptr) return;
  move_ = cue_.move();
  gain_ = cue_.gain() * std::clamp(PlacementTune::k(), 0.45, 1.45);
  durationMs_ = reactMsOf(move_, choreo->style());
  v_ = 0;
  if (!ticker_) {
    ticker_ = std::make_unique<ui::FrameTicker>(
        this, *scope->values().scheduler, *scope->values().time, [this](double ms) { onTick(ms); });
  }
  // A new firing cuts the old move short and starts from the live child.
  if (child_ && child_->width() > 0 && child_->height() > 0) {
    // During a move the child is already hidden, so a second firing keeps the picture it has.
    if (!playing_) picture_ = child_->grab().toImage();
    child_->hide();
  }
  playing_ = true;
  ticker_->stop();
  ticker_->start();
  update();
}

void ChoreoReact::onTick(double elapsedMs) {
  if (!playing_) return;
  // A move without a duration goes straight to its end instead of dividing by zero.
  v_ = durationMs_ > 0 ? std::clamp(elapsedMs / durationMs_, 0.0, 1.0) : 1.0;
  if (v_ >= 1) {
    finish();
    return;
  }
  update();
}

void ChoreoReact::finish() {
  playing_ = false;
  v_ = 1;
  if (ticker_) ticker_->stop();
  picture_ = {};
  if (child_) child_->show();
  update();
}

PiecePose ChoreoReact::pose() const {
  if (!playing_) return {};
  const auto s = style();
  if (!s) return {};
  return reactPose(*s, move_, v_, gain_);
}

void ChoreoReact::paintEvent(QPaintEvent*) {
  if (!playing_ || picture_.isNull()) return;
  const PiecePose p = pose();
  QPainter canvas(this);
  canvas.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(child_ ? QRectF(child_->geometry()) : QRectF(rect()));
  // With the origin at the centre of the box, the turn, swing and scale all work about the middle
  // of the element.
  canvas.translate(box.center() + QPointF(p.dx, p.dy));
  canvas.rotate(p.rotation * 180 / std::numbers::pi);
  if (p.rotY != 0) {
    // A swing about the vertical axis, seen through the pose's perspective;
    // z is dropped after the projection.
    QMatrix4x4 swing;
    // This entry makes w depend on z. The rotation is multiplied in after it, so a point is turned
    // first and then seen in perspective.
    swing(3, 2) = static_cast<float>(p.perspective);
    swing.rotate(static_cast<float>(p.rotY * 180 / std::numbers::pi), 0, 1, 0);
    canvas.setTransform(swing.toTransform(0), true);
  }
  canvas.scale(p.sx, p.sy);
  canvas.drawImage(QRectF(-box.width() / 2, -box.height() / 2, box.width(), box.height()),
                   picture_);
}

}  // namespace qv::stage
