/*
 * Loads the renderer library, binds its C functions by name and wraps them in typed calls on an
 * opaque handle. open fills the Functions table that the other methods call through; create yields
 * the handle they take, and the caller passes it to destroy. Records cross the boundary as byte
 * buffers, encoded before a call or decoded after it. Separately, the texture host sends the same
 * handle over a method channel and turns the answer into a texture, nothing or an exception.
 */
#include "native_visualizer/visualizer_bindings.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include <cstring>

#include "base/platform_channel_error.h"
#include "engine/method_channel.h"
#include "engine/method_channel_coro.h"

namespace qv::visualizer {

namespace detail {

// The upload item the library reads: points, their count, the character
// word ids and their count.
struct QvvSentenceLayout {
  // The reserved words fill the gaps after the 32-bit counts, so the layout has no hidden padding.
  const std::uint8_t* points;
  std::uint32_t pointCount;
  std::uint32_t reserved0;
  const std::int32_t* ids;
  std::uint32_t idCount;
  std::uint32_t reserved1;
};
// Two 8-byte pointers and four 4-byte words make 32. With 4-byte pointers the size would be 24 and
// the build would stop here.
static_assert(sizeof(QvvSentenceLayout) == 32);

}  // namespace detail
using detail::QvvSentenceLayout;

namespace {

// Size of the first attempt only; pollWorkerEvent makes a second one for a longer payload.
constexpr std::size_t kWorkerPayloadCapacity = 16384;

// Copies instead of casting, since the offset need not be aligned for T. There is no bounds check:
// offset plus sizeof(T) must lie within bytes.
template <class T>
T get(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

engine::EncodableValue handleArgument(std::uintptr_t handle) {
  return engine::EncodableMap{{engine::EncodableValue("rendererHandle"),
                               engine::EncodableValue(static_cast<std::int64_t>(handle))}};
}

}  // namespace

// bind casts each symbol to the type of its field without any check, so these signatures must
// match the library's exports exactly.
struct FfiNativeVisualizerBindings::Functions {
  std::uint32_t (*abiVersion)();
  void* (*create)(std::uint32_t);
  void (*destroy)(void*);
  std::int32_t (*pollEvent)(void*, std::uint8_t*);
  std::int32_t (*setTextureId)(void*, std::int64_t);
  std::int32_t (*reportFallback)(void*, std::uint32_t, std::uint32_t);
  std::int32_t (*reportFrameMetrics)(void*, std::uint64_t, std::uint64_t);
  std::int32_t (*reportBackendLoss)(void*, std::uint32_t, std::uint32_t);
  std::int32_t (*send)(void*, const std::uint8_t*);
  std::int32_t (*recomputeCoordinates)(void*, const QvvSentenceLayout*, std::uint32_t);
  std::int32_t (*pollWorkerEvent)(void*, std::uint8_t*, std::uint8_t*, std::uint32_t);
  // Optional: without it worker events are polled.
  std::int32_t (*workerEventFd)(void*) = nullptr;
};

std::string rendererLibraryPath() {
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<std::size_t>(n));
  // Keeps the slash: "/opt/app/run" becomes "/opt/app/". Without any slash, npos + 1 wraps to 0
  // and the whole string goes, leaving a relative name that openForCurrentPlatform refuses.
  dir.erase(dir.find_last_of('/') + 1);
  return dir + kRendererLibraryFile;
}

std::unique_ptr<FfiNativeVisualizerBindings> FfiNativeVisualizerBindings::openForCurrentPlatform(
    std::unique_ptr<NativeVisualizerTextureHost> host) {
  const std::string path = rendererLibraryPath();
  // dlopen looks through its search path for a name without a slash, so only an absolute path goes
  // on.
  if (path.empty() || path.front() != '/') {
    throw NativeVisualizerError("the executable's folder is unknown");
  }
  return open(path, std::move(host));
}

std::unique_ptr<FfiNativeVisualizerBindings> FfiNativeVisualizerBindings::open(
    const std::string& file, std::unique_ptr<NativeVisualizerTextureHost> host) {
  // The library stays loaded for the life of the process: its render
  // thread may outlive any one handle's owner.
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // The loader's own text (paths, symbols) is for the log; the stage
    // shows what the person can act on.
    const char* why = ::dlerror();
    std::fprintf(stderr, "visualizer: cannot open %s: %s\n", file.c_str(), why ? why : "?");
    throw NativeVisualizerError(kRendererMissing);
  }
  auto fn = std::make_unique<Functions>();
  // The target type comes from the slot itself, so a new function needs only its field and one
  // bind line.
  const auto bind = [library](auto& slot, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) throw NativeVisualizerError(std::string("missing function ") + name);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  // A library that lacks a required function is closed again before the error goes on; this is the
  // one path that unloads it.
  try {
    bind(fn->abiVersion, "qvv_renderer_abi_version");
    bind(fn->create, "qvv_renderer_create");
    bind(fn->destroy, "qvv_renderer_destroy");
    bind(fn->pollEvent, "qvv_renderer_poll_event");
    bind(fn->setTextureId, "qvv_renderer_set_texture_id");
    bind(fn->reportFallback, "qvv_renderer_report_fallback");
    bind(fn->reportFrameMetrics, "qvv_renderer_report_frame_metrics");
    bind(fn->reportBackendLoss, "qvv_renderer_report_backend_loss");
    bind(fn->send, "qvv_renderer_send");
    bind(fn->recomputeCoordinates, "qvv_renderer_recompute_coordinates");
    bind(fn->pollWorkerEvent, "qvv_renderer_poll_worker_event");
    // Looked up without bind, because a null result is allowed here and makes workerEventFd return
    // -1.
    fn->workerEventFd =
        reinterpret_cast<std::int32_t (*)(void*)>(::dlsym(library, "qvv_renderer_worker_event_fd"));
  } catch (...) {
    ::dlclose(library);
    throw;
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<FfiNativeVisualizerBindings>(
      new FfiNativeVisualizerBindings(std::move(fn), std::move(host)));
}

FfiNativeVisualizerBindings::FfiNativeVisualizerBindings(
    std::unique_ptr<Functions> fn, std::unique_ptr<NativeVisualizerTextureHost> host)
    : fn_(std::move(fn)), host_(std::move(host)) {}

// Defined here, where Functions is a complete type. It destroys no renderer: every handle from
// create needs its own destroy call.
FfiNativeVisualizerBindings::~FfiNativeVisualizerBindings() = default;

// Passed on as the library gives it; open does not compare it with kRendererAbiVersion.
std::uint32_t FfiNativeVisualizerBindings::abiVersion() const {
  return fn_->abiVersion();
}

std::uintptr_t FfiNativeVisualizerBindings::create() const {
  return reinterpret_cast<std::uintptr_t>(fn_->create(0));
}

void FfiNativeVisualizerBindings::destroy(std::uintptr_t handle) const {
  fn_->destroy(reinterpret_cast<void*>(handle));
}

std::optional<VisualizerAbiEvent> FfiNativeVisualizerBindings::pollEvent(
    std::uintptr_t handle) const {
  std::array<std::uint8_t, kEventRecordSize> record{};
  const std::uint32_t size = kEventRecordSize;
  // The first four bytes tell the library how large the caller's record is, so they must be set
  // before the call.
  std::memcpy(record.data(), &size, 4);
  // Zero and negative results both come back as no event.
  if (fn_->pollEvent(reinterpret_cast<void*>(handle), record.data()) < 1) return std::nullopt;
  return decodeAbiEvent(record);
}

int FfiNativeVisualizerBindings::workerEventFd(std::uintptr_t handle) const {
  return fn_->workerEventFd ? fn_->workerEventFd(reinterpret_cast<void*>(handle)) : -1;
}

std::optional<VisualizerWorkerEvent> FfiNativeVisualizerBindings::pollWorkerEvent(
    std::uintptr_t handle) const {
  // The header must hold at least 40 bytes, because the payload length is read as four bytes at
  // offset 36.
  std::vector<std::uint8_t> header(kWorkerHeaderSize);
  const std::uint32_t size = kWorkerHeaderSize;
  std::memcpy(header.data(), &size, 4);
  std::vector<std::uint8_t> payload(kWorkerPayloadCapacity);
  void* h = reinterpret_cast<void*>(handle);
  std::int32_t result = fn_->pollWorkerEvent(h, header.data(), payload.data(),
                                             static_cast<std::uint32_t>(payload.size()));
  if (result == -2) {
    // The payload did not fit: the header says how long it is.
    payload.assign(get<std::uint32_t>(header, 36), 0);
    result = fn_->pollWorkerEvent(h, header.data(), payload.data(),
                                  static_cast<std::uint32_t>(payload.size()));
  }
  if (result != 1) return std::nullopt;
  // Capped at the buffer's size, so the span stays within it whatever length the header gives.
  const std::size_t length = std::min<std::size_t>(get<std::uint32_t>(header, 36), payload.size());
  return decodeWorkerEvent(header, std::span<const std::uint8_t>(payload.data(), length));
}

bool FfiNativeVisualizerBindings::sendMessage(std::uintptr_t handle,
                                              const VisualizerMessage& message) const {
  // An invalid message is refused before it is encoded and does not reach the library.
  if (!isValid(message)) return false;
  const CommandRecord record = encode(message);
  return fn_->send(reinterpret_cast<void*>(handle), record.data()) == 1;
}

// Any nonzero answer counts as success here and in reportFallback, while sendMessage and
// recomputeCoordinates accept only 1.
bool FfiNativeVisualizerBindings::setTextureId(std::uintptr_t handle, std::int64_t id) const {
  return fn_->setTextureId(reinterpret_cast<void*>(handle), id) != 0;
}

bool FfiNativeVisualizerBindings::reportFallback(std::uintptr_t handle, std::uint32_t backend,
                                                 std::uint32_t reason) const {
  return fn_->reportFallback(reinterpret_cast<void*>(handle), backend, reason) != 0;
}

bool FfiNativeVisualizerBindings::recomputeCoordinates(
    std::uintptr_t handle, const std::vector<TextSamples>& sentences) const {
  // Buffers of our own, freed on every way out.
  std::vector<QvvSentenceLayout> items(std::max<std::size_t>(sentences.size(), 1));
  // Both outer vectors get their full size up front. The items point into the inner buffers, which
  // must neither move nor shrink until the call returns.
  std::vector<std::vector<std::uint8_t>> points(sentences.size());
  std::vector<std::vector<std::int32_t>> ids(sentences.size());
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    points[i] = encodePoints(sentences[i]);
    // An empty vector may have a null data pointer, so one filler element is added before the
    // address is taken. The counts below come from the sentence and stay 0. An empty sentence list
    // is handled the same way, with one blank item and a count of 0.
    if (points[i].empty()) points[i].resize(1);
    ids[i].assign(sentences[i].charWordIds.begin(), sentences[i].charWordIds.end());
    if (ids[i].empty()) ids[i].resize(1);
    items[i] = QvvSentenceLayout{
        points[i].data(), static_cast<std::uint32_t>(sentences[i].points.size()),      0,
        ids[i].data(),    static_cast<std::uint32_t>(sentences[i].charWordIds.size()), 0};
  }
  // The buffers are freed on return, so the library may use these pointers only during the call.
  return fn_->recomputeCoordinates(reinterpret_cast<void*>(handle), items.data(),
                                   static_cast<std::uint32_t>(sentences.size())) == 1;
}

