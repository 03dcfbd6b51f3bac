#pragma once
// Clean-up of text that players type, done on the host before it is stored
// or shown: invisible and direction-changing characters become blanks,
// white-space runs fold to one blank, and the ends are trimmed.
#include <string>
#include <string_view>

#include "games_core/json.h"

namespace qv::games::content {

// Controls, C1 controls, zero-width marks, line and paragraph separators
// and the embedding and isolate controls become blanks.
std::string sanitizeComplimentText(std::string_view text);

// The same for statements (line separators fold as white space), then cut
// to 140 code points and trimmed again. A value that is not a text gives
// the empty text.
std::string sanitizeStatement(const Json& value);

}  // namespace qv::games::content
