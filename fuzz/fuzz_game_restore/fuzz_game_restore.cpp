// Byte 0 picks a game (the conversation games, then the grid and card
// games), byte 1 bit 0 says whether the snapshot's members are laid over a
// fresh session's own snapshot (so near-valid states are easy to reach) or
// taken alone, and its bits 1 and up pick the setup's variant of a game
// that has variants (bit 1 clear: no setup); the rest is JSON text:
//   {"snapshot": {...}, "actions": [["alice", {"type": ..., "data": ...}], ...]}
// A restore may refuse with the games' own errors. A session it accepts
// must stay playable: views and snapshots never throw, its own snapshot
// restores again to the same snapshot, actions and time-outs never throw,
// and a refused action changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/virtual_clock.h"
#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_engine_content/content_definitions.h"
#include "games_engine_grid/registration/grid_registration.h"

namespace {

using qv::games::GameAction;
using qv::games::GameSession;
using qv::games::Json;

const std::vector<std::string> kPlayers = {"alice", "bob"};

// New games go at the end, so that the corpus keeps its games.
std::vector<const qv::games::GameDefinition*> fuzzedDefinitions() {
  auto all = qv::games::content::contentDefinitions();
  for (const auto& list :
       {qv::games::grid::gridDefinitions(), qv::games::card::cardDefinitions()}) {
    all.insert(all.end(), list.begin(), list.end());
  }
  return all;
}

std::string text(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string look(const GameSession& s) {
  std::string all = text(s.snapshot());
  for (const char* viewer : {"alice", "bob", "mallory"}) all += text(s.viewFor(viewer));
  (void)s.currentPlayer();
  (void)s.isFinished();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const auto defs = fuzzedDefinitions();
  const auto& def = *defs[data[0] % defs.size()];
  const bool overlay = data[1] & 1;
  Json setup = Json::object();
  if ((data[1] & 2) && !def.variants.empty()) {
    setup["variant"] = def.variants[(data[1] >> 2) % def.variants.size()].id;
  }
  auto input = qv::games::parseUntrustedJson(
      std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  if (!input || !input->is_object()) return 0;

  qv::base::VirtualClock clock;
  Json snapshot = input->contains("snapshot") ? (*input)["snapshot"] : *input;
  if (overlay && snapshot.is_object()) {
    Json base = def.create(kPlayers, 7, "m", setup, clock)->snapshot();
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) base[it.key()] = it.value();
    snapshot = std::move(base);
  }
  auto session = def.create(kPlayers, 0, "m", setup, clock);
  try {
    session->restore(snapshot);
  } catch (const qv::games::FormatError&) {
    return 0;
  } catch (const qv::games::TypeError&) {
    return 0;
  }

  // Its own snapshot restores to the same state.
  std::string own = text(session->snapshot());
  auto again = def.create(kPlayers, 0, "m", setup, clock);
  again->restore(Json::parse(own));
  if (text(again->snapshot()) != own) std::abort();
  look(*session);

  const Json* actions = qv::games::member(*input, "actions");
  if (!actions || !actions->is_array()) return 0;
  int steps = 0;
  for (const auto& step : *actions) {
    if (++steps > 64) break;
    if (!step.is_array() || step.size() != 2 || !step[0].is_string()) continue;
    GameAction action;
    try {
      action = GameAction::fromJson(step[1]);
    } catch (const qv::games::FormatError&) {
      continue;
    }
    std::string before = look(*session);
    auto r = session->apply(action, step[0].get<std::string>());
    if (!r.ok && look(*session) != before) std::abort();
    if (session->timer().running() && (steps % 3 == 0)) {
      clock.advance(session->timer().remaining());
      session->onTimeout();
    }
    if (auto* f = dynamic_cast<qv::games::RevealFollowUp*>(session.get()); f && f->pendingHide()) {
      f->hideMismatch();
    }
    look(*session);
  }
  return 0;
}
