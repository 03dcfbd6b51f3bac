// The games screens' tests: a call of two controllers over the linked
// fabric on virtual time with a small catalogue (a simple turn game, one
// with versions, one more and a realtime game), and a window that provides
// the games texts.
#pragma once

#include <QAccessible>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_programs.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/session/testing/test_game.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/texts/games_ui_localizations.h"
#include "games_ui/ui/shell/game_screen_env.h"
#include "safety/ui/reduced_motion.h"

namespace qv::games::testing {

// "tapper" (competitive, simple), "versions" (bonding, "Short" and "Long"),
// "duo" (competitive, two versions), "cook" (cooperative, realtime, two
// versions).
std::vector<GameDefinition> pickerCatalogue();

// A stage on virtual time: its own flash limiter, settings and an effect
// cache without a device; motion as the test sets it.
struct StageKit {
  explicit StageKit(base::VirtualScheduler& scheduler);
  ~StageKit();
  GameScreenEnv env();
  base::VirtualScheduler& scheduler;
  safety_ui::FixedMotionPreference motion;
  fx::FlashGovernor flashes;
  fx::FxStopwatch watch;
  stage::StyleSettings settings;
  std::unique_ptr<fx::FxPrograms> programs;
};

struct Window {
  explicit Window(QSize size = {420, 640});
  GamesUiLocalizationsEn texts;
  std::unique_ptr<QWidget> root;
};

QString accessibleName(QWidget* widget);
QAccessible::Role accessibleRole(QWidget* widget);
// Grabs the widget into build/screens/games/<name>.png.
bool saveScreen(QWidget* widget, const QString& name);

}  // namespace qv::games::testing
