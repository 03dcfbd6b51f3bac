/*
 * Opens the media library at run time and forwards each call to a C function found by name. The
 * constructor fills a table of function pointers or throws, so a constructed object has every
 * required function. The methods then only translate: handles and tokens between 64-bit integers
 * and the library's types, flags to 1 or 0, and int32 results to bool. Apart from the table there
 * is no state; the caller keeps the engine handle that create() returns and passes it to the later
 * calls.
 */
#include "listening/playback/native_listening_bindings.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <stdexcept>
#include <vector>

#include "listening/native_library_folder.h"

namespace qv::listening {

namespace {

using MediaEngineHandle = void*;
using MediaCreateFn = MediaEngineHandle (*)(const char*, uint32_t, uint64_t);
using MediaVoidFn = void (*)(MediaEngineHandle);
using MediaStartFn = int32_t (*)(MediaEngineHandle, const char*, const char*);
using MediaU64Fn = uint64_t (*)(MediaEngineHandle);
using MediaFlagFn = int32_t (*)(MediaEngineHandle, int32_t);
using MediaU32ArgFn = int32_t (*)(MediaEngineHandle, uint32_t);
using MediaIntFn = int32_t (*)(MediaEngineHandle);
using MediaFloatFn = int32_t (*)(MediaEngineHandle, float);
using MediaTokenFn = int32_t (*)(uint64_t);

// The inverse of the cast in create(). Going through uintptr_t keeps the bits, so a handle that
// looks negative as int64_t still becomes the same pointer, and 0 becomes null.
MediaEngineHandle mediaEngineOf(int64_t handle) {
  return reinterpret_cast<MediaEngineHandle>(static_cast<uintptr_t>(handle));
}

// A zero-terminated copy that lives for one call and is wiped after it.
class WipedText {
 public:
  explicit WipedText(const std::string& text) : bytes_(text.begin(), text.end()) {
    bytes_.push_back('\0');
  }
  // A plain memset on memory about to be freed may be optimised away; OPENSSL_cleanse is made not
  // to be. The size includes the terminator.
  ~WipedText() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  // Never null: an empty text still holds one byte, the terminator.
  const char* c_str() const { return bytes_.data(); }

 private:
  std::vector<char> bytes_;
};

}  // namespace

// One typed slot per C function. dlsym checks the name alone, so the signature types above must
// match the library's by hand; a wrong one shows up only when the function is called.
struct DynamicNativeListeningBindings::Symbols {
  void* library = nullptr;
  MediaCreateFn create = nullptr;
  MediaVoidFn destroy = nullptr;
  MediaStartFn startHls = nullptr;
  MediaU64Fn hlsInputToken = nullptr;
  MediaVoidFn stop = nullptr;
  MediaFlagFn setPaused = nullptr;
  MediaFloatFn setVolume = nullptr;
  MediaU32ArgFn seekBehindLive = nullptr;
  MediaU32ArgFn setDvrWindowMinutes = nullptr;
  MediaIntFn returnToLive = nullptr;
  MediaFlagFn setArchiveIngest = nullptr;  // optional
  MediaFlagFn setExternalOutput = nullptr;
  MediaU64Fn outputToken = nullptr;
  MediaTokenFn detachExternalOutput = nullptr;
  MediaIntFn state = nullptr;
  MediaU64Fn dvrDurationSamples = nullptr;
  MediaU64Fn liveEdgeSample = nullptr;
  MediaU64Fn dvrBytes = nullptr;
  MediaU64Fn playoutSample = nullptr;
  MediaU64Fn outputUnderrunFrames = nullptr;
  MediaU64Fn liveOverruns = nullptr;
  MediaU64Fn archiveOverruns = nullptr;
  MediaU64Fn dvrOutputOverruns = nullptr;
  MediaIntFn lastError = nullptr;