MethodChannelNativeVisualizerTextureHost::MethodChannelNativeVisualizerTextureHost(
    engine::BinaryMessenger& messenger)
    : channel_(std::make_unique<engine::MethodChannel>(messenger, "native_visualizer/texture")) {}

// Defined here because the header only declares MethodChannel, and unique_ptr needs the complete
// type to delete it.
MethodChannelNativeVisualizerTextureHost::~MethodChannelNativeVisualizerTextureHost() = default;

namespace {
// Returns quietly for a successful response, even one with a null value; attachRenderer deals with
// that itself.
void throwUnlessOk(const engine::MethodResponse& response, const std::string& method) {
  if (response.kind == engine::MethodResponse::Kind::error) {
    throw base::PlatformChannelError::answered(response.error.code, response.error.message);
  }
  if (response.kind == engine::MethodResponse::Kind::notImplemented) {
    throw base::PlatformChannelError::missingPlugin("native_visualizer/texture", method);
  }
}

// An integer may arrive in either width, so both are accepted and widened. A missing key and a
// value of another type both give none.
std::optional<std::int64_t> integerAt(const engine::EncodableMap& map, const char* key) {
  const auto it = map.find(engine::EncodableValue(key));
  if (it == map.end()) return std::nullopt;
  if (const auto* v = it->second.get<std::int32_t>()) return *v;
  if (const auto* v = it->second.get<std::int64_t>()) return *v;
  return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<NativeVisualizerTexture>>
MethodChannelNativeVisualizerTextureHost::attachRenderer(std::uintptr_t handle) {
  engine::EncodableValue args = handleArgument(handle);
  QCoro::Task<engine::MethodResponse> call =
      engine::invokeMethodAsync(*channel_, "attachRenderer", std::move(args));
  const engine::MethodResponse response = co_await std::move(call);
  throwUnlessOk(response, "attachRenderer");
  // A null answer means there is no texture for this renderer and is not an error. An answer of
  // the wrong shape ends in the throw below.
  if (response.value.isNull()) co_return std::nullopt;
  const auto* map = response.value.get<engine::EncodableMap>();
  if (map) {
    const auto texture = integerAt(*map, "textureId");
    const auto backend = integerAt(*map, "backendId");
    // Texture id 0 is valid and a negative one is refused; the backend id only has to be present
    // as an integer.
    if (texture && *texture >= 0 && backend) co_return NativeVisualizerTexture{*texture, *backend};
  }
  throw NativeVisualizerError("Invalid native visualizer texture result");
}

QCoro::Task<> MethodChannelNativeVisualizerTextureHost::detachRenderer(std::uintptr_t handle) {
  engine::EncodableValue args = handleArgument(handle);
  QCoro::Task<engine::MethodResponse> call =
      engine::invokeMethodAsync(*channel_, "detachRenderer", std::move(args));
  const engine::MethodResponse response = co_await std::move(call);
  // Only failure matters here; a value in the answer is ignored.
  throwUnlessOk(response, "detachRenderer");
}

}  // namespace qv::visualizer
