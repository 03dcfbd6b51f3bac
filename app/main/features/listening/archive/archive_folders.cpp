/*
 * Finds the archive's root folder under the user's data folder and creates it, private to this
 * user. An empty string means that no usable folder could be had.
 */
#include "main/features/listening/archive/archive_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qv::listening {

namespace {

// Creates the folder and its parents; the last one private to this user.
bool privateFolder(const std::string& path) {
  // The search starts at 1 to skip the leading slash: /a/b/c makes /a, then /a/b, and the full
  // path follows after the loop. EEXIST is fine, as parents usually exist.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string parent = path.substr(0, at);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the last place is refused, as is a folder
  // owned by another user.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  // An existing folder open to group or others is narrowed to 0700, and refused if that fails.
  return (st.st_mode & 0077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

std::string archiveRootFolder() {
  std::string base;
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is passed over in favour of HOME, which must be absolute too.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.local/share";
  }
  const std::string root = base + "/Quorvanta";
  return privateFolder(root) ? root : std::string();
}

std::string archiveExportsFolder(const std::string& root) {
  return root + "/exports";
}

}  // namespace qv::listening
