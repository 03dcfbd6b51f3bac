/*
 * Describes the cook game to the rest of the program and turns a session's setup JSON into a
 * running kitchen. cookDefinition hands out one shared definition holding two factories: one makes
 * the lifecycle session, the other calls makeKitchen. makeKitchen reads the setup members, each of
 * them optional, and builds a CookRealtimeSim, which joins the rules in CookSim to the interface
 * that the realtime runner drives.
 */
#include <algorithm>

#include "games_core/json_read.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/sim/cook_sim.h"
#include "games_ui/realtime/realtime_sim.h"

namespace qv::games::cook {

namespace {

// A string comes back without quotes, any other value as compact JSON text, so the number 3 gives
// "3". The replace handler swaps invalid UTF-8 for a substitute character where dump would
// otherwise throw.
std::string setupText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The kitchen as the realtime runner plays it. The views reach the kitchen
// itself by casting the runner's simulation to CookSim.
class CookRealtimeSim final : public CookSim, public rt::RealtimeSim {
 public:
  using CookSim::CookSim;

  // The CookSim:: prefix matters in these forwarders: an unqualified call would pick this override
  // again and never return.
  void applyInput(std::string_view player, std::span<const std::uint8_t> bytes) override {
    CookSim::applyInput(player, bytes);
  }
  void tick() override { CookSim::tick(); }
  void predictStep(std::string_view player, std::span<const std::uint8_t> bytes) override {
    CookSim::predictStep(player, bytes);
  }
  void reconcile(std::string_view player,
                 std::span<const std::vector<std::uint8_t>> pending) override {
    CookSim::reconcile(player, pending);
  }
  std::span<const std::uint8_t> snapshot() override { return CookSim::snapshot(); }
  bool restore(std::span<const std::uint8_t> bytes) override { return CookSim::restore(bytes); }
  nlohmann::ordered_json resultJson() const override { return CookSim::resultJson(); }
  std::string contentHash() const override { return CookSim::contentHash(); }
  // The qualified name reaches the data member of CookSim, which this method's own name hides.
  bool finished() const override { return CookSim::finished; }
  int lastPredictionError() const override { return predError; }
};

std::unique_ptr<CookSim> makeKitchen(const SessionParams& p, const Json& setup) {
  const Json* level = member(setup, "level");
  const CookLevel& L = level ? CookContent::byId(setupText(*level)) : CookContent::level1();
  std::vector<std::string> players = p.players;
  // The place in the player list decides the chef, so players {a, b} with swap 1 become {b, a} and
  // b steers chef 0. The number must equal 1 exactly; a JSON true does not count.
  if (const Json* swap = member(setup, "swap");
      swap && swap->is_number() && swap->get<double>() == 1.0) {
    std::reverse(players.begin(), players.end());
  }
  const Json* diff = member(setup, "diff");
  CookDifficulty difficulty = CookDifficulty::fromId(
      diff && diff->is_string() ? diff->get_ref<const std::string&>() : std::string());
  const Json* mode = member(setup, "mode");
  const Json* scoring = member(setup, "scoring");
  bool endless = mode && mode->is_string() && mode->get_ref<const std::string&>() == "endless";
  bool competitive =
      scoring && scoring->is_string() && scoring->get_ref<const std::string&>() == "competitive";
  return std::make_unique<CookRealtimeSim>(difficulty, endless, L, p.seed, competitive, players);
}

}  // namespace

const GameDefinition& cookDefinition() {
  // Built on the first call and kept for the rest of the program, so callers may hold on to the
  // reference.
  static const GameDefinition def = [] {
    GameDefinition d;
    d.id = "cook";
    d.title = "Cook";
    d.category = GameCategory::cooperative;
    d.description = "Cook together in a busy kitchen.";
    d.kind = GameKind::realtime;
    // The clock is dereferenced here, so p.clock must be set before a session is made.
    d.factory = [](const SessionParams& p) {
      return std::make_unique<RealtimeLifecycleSession>(p.players, p.seed, *p.clock);
    };
    d.createRealtime = [](const SessionParams& p, const Json& setup) {
      return std::unique_ptr<RealtimeGame>(makeKitchen(p, setup));
    };
    return d;
  }();
  return def;
}

}  // namespace qv::games::cook
