/*
 * Puts the delay line of the media library and the playout hook of the audio plug-in behind one
 * interface of integer handles and tokens. Calls go through a deferred wrapper, which opens both
 * libraries at its first call, to a binding that resolves C functions by name and answers 0, false
 * or an empty optional when one is missing. A caller goes from create to token to attachHook, then
 * sends commands and reads the status. attachHook(0) has to come before destroy, because the
 * plug-in holds the render function and token until then.
 */
#include "listening/realtime_timeshift_native.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "listening/native_library_folder.h"

namespace qv::listening {

namespace {

constexpr const char* kMediaLibrary = "libquorvanta_media.so";
constexpr const char* kAudioPlugin = "libquorvanta_audio_plugin.so";

using CreateFn = void* (*)(uint32_t);
using DestroyFn = void (*)(void*);
using TokenFn = uint64_t (*)(void*);
using CommandFn = int32_t (*)(void*);
using SeekFn = int32_t (*)(void*, uint64_t);
using StatusFn = int32_t (*)(void*, void*);
using RenderFn = int32_t (*)(uint64_t, const int16_t*, int16_t*, int32_t, int32_t);
using HookFn = int32_t (*)(RenderFn, uint64_t);

// supported() wants all of these, so one missing name turns the whole feature off, while each
// method checks only the functions it calls.
constexpr const char* kRequired[] = {
    "qv_room_timeshift_create",       "qv_room_timeshift_destroy",
    "qv_room_timeshift_get_token",    "qv_room_timeshift_render_s16_mono_48k",
    "qv_room_timeshift_pause",        "qv_room_timeshift_play",
    "qv_room_timeshift_seek_to_ms",   "qv_room_timeshift_seek_by_ms",
    "qv_room_timeshift_jump_to_live", "qv_room_timeshift_get_status"};

void* openBeside(const std::string& folder, const char* file) {
  if (folder.empty() || folder.front() != '/')
    throw std::runtime_error("no folder for the native libraries");
  // RTLD_NOW resolves the library's undefined functions here, so a missing dependency shows as
  // this exception and not later during playout. The slash in the path keeps dlopen from searching
  // the system's library folders.
  void* handle = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() clears its message as it is read, so the text is fetched once and kept.
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot open ") + file + ": " + (why ? why : "unknown"));
  }
  return handle;
}

// Undoes the cast in create(): a handle is the delay line's address widened to 64 bits, so only
// values from create() may come here.
void* handleOf(uint64_t h) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(h));
}

}  // namespace

struct DynamicRealtimeTimeshiftNative::Symbols {
  CreateFn create = nullptr;
  DestroyFn destroy = nullptr;
  TokenFn token = nullptr;
  CommandFn play = nullptr;
  CommandFn pause = nullptr;
  CommandFn jumpToLive = nullptr;
  SeekFn seekToMs = nullptr;
  StatusFn status = nullptr;
  RenderFn render = nullptr;
  HookFn hook = nullptr;
};

DynamicRealtimeTimeshiftNative::DynamicRealtimeTimeshiftNative(const std::string& folder)
    : symbols_(std::make_unique<Symbols>()) {
  media_ = openBeside(folder, kMediaLibrary);
  try {
    plugin_ = openBeside(folder, kAudioPlugin);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the library already
    // opened is closed here.
    dlclose(media_);
    throw;
  }
}

std::unique_ptr<DynamicRealtimeTimeshiftNative>
DynamicRealtimeTimeshiftNative::forCurrentPlatform() {
  return std::make_unique<DynamicRealtimeTimeshiftNative>(nativeLibraryFolder());
}

// The libraries stay loaded: the plug-in's audio thread may still hold the
// render function's address until the hook is removed.
DynamicRealtimeTimeshiftNative::~DynamicRealtimeTimeshiftNative() = default;

void* DynamicRealtimeTimeshiftNative::media(const char* name) {
  return dlsym(media_, name);
}
void* DynamicRealtimeTimeshiftNative::plugin(const char* name) {
  return dlsym(plugin_, name);
}

// A null symbol leaves the slot empty, so a later call can still fill it; once filled, the slot
// keeps its address.
template <typename Fn>
static Fn bindOnce(Fn& slot, void* symbol) {
  if (slot == nullptr) slot = reinterpret_cast<Fn>(symbol);
  return slot;
}

bool DynamicRealtimeTimeshiftNative::supported() {
  if (!supported_) {
    bool all = plugin("quorvanta_audio_set_room_timeshift_hook") != nullptr;
    for (const char* name : kRequired) all = all && media(name) != nullptr;
    supported_ = all;
  }
  return *supported_;
}

uint64_t DynamicRealtimeTimeshiftNative::create(uint32_t windowSeconds) {
  auto fn = bindOnce(symbols_->create, media("qv_room_timeshift_create"));
  if (fn == nullptr) return 0;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fn(windowSeconds)));
}

void DynamicRealtimeTimeshiftNative::destroy(uint64_t handle) {
  if (handle == 0) return;
  auto fn = bindOnce(symbols_->destroy, media("qv_room_timeshift_destroy"));
  if (fn != nullptr) fn(handleOf(handle));
}

uint64_t DynamicRealtimeTimeshiftNative::token(uint64_t handle) {
  if (handle == 0) return 0;
  auto fn = bindOnce(symbols_->token, media("qv_room_timeshift_get_token"));
  return fn != nullptr ? fn(handleOf(handle)) : 0;
}

