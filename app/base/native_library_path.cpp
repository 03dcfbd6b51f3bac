/*
 * Resolves a library to an absolute path, taking a test override first and otherwise the folder of
 * the running executable, which is read from /proc/self/exe.
 */
#include "base/native_library_path.h"

#include <unistd.h>

#include "base/test_environment.h"

namespace qv::base {

std::optional<std::string> fileBeside(std::string_view executable, std::string_view file) {
  const std::size_t slash = executable.rfind('/');
  // "/opt/app/run" with "x.so" gives "/opt/app/x.so"; a relative path or one ending in a slash
  // gives none.
  if (executable.empty() || executable.front() != '/' || slash == std::string_view::npos ||
      slash + 1 == executable.size())
    return std::nullopt;
  return std::string(executable.substr(0, slash + 1)) + std::string(file);
}

std::optional<std::string> fileBesideProgram(std::string_view file) {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminator, so n alone marks the end of the path.
  return fileBeside(std::string_view(buf, static_cast<std::size_t>(n)), file);
}

std::string nativeLibraryPath(const char* overrideVariable, std::string_view file) {
  if (const char* set = testEnvironment(overrideVariable); set != nullptr && *set != '\0') {
    // A relative override throws instead of falling back to the program's folder.
    if (*set != '/') {
      throw NativeLibraryPathError(std::string(overrideVariable) +
                                   " is not an absolute path: " + set);
    }
    return set;
  }
  auto beside = fileBesideProgram(file);
  if (!beside) throw NativeLibraryPathError("the program's folder is unknown");
  return *beside;
}

}  // namespace qv::base
