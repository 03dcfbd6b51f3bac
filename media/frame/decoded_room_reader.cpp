/*
 * Obtains one function pointer for reading decoded room audio and keeps it for the life of the
 * process. It comes from an explicit registration or from a symbol lookup in the plug-in,
 * whichever happens first; both take the lock, so neither overwrites the other. Reads skip the
 * lock and load the pointer atomically, so one of the two has to succeed before they can return
 * audio.
 */
#include "frame/decoded_room_reader.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace quorvanta::media {

namespace {

constexpr const char* kPluginFile = "libquorvanta_audio_plugin.so";
constexpr const char* kReaderExport = "quorvanta_audio_read_decoded_room_pcm";

std::mutex gReaderLock;
std::atomic<DecodedRoomReader> gReader{nullptr};
void* gReaderModule = nullptr;  // kept for the life of the process

// The folder this library was loaded from, with a trailing slash.
std::string ownFolder() {
  Dl_info info{};
  // dladdr accepts an address inside the library, so the function passes its own.
  if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

}  // namespace

int32_t registerDecodedRoomReader(DecodedRoomReader reader) {
  if (reader == nullptr) return 0;
  std::lock_guard lk(gReaderLock);
  DecodedRoomReader current = gReader.load(std::memory_order_acquire);
  if (current == nullptr) {
    gReader.store(reader, std::memory_order_release);
    return 1;
  }
  return current == reader ? 1 : 0;
}

bool ensureDecodedRoomReader() {
  std::lock_guard lk(gReaderLock);
  if (gReader.load(std::memory_order_acquire) != nullptr) return true;
  // RTLD_NOLOAD gives a handle only if the plug-in is already in the process. Such a hit still
  // raises its reference count, which the dlclose below gives back.
  void* module = dlopen(kPluginFile, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) {
    const std::string folder = ownFolder();
    if (folder.empty()) return false;
    module = dlopen((folder + kPluginFile).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (module == nullptr) return false;
  auto reader = reinterpret_cast<DecodedRoomReader>(dlsym(module, kReaderExport));
  if (reader == nullptr) {
    dlclose(module);
    return false;
  }
  gReaderModule = module;
  gReader.store(reader, std::memory_order_release);
  return true;
}

int32_t readArchiveTap(int16_t* samples, int32_t count, uint64_t* position) {
  DecodedRoomReader reader = gReader.load(std::memory_order_acquire);
  if (reader == nullptr) return -2;
  return reader(0, samples, count, position);
}

}  // namespace quorvanta::media
