/*
 * Fills a cook screen's environment with one shared real clock, Qt scheduler, cue player and
 * system sounds; manualFrames and seed keep their defaults, so the frames are not manual and no
 * seed is fixed.
 */
#include "games_engine_cook/ui/cook_screen_env.h"

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "games_engine_cook/audio/cook_audio_player.h"
#include "games_ui/sounds/canberra_system_sounds.h"

namespace qv::games::cook {

CookScreenEnv CookScreenEnv::product() {
  // Process-wide like the player they serve; never destroyed.
  static auto* clock = new base::RealClock();
  static auto* scheduler = new base::QtScheduler();
  static auto* system = new CanberraSystemSounds();
  CookScreenEnv env;
  env.clock = clock;
  env.scheduler = scheduler;
  env.audio = &CookAudioPlayer::instance();
  env.system = system;
  return env;
}

}  // namespace qv::games::cook
