/*
 * Loads the media library at run time and resolves its entry points into the public function
 * pointers. ensureBound() must succeed before a pointer is called; release(), which the destructor
 * also runs, clears them and closes the handle.
 */
#include "host/media_library_binding.h"

#include <dlfcn.h>

namespace qv::audio {

MediaLibraryBinding::MediaLibraryBinding(std::string path) : path_(std::move(path)) {
  if (path_.empty()) path_ = pluginFolder() + "/libquorvanta_media.so";
}

MediaLibraryBinding::~MediaLibraryBinding() {
  release();
}

std::string MediaLibraryBinding::pluginFolder() {
  Dl_info info{};
  // dladdr names the loaded file that contains this function, so the answer doesn't depend on the
  // working directory.
  if (dladdr(reinterpret_cast<void*>(&MediaLibraryBinding::pluginFolder), &info) == 0 ||
      info.dli_fname == nullptr)
    return ".";
  std::string file = info.dli_fname;
  const size_t slash = file.rfind('/');
  // "/a/b.so" gives "/a"; the "." results lead to a relative path, which ensureBound() refuses.
  return slash == std::string::npos ? "." : file.substr(0, slash);
}

bool MediaLibraryBinding::ensureBound() {
  if (handle_ != nullptr) return true;
  // Only an absolute path: the search path must not pick a library.
  if (path_.empty() || path_.front() != '/') return false;
  void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  mixS16 = reinterpret_cast<MediaMixS16Fn>(dlsym(handle, "qv_media_mix_s16_mono_48k"));
  mixF32 = reinterpret_cast<MediaMixF32Fn>(dlsym(handle, "qv_media_mix_f32_mono_48k"));
  detach = reinterpret_cast<MediaDetachFn>(dlsym(handle, "qv_media_detach_external_output"));
  submitHls = reinterpret_cast<MediaSubmitHlsFn>(dlsym(handle, "qv_media_submit_hls_pcm"));
  // handle_ is still null here, so the next call tries the load again.
  if (!mixS16 || !mixF32 || !detach || !submitHls) {
    mixS16 = nullptr;
    mixF32 = nullptr;
    detach = nullptr;
    submitHls = nullptr;
    dlclose(handle);
    return false;
  }
  handle_ = handle;
  return true;
}

void MediaLibraryBinding::release() {
  if (handle_ == nullptr) return;
  mixS16 = nullptr;
  mixF32 = nullptr;
  detach = nullptr;
  submitHls = nullptr;
  dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace qv::audio
