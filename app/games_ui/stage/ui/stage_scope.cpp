/*
 * Hands the stage's objects to the widgets below it: publish stores the new set before it tells
 * the listeners, and a new theme, scheduler or clock is stored without telling them.
 */
#include "games_ui/stage/ui/stage_scope.h"

#include "base/ui/scope.h"

namespace qv::stage {

StageScope* StageScope::maybeOf(const QWidget* context) {
  return ui::findScope<StageScope>(context);
}

void StageScope::attach(QWidget* stage) {
  ui::setScope<StageScope>(stage, this);
}

void StageScope::publish(Values values) {
  const bool news = values.director != values_.director || values.model != values_.model ||
                    values.particles != values_.particles ||
                    values.placement != values_.placement || values.hero != values_.hero;
  values_ = std::move(values);
  if (news) changed_.emit();
}

}  // namespace qv::stage
