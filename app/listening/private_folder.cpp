/*
 * Creates a folder path step by step and then checks the last folder's type, owner and mode; the
 * DVR folder is built on top of that, with the returned reason turned into an exception.
 */
#include "listening/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qv::listening {

std::string ensurePrivateFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return "the folder \"" + path + "\" is not absolute";
  // For "/a/b/c" this creates "/a" and "/a/b"; the last part follows below. Existing parents keep
  // their mode and owner.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string parent = path.substr(0, at);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      return "the folder " + parent + " cannot be created (" + std::strerror(errno) + ")";
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return "the folder " + path + " cannot be created (" + std::strerror(errno) + ")";
  }
  struct stat st {};
  // EEXIST also covers files and links. lstat does not follow a link, so a link to a folder is
  // refused too.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return path + " is not a folder";
  }
  if (st.st_uid != ::getuid()) return "the folder " + path + " belongs to another user";
  // Any group or other bit counts: 0755 leaves 0055 and is narrowed, 0700 leaves 0 and is not
  // touched.
  if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    return "the folder " + path + " cannot be made private";
  }
  return {};
}

std::string listeningDvrFolder() {
  std::string base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') throw std::runtime_error("no home folder for the DVR");
    base = std::string(home) + "/.cache";
  }
  const std::string folder = base + "/Quorvanta/quorvanta-dvr";
  if (std::string why = ensurePrivateFolder(folder); !why.empty()) throw std::runtime_error(why);
  return folder;
}

}  // namespace qv::listening
