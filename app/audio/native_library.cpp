/*
 * Opens shared libraries with dlopen and works out where the audio plug-in lies from the running
 * executable's own path. A failed open throws with the loader's reason, while a failed symbol
 * lookup just gives null for the caller to test.
 */
#include "audio/native_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace qv::audio {

std::shared_ptr<NativeLibrary> NativeLibrary::open(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    throw NativeLibraryError(reason ? reason : path + ": cannot be opened");
  }
  return std::make_shared<NativeLibrary>(handle, path);
}

void* NativeLibrary::symbol(const char* name) const {
  return ::dlsym(handle_, name);
}

std::string quorvantaAudioLibraryPath() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<std::size_t>(n));
  // With no slash, npos + 1 is 0 and the whole string goes; the bare file name left is then
  // refused by the check for a leading slash.
  dir.erase(dir.find_last_of('/') + 1);
  return dir + "libquorvanta_audio_plugin.so";
}

std::shared_ptr<NativeLibrary> openQuorvantaAudioLibrary() {
  const std::string path = quorvantaAudioLibraryPath();
  // Only beside the executable: never a library found on a search path.
  if (path.empty() || path.front() != '/') {
    throw NativeLibraryError("the executable's folder is unknown");
  }
  return NativeLibrary::open(path);
}

AudioLibraryOpener audioLibraryAt(std::string path) {
  return [path = std::move(path)] { return NativeLibrary::open(path); };
}

}  // namespace qv::audio
