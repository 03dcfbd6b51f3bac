#pragma once
// How the cook game plugs into the games feature: the view of a match, the
// solo entry, the lobby under the picker's cook entry, the extras announced
// to the peer, the partner driver for a runner, and the hook that carries
// problems of the built-in levels to the call diagnostic log.
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/ui/board/game_view_context.h"

namespace qv::games::cook {

// {"cook": a CookCoopView on the context}. Built on its first read, which
// also installs the registrations below, the game cue player and the
// autopilot driver.
const GameViewBuilders& cookViewBuilders();
// "Cook", played alone: the solo screen.
const SoloGame& cookSoloGame();
// The content diagnostics, the lobby and the hello extras; running it again
// replaces each with an equal one.
void hookCookDiag();
// A partner bot for a seat of a runner's kitchen, made on its first call.
RealtimeSessionRunner::InputFn cookAutopilot(RealtimeSessionRunner& runner,
                                             const std::string& playerId);

}  // namespace qv::games::cook
