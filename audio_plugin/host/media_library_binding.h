#pragma once

#include <cstdint>
#include <string>

namespace qv::audio {

// The four functions of the media library that the plug-in calls.
using MediaMixS16Fn = int (*)(uint64_t token, int16_t* samples, uint32_t frames, int32_t rate);
using MediaMixF32Fn = int (*)(uint64_t token, float* samples, uint32_t frames, int32_t rate);
using MediaDetachFn = int (*)(uint64_t token);
using MediaSubmitHlsFn = int (*)(uint64_t token, const int16_t* frames, uint32_t count);

// The media library, opened on first use by absolute path, with all four
// functions or none.
class MediaLibraryBinding {
 public:
  // An empty path means libquorvanta_media.so beside the plug-in library.
  explicit MediaLibraryBinding(std::string path = {});
  ~MediaLibraryBinding();
  MediaLibraryBinding(const MediaLibraryBinding&) = delete;
  MediaLibraryBinding& operator=(const MediaLibraryBinding&) = delete;

  bool ensureBound();
  // Unloads the library; only after every user of the functions stopped.
  void release();
  bool bound() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

  MediaMixS16Fn mixS16 = nullptr;
  MediaMixF32Fn mixF32 = nullptr;
  MediaDetachFn detach = nullptr;
  MediaSubmitHlsFn submitHls = nullptr;

  // The folder of the plug-in library (or of the program it is linked into).
  static std::string pluginFolder();

 private:
  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace qv::audio
