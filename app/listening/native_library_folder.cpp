/*
 * Cuts the target of /proc/self/exe at its last slash, so /opt/app/bin/run gives /opt/app/bin; a
 * failed read gives an empty string.
 */
#include "listening/native_library_folder.h"

#include <unistd.h>

#include <climits>

namespace qv::listening {

std::string nativeLibraryFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string exe(path, static_cast<size_t>(n));
  const auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace qv::listening
