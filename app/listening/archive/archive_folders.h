#pragma once
#include <string>

namespace qv::listening {

// The archive root: "Quorvanta" in $XDG_DATA_HOME ($HOME/.local/share when
// unset or relative), created private (0700). Empty when it cannot be made,
// or when it exists but is not this user's.
std::string archiveRootFolder();
// "exports" inside the root.
std::string archiveExportsFolder(const std::string& root);

}  // namespace qv::listening
