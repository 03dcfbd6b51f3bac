#pragma once
// The content packs built into the application. Each is parsed, with full
// validation, the first time it is asked for and kept for the life of the
// process; a pack that fails validation throws its FormatError to whoever
// asked (and again on the next ask).
#include <string_view>
#include <vector>

#include "games_core/content_pack.h"

namespace qv::games::content {

// Throws FormatError for an id that is not built in, or a malformed pack.
const ContentPack& builtinPack(std::string_view id);
// Every built-in pack id, in build order.
std::vector<std::string_view> builtinPackIds();

}  // namespace qv::games::content
