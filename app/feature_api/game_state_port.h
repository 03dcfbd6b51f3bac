#pragma once

namespace qv::v2 {
class GamesClient;
}

namespace qv::feature {

// The games server port the host carries for the games module: the games
// client of the open server connection itself (its operations and streams
// are the client's). Modules that use it link the client.
using GameStatePort = v2::GamesClient;

}  // namespace qv::feature
