// A stage model kept in step with a game session controller; the round
// intro is shown for 8 s whenever a new session id appears.
#pragma once

#include <optional>
#include <string>

#include "base/scheduler.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/model/stage_source.h"

namespace qv::stage {

class ControllerStageModel final : public StageModel {
 public:
  static constexpr base::Millis kIntro{8000};

  ControllerStageModel(StageSource& source, const base::Clock& clock, base::Scheduler& scheduler);
  ~ControllerStageModel() override;

  // Runs at construction and on every change of the controller.
  void sync();
  void dispose() override;

 private:
  StageSource& source_;
  base::Scheduler& scheduler_;
  std::optional<std::optional<std::string>> lastSessionId_;
  base::TimerHandle introTimer_;
  base::Subscription sub_;
};

}  // namespace qv::stage
