#pragma once
// Per-user folders of listening: created with their parents, mode 0700, and
// refused when somebody else owns them (another user could read or swap
// their files).
#include <string>

namespace qv::listening {

// Empty when `path` is now a folder of this user that nobody else can enter;
// otherwise why it is not.
std::string ensurePrivateFolder(const std::string& path);

// The folder of the HLS DVR: "quorvanta-dvr" in "$XDG_CACHE_HOME/Quorvanta"
// ($HOME/.cache when unset or relative). Throws std::runtime_error with the
// reason when it cannot be used.
std::string listeningDvrFolder();

}  // namespace qv::listening
