#pragma once
// Text rules of server names: code points, trimming and the characters a
// shown name may not hold.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace qv::servers {

// Code points of strict UTF-8; none for malformed text.
using base::decodeUtf8;
using base::encodeUtf8;
// Leading and trailing white space (Unicode White_Space and U+FEFF) removed.
std::u32string trimSpace(std::u32string_view text);
// Length in UTF-16 code units.
std::size_t utf16Length(std::u32string_view text);

// A server's reported name made fit to show: trimmed, 1 to 64 code points,
// no control, zero-width, direction or invisible characters. None for
// anything else, also for a value that is not text.
std::optional<std::string> cleanServerNameText(std::string_view value);
std::optional<std::string> cleanServerName(const nlohmann::json& value);

// A name as a reply or an offer file gives it: trimmed, 1 to 64 UTF-16 code
// units and no control character (below 32, or 127). The trimmed text, or
// none.
std::optional<std::string> checkedName(std::string_view value);

}  // namespace qv::servers
