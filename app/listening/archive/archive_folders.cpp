/*
 * Picks the archive's root from the environment and derives the exports folder from it; an empty
 * root would give "/exports", so callers must check the root first.
 */
#include "listening/archive/archive_folders.h"

#include <cstdlib>

#include "listening/private_folder.h"

namespace qv::listening {

std::string archiveRootFolder() {
  std::string base;
  const char* data = std::getenv("XDG_DATA_HOME");
  // An empty value fails this test too.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.local/share";
  }
  const std::string root = base + "/Quorvanta";
  return ensurePrivateFolder(root).empty() ? root : std::string();
}

std::string archiveExportsFolder(const std::string& root) {
  return root + "/exports";
}

}  // namespace qv::listening