  // Looks one function up in the opened library, so library must be set first. A missing required
  // name throws, for example "libquorvanta_media.so has no qv_media_stop"; a missing optional one
  // leaves the slot null, and its caller has to test for that.
  template <typename Fn>
  void bind(Fn& slot, const char* name, bool required = true) {
    slot = reinterpret_cast<Fn>(dlsym(library, name));
    if (slot == nullptr && required) {
      throw std::runtime_error(std::string(kLibraryFile) + " has no " + name);
    }
  }
};

DynamicNativeListeningBindings::DynamicNativeListeningBindings(const std::string& libraryFolder)
    : fn_(std::make_unique<Symbols>()) {
  // A relative folder would be resolved against the current directory, and an empty one would turn
  // into the file system's root. An absolute path also keeps dlopen from searching the library
  // path.
  if (libraryFolder.empty() || libraryFolder[0] != '/') {
    throw std::runtime_error("no folder for the native libraries");
  }
  const std::string path = libraryFolder + "/" + kLibraryFile;
  // RTLD_NOW resolves the library's own undefined functions here, so a missing dependency fails at
  // construction and not in the middle of playback. RTLD_LOCAL keeps its symbols from serving
  // libraries loaded later.
  fn_->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (fn_->library == nullptr) {
    // dlerror() clears the message as it returns it, so it is read once and kept. It may be null,
    // which std::string must not be built from.
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot open ") + kLibraryFile + ": " +
                             (why != nullptr ? why : "unknown"));
  }
  // A constructor that throws gets no destructor call, so the library is closed here by hand. No
  // function has been called through the table yet, and the table itself is freed by its
  // unique_ptr.
  try {
    Symbols& s = *fn_;
    s.bind(s.create, "qv_media_create");
    s.bind(s.destroy, "qv_media_destroy");
    s.bind(s.startHls, "qv_media_start_hls");
    s.bind(s.hlsInputToken, "qv_media_get_hls_input_token");
    s.bind(s.stop, "qv_media_stop");
    s.bind(s.setPaused, "qv_media_set_paused");
    s.bind(s.setVolume, "qv_media_set_volume");
    s.bind(s.seekBehindLive, "qv_media_seek_behind_live");
    s.bind(s.setDvrWindowMinutes, "qv_media_set_dvr_window_minutes");
    s.bind(s.returnToLive, "qv_media_return_to_live");
    // The one optional name; setArchiveIngest() checks the slot before it calls.
    s.bind(s.setArchiveIngest, "qv_media_set_archive_ingest", false);
    s.bind(s.setExternalOutput, "qv_media_set_external_output");
    s.bind(s.outputToken, "qv_media_get_output_token");
    s.bind(s.detachExternalOutput, "qv_media_detach_external_output");
    s.bind(s.state, "qv_media_get_state");
    s.bind(s.dvrDurationSamples, "qv_media_get_dvr_duration_samples");
    s.bind(s.liveEdgeSample, "qv_media_get_live_edge_sample");
    s.bind(s.dvrBytes, "qv_media_get_dvr_bytes");
    s.bind(s.playoutSample, "qv_media_get_playout_sample");
    s.bind(s.outputUnderrunFrames, "qv_media_get_output_underrun_frames");
    s.bind(s.liveOverruns, "qv_media_get_live_overruns");
    s.bind(s.archiveOverruns, "qv_media_get_archive_overruns");
    s.bind(s.dvrOutputOverruns, "qv_media_get_dvr_output_overruns");
    s.bind(s.lastError, "qv_media_get_last_error");
  } catch (...) {
    dlclose(fn_->library);
    throw;
  }
}

// An empty or relative result from nativeLibraryFolder() ends in the constructor's exception.
std::unique_ptr<DynamicNativeListeningBindings>
DynamicNativeListeningBindings::forCurrentPlatform() {
  return std::make_unique<DynamicNativeListeningBindings>(nativeLibraryFolder());
}

// The library stays loaded: the audio plug-in's threads may still run in it.
DynamicNativeListeningBindings::~DynamicNativeListeningBindings() = default;

int64_t DynamicNativeListeningBindings::create(const std::string& dvrFolder, uint32_t windowMinutes,
                                               uint64_t byteBudget) {
  const std::string folder = dvrFolder;  // zero-terminated for the call
  // A null engine from the library comes out as 0, which is how callers see that creation failed.
  return static_cast<int64_t>(
      reinterpret_cast<uintptr_t>(fn_->create(folder.c_str(), windowMinutes, byteBudget)));
}

