#pragma once
#include <string>

namespace qv::listening {

// The folder of the running executable, where the native libraries lie; the
// libraries are always opened by absolute path from there.
std::string nativeLibraryFolder();

}  // namespace qv::listening
