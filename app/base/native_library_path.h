#pragma once
// Where the application opens its native libraries from: always an absolute
// path, never a bare name the loader would look for on its search paths.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::base {

class NativeLibraryPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `file` in the folder of an absolute executable path; none when the path
// names no such folder.
std::optional<std::string> fileBeside(std::string_view executable, std::string_view file);
// `file` beside the running program; none when its path cannot be read.
std::optional<std::string> fileBesideProgram(std::string_view file);

// The library to open: in test programs the path the variable names, when
// it is set and not empty (testEnvironment), else `file` beside the program.
// Throws NativeLibraryPathError, saying why, for an override that is not an
// absolute path and when the program's folder is unknown.
std::string nativeLibraryPath(const char* overrideVariable, std::string_view file);

}  // namespace qv::base