bool DynamicRealtimeTimeshiftNative::play(uint64_t handle) {
  auto fn = bindOnce(symbols_->play, media("qv_room_timeshift_play"));
  return fn != nullptr && fn(handleOf(handle)) == 1;
}

bool DynamicRealtimeTimeshiftNative::pause(uint64_t handle) {
  auto fn = bindOnce(symbols_->pause, media("qv_room_timeshift_pause"));
  return fn != nullptr && fn(handleOf(handle)) == 1;
}

bool DynamicRealtimeTimeshiftNative::jumpToLive(uint64_t handle) {
  auto fn = bindOnce(symbols_->jumpToLive, media("qv_room_timeshift_jump_to_live"));
  return fn != nullptr && fn(handleOf(handle)) == 1;
}

bool DynamicRealtimeTimeshiftNative::seekToMs(uint64_t handle, int64_t milliseconds) {
  auto fn = bindOnce(symbols_->seekToMs, media("qv_room_timeshift_seek_to_ms"));
  // The library takes an unsigned position, so -250 becomes 0; cast as it is, it would wrap to an
  // enormous one.
  const uint64_t ms = milliseconds < 0 ? 0 : static_cast<uint64_t>(milliseconds);
  return fn != nullptr && fn(handleOf(handle), ms) == 1;
}

std::optional<RawTimeshiftStatus> DynamicRealtimeTimeshiftNative::status(uint64_t handle) {
  if (handle == 0) return std::nullopt;
  auto fn = bindOnce(symbols_->status, media("qv_room_timeshift_get_status"));
  if (fn == nullptr) return std::nullopt;
  // The record holds four 32-bit fields at 0, 4, 8 and 12, then five 64-bit ones from 16 on: 16 +
  // 5 * 8 = 56 bytes. The first field carries the record's size and is filled in before the call.
  uint8_t record[56] = {};
  const uint32_t size = sizeof record;
  std::memcpy(record, &size, 4);
  if (fn(handleOf(handle), record) != 1) return std::nullopt;
  // memcpy reads a field out of the byte array without the alignment and aliasing rules a cast
  // pointer would break.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, record + at, 4);
    return v;
  };
  auto u64 = [&](size_t at) {
    uint64_t v;
    std::memcpy(&v, record + at, 8);
    return v;
  };
  // The values follow the member order of RawTimeshiftStatus, so moving a member there means
  // moving its offset here.
  return RawTimeshiftStatus{u32(4) != 0, u32(8) != 0, u32(12), u64(16),
                            u64(24),     u64(32),     u64(40), u64(48)};
}

bool DynamicRealtimeTimeshiftNative::attachHook(uint64_t token) {
  auto hook = bindOnce(symbols_->hook, plugin("quorvanta_audio_set_room_timeshift_hook"));
  if (hook == nullptr) return false;
  // Stays null for a token of 0, so removing the hook does not depend on the media library having
  // the render function. With a token but no such function the plug-in is not called at all, and
  // the hook it has stays as it was.
  RenderFn render = nullptr;
  if (token != 0) {
    render = bindOnce(symbols_->render, media("qv_room_timeshift_render_s16_mono_48k"));
    if (render == nullptr) return false;
  }
  return hook(render, token) == 1;
}

namespace {

// Opens the binding at its first call; one that cannot be opened answers as
// the unsupported one.
class DeferredRealtimeTimeshiftNative final : public RealtimeTimeshiftNative {
 public:
  explicit DeferredRealtimeTimeshiftNative(std::string folder) : folder_(std::move(folder)) {}

  bool supported() override { return native().supported(); }
  uint64_t create(uint32_t windowSeconds) override { return native().create(windowSeconds); }
  void destroy(uint64_t handle) override {
    // Destroying nothing must not be what loads the libraries.
    if (handle != 0) native().destroy(handle);
  }
  uint64_t token(uint64_t handle) override { return native().token(handle); }
  bool play(uint64_t handle) override { return native().play(handle); }
  bool pause(uint64_t handle) override { return native().pause(handle); }
  bool jumpToLive(uint64_t handle) override { return native().jumpToLive(handle); }
  bool seekToMs(uint64_t handle, int64_t milliseconds) override {
    return native().seekToMs(handle, milliseconds);
  }
  std::optional<RawTimeshiftStatus> status(uint64_t handle) override {
    return native().status(handle);
  }
  bool attachHook(uint64_t token) override { return native().attachHook(token); }

 private:
  RealtimeTimeshiftNative& native() {
    if (!native_) {
      try {
        native_ = std::make_unique<DynamicRealtimeTimeshiftNative>(folder_);
      } catch (...) {
        // The unsupported binding fills native_ as well, so this object does not try a failed
        // opening again, and its callers see supported() answer false instead of an exception.
        native_ = std::make_unique<UnsupportedRealtimeTimeshiftNative>();
      }
    }
    return *native_;
  }

  std::string folder_;
  std::unique_ptr<RealtimeTimeshiftNative> native_;
};

}  // namespace

std::unique_ptr<RealtimeTimeshiftNative> realtimeTimeshiftNative(
    std::optional<std::string> libraryFolder) {
  return std::make_unique<DeferredRealtimeTimeshiftNative>(
      libraryFolder.value_or(nativeLibraryFolder()));
}

}  // namespace qv::listening
