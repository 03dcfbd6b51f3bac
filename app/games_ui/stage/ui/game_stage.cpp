/*
 * Keeps a style director and a stage model for the board and shows it in a stage view that fills
 * the widget. A change in the session or the motion setting runs the same rebuild, which feeds the
 * director before the view reads it.
 */
#include "games_ui/stage/ui/game_stage.h"

#include <QResizeEvent>

#include "games_ui/stage/model/controller_stage_model.h"
#include "games_ui/stage/model/stage_source.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/ui/stage_view.h"
#include "safety/ui/reduced_motion.h"

namespace qv::stage {

GameStage::GameStage(StageSource& source, QWidget* board, safety_ui::MotionPreference& motion,
                     StageEnv env, QWidget* parent)
    : QWidget(parent), source_(source), motion_(motion), env_(std::move(env)) {
  // Director and model first: the view is built over them.
  (void)director();
  (void)model();
  // With no view yet, this pass only feeds the director, so the view starts from current inputs.
  rebuild();
  view_ = new StageView(*director_, *model_, board, env_, this);
  view_->setGeometry(rect());
  sourceSub_ = source_.listenStage([this] { rebuild(); });
  motionSub_ = motion_.changes().subscribe([this] { rebuild(); });
}

// Subscriptions go first, so no callback rebuilds a stage being torn down. The view is deleted by
// hand because QWidget would delete its children only after the director and model members it
// refers to were gone.
GameStage::~GameStage() {
  sourceSub_ = {};
  motionSub_ = {};
  delete view_;
  view_ = nullptr;
  if (model_) model_->dispose();
  if (director_) director_->dispose();
}

ControllerStageModel& GameStage::model() {
  if (!model_) {
    model_ = std::make_unique<ControllerStageModel>(source_, env_.clock, env_.scheduler);
  }
  return *model_;
}

StyleDirector& GameStage::director() {
  if (!director_) {
    StyleSettings& settings = env_.settings != nullptr ? *env_.settings : StyleSettings::shared();
    director_ = std::make_unique<StyleDirector>(source_.stageGameId(), source_.stagePackId(),
                                                source_.stageStyleSeed(), settings.full);
    director_->pinned = source_.stagePackFixed();
  }
  return *director_;
}

void GameStage::rebuild() {
  StyleDirector& d = director();
  StyleSettings& settings = env_.settings != nullptr ? *env_.settings : StyleSettings::shared();
  d.setGameId(source_.stageGameId());
  d.pinned = source_.stagePackFixed();
  // Set on every rebuild, so a false written through director() lasts only until the next one.
  d.followSettings = true;
  d.syncSettings(settings);
  d.update(settings.full, source_.stagePackId(), motion_.reduced(), source_.stageStyleSeed());
  if (view_ != nullptr) view_->rebuild();
}

void GameStage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (view_ != nullptr) view_->setGeometry(rect());
}

}  // namespace qv::stage
