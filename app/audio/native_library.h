#pragma once
// The audio plug-in's library, opened again by the application so that its
// exported functions act on the plug-in's one process-wide voice core.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv::audio {

// The library could not be opened, or a required export is missing.
class NativeLibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One opened library. It is never closed: functions bound from it may be
// called for the rest of the process.
class NativeLibrary {
 public:
  // Throws NativeLibraryError with the loader's reason.
  static std::shared_ptr<NativeLibrary> open(const std::string& path);

  const std::string& path() const { return path_; }
  bool exports(const char* name) const { return symbol(name) != nullptr; }
  void* symbol(const char* name) const;
  // The export as a function of type Fn; throws NativeLibraryError when missing.
  template <typename Fn>
  Fn* require(const char* name) const {
    void* s = symbol(name);
    if (s == nullptr) throw NativeLibraryError(path_ + ": undefined symbol: " + name);
    return reinterpret_cast<Fn*>(s);
  }
  template <typename Fn>
  Fn* find(const char* name) const {
    return reinterpret_cast<Fn*>(symbol(name));
  }

  NativeLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

 private:
  void* handle_;
  std::string path_;
};

// Opens the library, or throws.
using AudioLibraryOpener = std::function<std::shared_ptr<NativeLibrary>()>;

// "libquorvanta_audio_plugin.so" beside the executable, as an absolute path
// (empty when the executable cannot be found).
std::string quorvantaAudioLibraryPath();
std::shared_ptr<NativeLibrary> openQuorvantaAudioLibrary();
// An opener of the library at `path` (tests use their own builds).
AudioLibraryOpener audioLibraryAt(std::string path);

}  // namespace qv::audio
