// A pack background that takes the stage's new build context in place, so
// its running animations and kept pictures survive the stage's rebuilds
// (a mood change, a quality step) instead of starting over.
#pragma once

#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

class StageBackground {
 public:
  virtual ~StageBackground() = default;
  virtual void setContext(const StageBuildCtx& ctx) = 0;
};

}  // namespace qv::stage