void DynamicNativeListeningBindings::destroy(int64_t engine) {
  fn_->destroy(mediaEngineOf(engine));
}

bool DynamicNativeListeningBindings::startHls(int64_t engine, const std::string& playlistUrl,
                                              const std::string& authorizationQuery) {
  // Both texts carry credentials; neither copy outlives the call.
  WipedText url(playlistUrl);
  // Both copies are destroyed after the result has been computed, so the pointers hold for the
  // whole call but not beyond it: the library has to copy what it needs later. The caller's own
  // strings are left as they are.
  WipedText query(authorizationQuery);
  return fn_->startHls(mediaEngineOf(engine), url.c_str(), query.c_str()) != 0;
}

// The unsigned token keeps its bits in the signed result, so a token of 2^63 or more reads as
// negative. Test it against 0, not for being positive.
int64_t DynamicNativeListeningBindings::hlsInputToken(int64_t engine) {
  return static_cast<int64_t>(fn_->hlsInputToken(mediaEngineOf(engine)));
}

void DynamicNativeListeningBindings::stop(int64_t engine) {
  fn_->stop(mediaEngineOf(engine));
}

bool DynamicNativeListeningBindings::setPaused(int64_t engine, bool paused) {
  return fn_->setPaused(mediaEngineOf(engine), paused ? 1 : 0) != 0;
}

bool DynamicNativeListeningBindings::seekBehindLive(int64_t engine, uint32_t milliseconds) {
  return fn_->seekBehindLive(mediaEngineOf(engine), milliseconds) != 0;
}

bool DynamicNativeListeningBindings::setDvrWindowMinutes(int64_t engine, uint32_t minutes) {
  return fn_->setDvrWindowMinutes(mediaEngineOf(engine), minutes) != 0;
}

bool DynamicNativeListeningBindings::returnToLive(int64_t engine) {
  return fn_->returnToLive(mediaEngineOf(engine)) != 0;
}

// A library without the switch gives the same false as one that refuses; callers cannot tell the
// two apart.
bool DynamicNativeListeningBindings::setArchiveIngest(int64_t engine, bool on) {
  return fn_->setArchiveIngest != nullptr &&
         fn_->setArchiveIngest(mediaEngineOf(engine), on ? 1 : 0) != 0;
}

bool DynamicNativeListeningBindings::setExternalOutput(int64_t engine, bool on) {
  return fn_->setExternalOutput(mediaEngineOf(engine), on ? 1 : 0) != 0;
}

int64_t DynamicNativeListeningBindings::outputToken(int64_t engine) {
  return static_cast<int64_t>(fn_->outputToken(mediaEngineOf(engine)));
}

// Takes the token from outputToken(), not an engine handle, and turns it back into the unsigned
// value the library issued.
bool DynamicNativeListeningBindings::detachExternalOutput(int64_t outputToken) {
  return fn_->detachExternalOutput(static_cast<uint64_t>(outputToken)) != 0;
}

int32_t DynamicNativeListeningBindings::state(int64_t engine) {
  return fn_->state(mediaEngineOf(engine));
}

// The argument names both the method and the table slot, so the two must be spelled alike. A new
// counter needs a declaration in the header, a slot, a bind() line and a line below.
#define QV_LISTENING_COUNTER(name)                                 \
  int64_t DynamicNativeListeningBindings::name(int64_t engine) {   \
    return static_cast<int64_t>(fn_->name(mediaEngineOf(engine))); \
  }
QV_LISTENING_COUNTER(dvrDurationSamples)
QV_LISTENING_COUNTER(liveEdgeSample)
QV_LISTENING_COUNTER(playoutSample)
QV_LISTENING_COUNTER(outputUnderrunFrames)
QV_LISTENING_COUNTER(liveOverruns)
QV_LISTENING_COUNTER(archiveOverruns)
QV_LISTENING_COUNTER(dvrOutputOverruns)
#undef QV_LISTENING_COUNTER

}  // namespace qv::listening
