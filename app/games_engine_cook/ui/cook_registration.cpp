/*
 * Puts cook into the shared tables of the games feature and hands out its match view and its solo
 * entry. The first read of cookViewBuilders installs the lobby, the hello extras, the diagnostics,
 * the cue player and the autopilot, and keeps the finished table. The solo entry installs the
 * first three again whenever its page is built. The autopilot ties a bot to a runner's kitchen and
 * returns its inputs as bytes.
 */
#include "games_engine_cook/ui/cook_registration.h"

#include <algorithm>
#include <memory>

#include "feature_api/hubs.h"
#include "games_engine_cook/audio/game_cue_player.h"
#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/ui/cook_coop_view.h"
#include "games_engine_cook/ui/cook_lobby.h"
#include "games_engine_cook/ui/cook_solo_page.h"
#include "games_ui/session/game_signaling.h"

namespace qv::games::cook {

namespace {

std::vector<std::uint8_t> driverBytes(const CookInput& input) {
  const auto encoded = input.encode();
  return {encoded.begin(), encoded.end()};
}

}  // namespace

RealtimeSessionRunner::InputFn cookAutopilot(RealtimeSessionRunner& runner,
                                             const std::string& playerId) {
  // std::function needs a copyable callable and a unique_ptr is not one, so the bot sits in a
  // shared holder; copies of the function drive the same bot.
  struct Driver {
    std::unique_ptr<CookBot> bot;
  };
  auto driver = std::make_shared<Driver>();
  // Kept as a bare pointer, so the runner must outlive the returned function.
  RealtimeSessionRunner* source = &runner;
  return [driver, source, playerId]() -> std::vector<std::uint8_t> {
    CookSim* sim = cookSimOf(source);
    // Without a kitchen the input is empty and no bot is made; the next call looks again.
    if (sim == nullptr) return {};
    if (!driver->bot) {
      const auto& players = sim->players();
      const auto it = std::find(players.begin(), players.end(), playerId);
      // Seats are 0 and 1: position 2 is clamped to 1, and a player not in the list gets 0.
      const int index =
          it == players.end() ? 0 : std::clamp(static_cast<int>(it - players.begin()), 0, 1);
      driver->bot = std::make_unique<CookBot>(index, sim->seed());
      driver->bot->reset();
    }
    return driverBytes(driver->bot->step(*sim));
  };
}

void hookCookDiag() {
  // Problems reach the call diagnostic log only while the call layer has
  // given the hub its sink; before that they are dropped.
  CookContent::diag([](std::string_view tag, const std::string& text) {
    const auto& sink = feature::LinkStatsHub::instance().diag();
    if (sink) sink(std::string(tag), text);
  });
  GameExtensions::lobbies()["cook"] = [](QWidget* parent, const GameDefinition&,
                                         std::function<void(const Json&)> start) -> QWidget* {
    return new CookLobby(std::move(start), parent);
  };
  // Read when each hello is sent: the look chosen at that moment.
  GameExtensions::helloExtras()["cook"] = [] { return Json{{"skin", CookProgress::chosenSkin()}}; };
}

const GameViewBuilders& cookViewBuilders() {
  static const GameViewBuilders builders = [] {
    hookCookDiag();
    GameCuePlayer::instance().attach();
    autopilotRealtimeDrivers()["cook"] = &cookAutopilot;
    GameViewBuilders table;
    table["cook"] = [](QWidget* parent, const GameViewContext& context) -> QWidget* {
      CookScreenEnv env = CookScreenEnv::product();
      // The match's own time: the view keeps the controller's clock.
      env.clock = nullptr;
      env.scheduler = nullptr;
      return new CookCoopView(context, env, parent);
    };
    return table;
  }();
  return builders;
}

const SoloGame& cookSoloGame() {
  static const SoloGame game{
      "cook", "Cook", "Play alone with two chefs.", [](QWidget* parent) {
        // Done here too, so the solo page does not depend on cookViewBuilders having been read.
        hookCookDiag();
        return static_cast<QWidget*>(new CookSoloPage(CookScreenEnv::product(), parent));
      }};
  return game;
}

}  // namespace qv::games::cook
