/*
 * Finds and opens the media library at run time and wraps its decoders for C++ callers.
 * mediaModule takes the directory from ownFolder, loadMediaModule opens the library there and
 * checks the version of its table, and a good table is kept for the life of the process.
 * MediaDecoder then makes its calls through that table, and decoded samples come back through
 * appendSamples into the caller's vector.
 */
#include "media_module/media_module_loader.h"

#include <dlfcn.h>

#include <filesystem>

#include <mutex>

namespace qv::audio {
namespace {

// The context is the caller's vector. Samples are added behind what it already holds, so callers
// clear it themselves.
void appendSamples(void* context, const float* samples, size_t count) {
  auto* out = static_cast<std::vector<float>*>(context);
  out->insert(out->end(), samples, samples + count);
}

}  // namespace

std::string ownFolder() {
  Dl_info info{};
  // Looking up the address of this very function names the binary that contains it, be it a
  // library or the program.
  if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string file = info.dli_fname;
  // The program itself may be named as it was started: its real path then.
  if (file.empty() || file.front() != '/') {
    std::error_code ec;
    // If the link cannot be read, the path and so the folder come out empty, which loadMediaModule
    // refuses.
    file = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

const qv_audio_media_module* loadMediaModule(const std::string& folder, std::string& error) {
  // Only an absolute path: neither the search path nor the environment may
  // pick the library.
  if (folder.empty() || folder.front() != '/') {
    error = std::string(kMediaModuleLoadFailed) + "no absolute folder for " + kMediaModuleFile;
    return nullptr;
  }
  const std::string path = folder + "/" + kMediaModuleFile;
  // RTLD_NOW makes unresolved symbols fail here and not in a later decode. RTLD_NODELETE keeps the
  // library mapped even after dlclose.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = std::string(kMediaModuleLoadFailed) + (text != nullptr ? text : path);
    return nullptr;
  }
  auto entry =
      reinterpret_cast<qv_audio_media_module_fn>(dlsym(handle, QV_AUDIO_MEDIA_MODULE_ENTRY));
  const qv_audio_media_module* table = entry != nullptr ? entry() : nullptr;
  // The version is compared before any function pointer of the table is used, since another
  // version may lay them out differently.
  if (table == nullptr || table->version != QV_AUDIO_MEDIA_MODULE_VERSION) {
    error = std::string(kMediaModuleLoadFailed) + path +
            (table == nullptr ? ": no entry table"
                              : ": entry table version " + std::to_string(table->version) +
                                    ", expected " + std::to_string(QV_AUDIO_MEDIA_MODULE_VERSION));
    dlclose(handle);
    return nullptr;
  }
  return table;
}

const qv_audio_media_module* mediaModule(std::string& error) {
  static std::mutex mutex;
  static const qv_audio_media_module* loaded = nullptr;
  // Held during the load too, so threads that arrive together open the library once.
  std::lock_guard lock(mutex);
  if (loaded == nullptr) loaded = loadMediaModule(ownFolder(), error);
  return loaded;
}

MediaDecoder::MediaDecoder(const qv_audio_media_module* module, int32_t outputRate,
                           const char* formats)
    : module_(module),
      decoder_(module != nullptr ? module->decoder_new(outputRate, formats) : nullptr) {}

MediaDecoder::~MediaDecoder() {
  // The module that allocated the decoder must free it; its type is incomplete here.
  if (decoder_ != nullptr) module_->decoder_free(decoder_);
}

bool MediaDecoder::decode(std::span<const uint8_t> init, std::span<const uint8_t> segment,
                          std::vector<float>& out) {
  // A false result does not mean out is unchanged, because the module may deliver samples before
  // it reports failure.
  return decoder_ != nullptr && module_->decode(decoder_, init.data(), init.size(), segment.data(),
                                                segment.size(), &appendSamples, &out) != 0;
}

bool MediaDecoder::decodeWhole(std::span<const uint8_t> file, std::vector<float>& out,
                               size_t maxSamples) {
  return decoder_ != nullptr && module_->decode_whole(decoder_, file.data(), file.size(),
                                                      maxSamples, &appendSamples, &out) != 0;
}

void MediaDecoder::reset() {
  if (decoder_ != nullptr) module_->reset(decoder_);
}

std::string MediaDecoder::lastError() const {
  if (decoder_ == nullptr) return module_ != nullptr ? "out of memory" : "no media module";
  return module_->last_error(decoder_);
}

}  // namespace qv::audio
