// The stage a running game's board is placed in: it keeps the game's style
// director and stage model, follows the session and the desktop's
// reduce-motion setting, and shows the board inside a stage view.
#pragma once

#include <QWidget>

#include <memory>

#include "base/subscription.h"
#include "games_ui/stage/ui/stage_env.h"

namespace qv::safety_ui {
class MotionPreference;
}

namespace qv::stage {

class ControllerStageModel;
class StageSource;
class StageView;
class StyleDirector;

class GameStage final : public QWidget {
 public:
  // Takes the board. `motion` is the desktop's animation setting.
  GameStage(StageSource& source, QWidget* board, safety_ui::MotionPreference& motion, StageEnv env,
            QWidget* parent = nullptr);
  ~GameStage() override;

  ControllerStageModel& model();
  StyleDirector& director();
  StageView& view() noexcept { return *view_; }
  // The build steps: director inputs from the session, the settings and
  // the platform, then the stage view.
  void rebuild();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  StageSource& source_;
  safety_ui::MotionPreference& motion_;
  StageEnv env_;
  std::unique_ptr<ControllerStageModel> model_;
  std::unique_ptr<StyleDirector> director_;
  StageView* view_ = nullptr;
  base::Subscription sourceSub_, motionSub_;
};

}  // namespace qv::stage
