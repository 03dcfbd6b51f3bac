// Plays one solo cook run offscreen through the play page, with partner
// bots on both chefs, and prints the run's result map:
//   cook_solo --level ID --seed N --bot relaxed|chef --seconds S [--difficulty NAME]
// Frames come at 60 Hz on virtual time, so a run of minutes takes moments.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/ui/frame_ticker.h"
#include "base/virtual_scheduler.h"
#include "games_core/game_bests.h"
#include "games_engine_cook/audio/cook_audio_player.h"
#include "games_engine_cook/ui/cook_play_page.h"
#include "games_ui/sounds/game_sounds.h"
#include "sound_engine/null_sound_engine.h"

namespace {

using namespace qv;
using namespace qv::games::cook;

int usage() {
  std::fprintf(stderr,
               "usage: cook_solo --level ID --seed N --bot relaxed|chef --seconds S "
               "[--difficulty relaxed|normal|chef]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string level = "bistro-01", bot = "chef", difficulty = "normal";
  long long seed = 1;
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--level") {
      level = value;
    } else if (arg == "--bot") {
      bot = value;
    } else if (arg == "--difficulty") {
      difficulty = value;
    } else if (arg == "--seed") {
      seed = std::strtoll(value, &end, 10);
      if (*end != '\0' || seed < 0) return usage();
    } else if (arg == "--seconds") {
      seconds = std::strtod(value, &end);
      if (*end != '\0' || !(seconds > 0)) return usage();
    } else {
      return usage();
    }
  }
  if (bot != "relaxed" && bot != "chef") return usage();
  const CookBotSkill skill = bot == "chef" ? CookBotSkill::chef : CookBotSkill::relaxed;

  QApplication app(argc, argv);
  base::VirtualScheduler scheduler;
  sound::NullSoundEngine engine(scheduler.clock());
  games::SilentSystemSounds system;
  CookAudioPlayer player(engine, system, scheduler);
  CookScreenEnv env{&scheduler.clock(), &scheduler, &player, &system, true, seed};

  CookPlayPage page({level, CookDifficulty::fromId(difficulty), CookMode::campaign, skill, {}},
                    env);
  page.resize(1280, 720);
  page.show();
  CookBot partner(0, seed, skill);
  page.setInputSource([&](const CookSim& sim) { return partner.step(sim); });
  page.restart();
  const int frames = static_cast<int>(seconds * 60);
  for (int i = 1; i <= frames && !page.sim().finished; ++i) {
    // The clock the page's controls read moves with the frames.
    scheduler.clock().advance(base::Micros(i * 1'000'000LL / 60 - (i - 1) * 1'000'000LL / 60));
    scheduler.advance(base::Millis(0));
    page.ticker().tickAt(i * 1000.0 / 60);
  }
  std::printf("%s\n", page.sim().resultJson().dump().c_str());
  return 0;
}
