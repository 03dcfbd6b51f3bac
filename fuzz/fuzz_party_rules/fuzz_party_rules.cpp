// Byte 0 picks a game (hangman, word race, pictionary, jigsaw, escape
// room, rhythm), byte 1 bit 0 says whether the snapshot's members are laid
// over a fresh session's own snapshot (so near-valid states are easy to
// reach) or taken alone, bit 1 picks the jigsaw's largest board; the rest
// is JSON text:
//   {"snapshot": {...}, "actions": [["alice", {"type": ..., "data": ...}], ...]}
// A restore may refuse with the games' own errors. A session it accepts
// must stay playable: views and snapshots never throw and encode as UTF-8,
// its own snapshot restores again to the same snapshot, actions and
// time-outs never throw, and a refused action changes nothing beyond the
// refusal notices word race keeps.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/virtual_clock.h"
#include "games_core/errors.h"
#include "games_core/json_read.h"
#include "games_engine_canvas/canvas_definitions.h"
#include "games_engine_play/play_definitions.h"
#include "games_engine_word/word_definitions.h"

namespace {

using qv::games::GameAction;
using qv::games::GameDefinition;
using qv::games::GameSession;
using qv::games::Json;

const std::vector<std::string> kPlayers = {"alice", "bob"};

std::vector<const GameDefinition*> partyDefinitions() {
  std::vector<const GameDefinition*> all;
  for (auto list : {qv::games::word::wordDefinitions(), qv::games::canvas::canvasDefinitions(),
                    qv::games::play::playDefinitions()}) {
    all.insert(all.end(), list.begin(), list.end());
  }
  return all;
}

// Strict: a view that is not UTF-8 could not be sent.
std::string text(const Json& j) {
  return j.dump();
}

std::string look(const GameSession& s) {
  Json snap = s.snapshot();
  snap.erase("notices");
  snap.erase("noticeSeq");
  std::string all = text(snap);
  for (const char* viewer : {"alice", "bob", "mallory"}) {
    Json v = s.viewFor(viewer);
    v.erase("notice");
    all += text(v);
  }
  (void)s.currentPlayer();
  (void)s.isFinished();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const auto defs = partyDefinitions();
  const auto& def = *defs[data[0] % defs.size()];
  const bool overlay = data[1] & 1;
  const Json setup = (data[1] & 2) ? Json{{"variant", "size6"}} : Json::object();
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

  std::string own = session->snapshot().dump();
  auto again = def.create(kPlayers, 0, "m", setup, clock);
  again->restore(Json::parse(own));
  if (again->snapshot().dump() != own) std::abort();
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
    if (steps % 5 == 0) {
      session->pause();
      session->resume();
    }
    look(*session);
  }
  return 0;
}
