#pragma once
// The one writer of desktop-entry Exec arguments (launcher, autostart and
// URL-scheme entries alike).
#include <optional>
#include <string>
#include <string_view>

namespace qv::base {

// One Exec argument as the entry file stores it: quoted, with ", `, $ and
// backslash escaped inside the quotes and % doubled (a field code
// otherwise), then every backslash doubled again because the Exec value is
// itself a string value.
// None for an argument with a control character: a newline would end the
// key and let the rest of the text stand as lines of its own.
std::optional<std::string> desktopExecArgument(std::string_view argument);

}  // namespace qv::base
