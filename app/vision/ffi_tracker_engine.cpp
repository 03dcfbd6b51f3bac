/*
 * Runs the native tracker library behind the tracker engine interface. `VisionBindings` loads the
 * library, looks up its functions and refuses one whose ABI version or record sizes differ. An
 * engine owns one native tracker and one callback slot. The tracker's worker calls the slot's
 * trampoline, which posts to the main loop; there `handleNotification` reads the newest result and
 * emits it. Teardown has a fixed order, in `dispose()` and in the destructor: remove the callback,
 * destroy the tracker, which joins its worker, then free the slot.
 */
#include "vision/ffi_tracker_engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "base/thread_safe_poster.h"
#include "quorvanta_vision.h"
#include "vision/model/json_text.h"

namespace qv::tracking {

// The pointer types come from the library's header, so a changed signature there shows up at
// compile time in the calls below. `bind` fills the pointers and discards the set if one is
// missing.
struct VisionFunctions {
  decltype(&qvvis_abi_version) abiVersion = nullptr;
  decltype(&qvvis_struct_sizes) structSizes = nullptr;
  decltype(&qvvis_push_frame) pushFrame = nullptr;
  decltype(&qvvis_now_ms) nowMs = nullptr;
  decltype(&qvvis_default_params) defaultParams = nullptr;
  decltype(&qvvis_create) create = nullptr;
  decltype(&qvvis_destroy) destroy = nullptr;
  decltype(&qvvis_set_params) setParams = nullptr;
  decltype(&qvvis_set_callback) setCallback = nullptr;
  decltype(&qvvis_read_result) readResult = nullptr;
  decltype(&qvvis_read_small) readSmall = nullptr;
  decltype(&qvvis_autotune_start) autotuneStart = nullptr;
  decltype(&qvvis_autotune_cancel) autotuneCancel = nullptr;
  decltype(&qvvis_autotune_state) autotuneState = nullptr;
  decltype(&qvvis_autotune_report) autotuneReport = nullptr;
};

namespace {

// The callback carries no user pointer, so each live engine owns one of a
// fixed set of trampolines. A slot's target is read on the tracker's worker
// thread; it is cleared and freed only after qvvis_destroy joined that
// worker.
struct CallbackTarget {
  // Called from the tracker's worker, so the poster must outlive the tracker.
  base::ThreadSafePoster* poster;
  FfiTrackerEngine* engine;     // used on the main loop only
  std::shared_ptr<bool> alive;  // read on the main loop only
};

// `used` claims the slot and `target` says whom to notify. They are separate because a slot is
// claimed before its engine exists.
struct CallbackSlot {
  std::atomic<CallbackTarget*> target{nullptr};
  std::atomic<bool> used{false};
};

CallbackSlot gSlots[FfiTrackerEngine::kSlots];

template <int I>
void trampoline(std::int64_t seq) {
  // Acquire pairs with the release store in `create`, so the worker sees a completely built
  // target.
  CallbackTarget* t = gSlots[I].target.load(std::memory_order_acquire);
  if (!t) return;
  // The task copies the engine pointer and the flag instead of keeping `t`, because the target may
  // be freed before the main loop runs it. The flag is tested before the engine is touched.
  t->poster->post([engine = t->engine, alive = t->alive, seq] {
    if (*alive) engine->handleNotification(seq);
  });
}

template <std::size_t... I>
constexpr std::array<qvvis_result_callback, sizeof...(I)> makeTrampolines(
    std::index_sequence<I...>) {
  // One function is instantiated per slot index, so the function address itself tells which slot
  // was called.
  return {&trampoline<static_cast<int>(I)>...};
}

constexpr auto kTrampolines = makeTrampolines(std::make_index_sequence<FfiTrackerEngine::kSlots>());

// The compare-exchange lets just one of several threads win a free slot. With all slots taken the
// result is -1, and `create` then returns no engine.
int takeSlot() {
  for (int i = 0; i < FfiTrackerEngine::kSlots; ++i) {
    bool expected = false;
    if (gSlots[i].used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      return i;
    }
  }
  return -1;
}

// After qvvis_destroy returned (any thread).
void releaseSlot(int slot) {
  // The target goes before `used` is cleared; the other way round, a new owner could claim the
  // slot and have its own target deleted. A slot without a target is fine, as deleting null does
  // nothing.
  delete gSlots[slot].target.exchange(nullptr, std::memory_order_acq_rel);
  gSlots[slot].used.store(false, std::memory_order_release);
}

// Guards `gOpened` and is held during loading, so two threads cannot bind the same path twice.
std::mutex gOpenMutex;
// Holds successful bindings by path. A failed load is not remembered, so a later call tries again.
std::map<std::string, std::shared_ptr<const VisionBindings>> gOpened;

std::shared_ptr<const VisionBindings> bind(void* library) {
  auto fn = std::make_unique<VisionFunctions>();
  bool complete = true;
  // `auto&` takes on the type of the member, so the symbol is cast to exactly that function
  // pointer type.
  const auto look = [&](auto& slot, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) complete = false;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
  };
  look(fn->abiVersion, "qvvis_abi_version");
  look(fn->structSizes, "qvvis_struct_sizes");
  look(fn->pushFrame, "qvvis_push_frame");
  look(fn->nowMs, "qvvis_now_ms");
  look(fn->defaultParams, "qvvis_default_params");
  look(fn->create, "qvvis_create");
  look(fn->destroy, "qvvis_destroy");
  look(fn->setParams, "qvvis_set_params");
  look(fn->setCallback, "qvvis_set_callback");
  look(fn->readResult, "qvvis_read_result");
  look(fn->readSmall, "qvvis_read_small");
  look(fn->autotuneStart, "qvvis_autotune_start");
  look(fn->autotuneCancel, "qvvis_autotune_cancel");
  look(fn->autotuneState, "qvvis_autotune_state");
  look(fn->autotuneReport, "qvvis_autotune_report");
  // An incomplete set is dropped before any of its functions is called.
  if (!complete) return nullptr;
  auto bindings = std::make_shared<const VisionBindings>(std::move(fn));
  return bindings->compatible() ? bindings : nullptr;
}

float f32(double v) {
  return static_cast<float>(v);
}

std::int32_t flag(bool v) {
  return v ? 1 : 0;
}

TrackedObjectView viewOf(const QvvisObject& o) {
  return TrackedObjectView{o.found != 0, o.x, o.y, o.radius, o.confirmMs};
}

}  // namespace

// --- VisionBindings ---

VisionBindings::VisionBindings(std::unique_ptr<VisionFunctions> fn) : fn_(std::move(fn)) {}
// Defined here, where `VisionFunctions` is complete, as the `unique_ptr` needs for deleting it.
VisionBindings::~VisionBindings() = default;

// The version is compared first, so the sizes are asked only of a library with the expected
// version. Differing sizes would mean that the two sides lay out the records differently.
bool VisionBindings::compatible() const {
  if (fn_->abiVersion() != QVVIS_ABI_VERSION) return false;
  auto sizes = std::make_unique<std::int32_t[]>(2);
  fn_->structSizes(&sizes[0], &sizes[1]);
  return sizes[0] == QVVIS_PARAMS_SIZE && sizes[1] == QVVIS_RESULT_SIZE;
}

std::string visionLibraryPath() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  // `readlink` writes no terminating zero, so the string is built from the returned length.
  std::string dir(exe, static_cast<std::size_t>(n));
  // Keeps the slash: "/opt/app/run" becomes "/opt/app/". Without any slash, `npos + 1` wraps to 0
  // and the whole text is erased.
  dir.erase(dir.find_last_of('/') + 1);
  return dir + kVisionLibraryFile;
}

std::shared_ptr<const VisionBindings> VisionBindings::open() {
  const std::string path = visionLibraryPath();
  // Only an absolute path is opened, because `dlopen` would look up a bare file name in the
  // system's search paths.
  if (path.empty() || path.front() != '/') return nullptr;
  return open(path);
}

std::shared_ptr<const VisionBindings> VisionBindings::open(const std::string& path) {
  const std::lock_guard lock(gOpenMutex);
  if (auto it = gOpened.find(path); it != gOpened.end()) return it->second;
  // Never unloaded once bound: trackers may outlive any one owner.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  auto bindings = bind(library);
  if (!bindings) {
    ::dlclose(library);
    return nullptr;
  }
  gOpened.emplace(path, bindings);
  return bindings;
}

// --- FfiTrackerEngine ---

struct FfiTrackerEngine::Buffers {
  // Records reused from call to call. `small` starts empty and grows in `readSmall`.
  QvvisResult result{};
  QvvisParams params{};
  std::int32_t size[2] = {0, 0};
  std::unique_ptr<std::uint8_t[]> small;
};

std::unique_ptr<FfiTrackerEngine> FfiTrackerEngine::create(base::ThreadSafePoster& poster) {
  return create(VisionBindings::open(), poster);
}

std::unique_ptr<FfiTrackerEngine> FfiTrackerEngine::create(
    std::shared_ptr<const VisionBindings> bindings, base::ThreadSafePoster& poster) {
  if (!bindings) return nullptr;
  const int slot = takeSlot();
  if (slot < 0) return nullptr;
  void* handle = bindings->fn().create(1);
  if (!handle) {
    // The slot was claimed before the tracker was made, so it has to be given back here.
    releaseSlot(slot);
    return nullptr;
  }
  std::unique_ptr<FfiTrackerEngine> engine(new FfiTrackerEngine(bindings, handle, slot, poster));
  // The target is stored before the callback is set, so the first notification already finds it.
  gSlots[slot].target.store(new CallbackTarget{&poster, engine.get(), engine->alive_},
                            std::memory_order_release);
  bindings->fn().setCallback(static_cast<qvvis_tracker*>(handle), kTrampolines[slot]);
  return engine;
}

TrackerEngineFactory ffiTrackerEngineFactory(base::ThreadSafePoster& poster) {
  // The factory keeps a reference, so the poster must outlive it and the engines it makes.
  return [&poster]() -> std::unique_ptr<TrackerEngine> { return FfiTrackerEngine::create(poster); };
}

FfiTrackerEngine::FfiTrackerEngine(std::shared_ptr<const VisionBindings> bindings, void* handle,
                                   int slot, base::ThreadSafePoster& poster)
    : bindings_(std::move(bindings)),
      handle_(handle),
      slot_(slot),
      buffers_(std::make_unique<Buffers>()),
      poster_(poster) {}

// Clearing `alive_` turns notifications still queued into no-ops. Clearing `live_` tells a
// suspended `dispose()` that the members are gone.
FfiTrackerEngine::~FfiTrackerEngine() {
  *alive_ = false;
  *live_ = false;
  if (destroying_ && destroying_->thread.joinable()) {
    // A dispose() under way: its tracker is gone once this returns, and
    // the posted end finds the poster still there.
    destroying_->thread.join();
  }
  if (!handle_) return;
  // dispose() never ran: release here, so no worker calls in afterwards.
  auto* handle = static_cast<qvvis_tracker*>(std::exchange(handle_, nullptr));
  bindings_->fn().setCallback(handle, nullptr);
  bindings_->fn().destroy(handle);
  releaseSlot(slot_);
}

std::int64_t FfiTrackerEngine::trackerHandle() const {
  // The address travels as a plain integer in the camera's start request. It is 0 once the tracker
  // was given up.
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(handle_));
}

// Copies the settings field by field into the native record, narrowing doubles to floats. A new
// setting reaches the tracker only if it is added here. After `dispose()` the call does nothing.
void FfiTrackerEngine::setParams(const BallParams& p) {
  if (!handle_) return;
  QvvisParams& r = buffers_->params;
  r.size = QVVIS_PARAMS_SIZE;
  r.mode = p.mode == TrackMode::motion ? QVVIS_MODE_MOTION : QVVIS_MODE_COLOR;
  r.satMin = f32(p.satMin);
  for (std::size_t k = 0; k < 4; ++k) {
    r.slots[k] = QvvisSlot{flag(p.slots[k].on), f32(p.slots[k].hue), f32(p.slots[k].tol),
                           f32(p.slots[k].lmin), f32(p.slots[k].lmax)};
  }
  r.contrast = f32(p.contrast);
  r.motionThresh = f32(p.motionThresh);
  r.bgTau = f32(p.bgTau);
  r.width = p.width;
  r.iso = flag(p.iso);
  r.isoMargin = f32(p.isoMargin);
  r.holdMs = f32(p.holdMs);
  r.spot = f32(p.spot);
  r.skin = f32(p.skin);
  r.stable = f32(p.stable);
  r.zoom = f32(p.zoom);
  r.panX = f32(p.panX);
  r.panY = f32(p.panY);
  r.keepSmall = flag(p.keepSmall);
  r.abOn = flag(p.abOn);
  r.abTarget = f32(p.abTarget);
  r.abTau = f32(p.abTau);
  r.outOn = flag(p.outOn);
  r.scaleAuto = flag(p.scaleAuto);
  r.strokePx = f32(p.strokePx);
  r.smoothMs = f32(p.smoothMs);
  r.slew = f32(p.slew);
  r.minActive = f32(p.minActive);
  r.maxSpeed = f32(p.maxSpeed);
  r.stillHoldMs = f32(p.stillHoldMs);
  r.fadeMs = f32(p.fadeMs);
  bindings_->fn().setParams(static_cast<qvvis_tracker*>(handle_), &r);
}

void FfiTrackerEngine::handleNotification(std::int64_t seq) {
  // Several notifications can queue up before the main loop runs. If 5, 6 and 7 wait and the first
  // read already returns record 7, then 6 and 7 are dropped here.
  if (!handle_ || seq <= lastSeq_) return;
  QvvisResult& record = buffers_->result;
  record.size = QVVIS_RESULT_SIZE;
  // Zero means that no result was read; `lastSeq_` stays, so a later notification can still
  // deliver.
  if (bindings_->fn().readResult(static_cast<qvvis_tracker*>(handle_), &record) == 0) return;
  // The record may be newer than the notification: those queued behind it
  // are then dropped above.
  lastSeq_ = record.seq;
  if (results_.listenerCount() == 0) return;
  results_.emit(readTrackerResult(&record));
}

TrackerResult readTrackerResult(const void* bytes) {
  QvvisResult r;
  // Copying into a local record means the caller's bytes need no particular alignment.
  std::memcpy(&r, bytes, sizeof r);
  TrackerResult out;
  out.mode = r.mode == QVVIS_MODE_MOTION ? TrackMode::motion : TrackMode::ball;
  out.gpu = r.gpu == 1;
  out.trackWidth = r.trackWidth;
  out.trackHeight = r.trackHeight;
  for (std::size_t k = 0; k < 4; ++k) out.objects[k] = viewOf(r.objects[k]);
  out.motion = viewOf(r.motion);
  // Values the tracker marks as unknown are not copied, so the output keeps its defaults: the
  // stroke fields without a valid stroke, a frequency of 0 or less, a negative latency.
  if (r.strokeValid != 0) {
    out.axisDeg = r.axisDeg;
    out.rangePx = r.rangePx;
    if (r.strokeHz > 0) out.strokeHz = r.strokeHz;
  }
  out.packet.seq = r.packet.seq;
  out.packet.t = r.packet.t;
  out.packet.active = r.packet.active != 0;
  out.packet.pos = r.packet.pos;
  out.packet.amp = r.packet.amp;
  out.packet.speed = r.packet.speed;
  if (r.packet.freq > 0) out.packet.freq = r.packet.freq;
  if (r.latencyMs >= 0) out.latencyMs = r.latencyMs;
  out.fps = r.fps;
  return out;
}

std::optional<SmallImage> FfiTrackerEngine::readSmall() {
  if (!handle_) return std::nullopt;
  auto* handle = static_cast<qvvis_tracker*>(handle_);
  // The first call may find the buffer too small and learn the size, the second one copies. With
  // capacity 0 and 5000 bytes needed, 5000 are allocated and the loop runs again. If the image
  // outgrows the buffer once more, there is no image this time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int32_t n = bindings_->fn().readSmall(handle, buffers_->small.get(),
                                                     static_cast<std::int32_t>(smallCapacity_),
                                                     &buffers_->size[0], &buffers_->size[1]);
    if (n < 1) return std::nullopt;
    const auto needed = static_cast<std::size_t>(n);
    if (smallCapacity_ >= needed) {
      SmallImage image;
      image.width = buffers_->size[0];
      image.height = buffers_->size[1];
      image.pixels.assign(buffers_->small.get(), buffers_->small.get() + needed);
      return image;
    }
    buffers_->small = std::make_unique<std::uint8_t[]>(needed);
    smallCapacity_ = needed;
  }
  return std::nullopt;
}

void FfiTrackerEngine::startAutotune(int windowMs) {
  if (handle_) bindings_->fn().autotuneStart(static_cast<qvvis_tracker*>(handle_), windowMs);
}

void FfiTrackerEngine::cancelAutotune() {
  if (handle_) bindings_->fn().autotuneCancel(static_cast<qvvis_tracker*>(handle_));
}

AutotuneStatus FfiTrackerEngine::autotuneStatus() {
  if (!handle_) return {};
  auto progress = std::make_unique<float>(0.0f);
  const std::int32_t code =
      bindings_->fn().autotuneState(static_cast<qvvis_tracker*>(handle_), progress.get());
  static constexpr AutotuneState kStates[] = {AutotuneState::idle, AutotuneState::recording,
                                              AutotuneState::analysing, AutotuneState::ready};
  // The clamp keeps an unexpected code inside the table: -1 reads as idle, 9 as ready.
  return AutotuneStatus{*progress, kStates[std::clamp(code, 0, 3)]};
}

std::optional<Json> FfiTrackerEngine::takeAutotuneReport() {
  if (!handle_) return std::nullopt;
  auto* handle = static_cast<qvvis_tracker*>(handle_);
  // Called without a buffer, this returns the size to allocate; zero or less means there is no
  // report to take.
  const std::int32_t n = bindings_->fn().autotuneReport(handle, nullptr, 0);
  if (n <= 0) return std::nullopt;
  auto buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(n));
  const std::int32_t m = bindings_->fn().autotuneReport(handle, buffer.get(), n);
  if (m < 0) return std::nullopt;
  // The second call may return a length other than the first, so no more than the `n` bytes
  // allocated are read.
  const std::string text(reinterpret_cast<const char*>(buffer.get()),
                         static_cast<std::size_t>(std::min(m, n)));
  buffer.reset();
  auto value = parseJsonText(text);
  // Text that cannot be parsed throws, while valid JSON that is no object counts as no report.
  if (!value) throw std::runtime_error("the auto-tune report is not UTF-8 JSON");
  if (!value->is_object()) return std::nullopt;
  return value;
}

QCoro::Task<> FfiTrackerEngine::dispose() {
  if (!handle_) co_return;
  // The handle is emptied before the first wait, so the other methods do nothing while the tracker
  // is being destroyed, and a second `dispose()` returns at once.
  auto* handle = static_cast<qvvis_tracker*>(std::exchange(handle_, nullptr));
  *alive_ = false;
  const auto live = live_;  // the engine may go while we wait
  bindings_->fn().setCallback(handle, nullptr);
  // qvvis_destroy joins the worker and any analysis: off the main loop.
  // The trampoline is freed only after it returned.
  const auto destroying = std::make_shared<Destroying>();
  // Kept in a member so that the destructor can join the thread if the engine goes during the
  // wait.
  destroying_ = destroying;
  // The thread captures copies and no `this`, since the engine may be gone before it ends. Its
  // copy of the bindings keeps the function table alive.
  destroying->thread =
      std::thread([bindings = bindings_, handle, slot = slot_, poster = &poster_, destroying] {
        bindings->fn().destroy(handle);
        releaseSlot(slot);
        // The end is posted so that the coroutine resumes on the main loop and not on this thread.
        // `exchange` empties the waiter, so it is resumed at most once.
        poster->post([destroying] {
          destroying->done = true;
          if (auto waiter = std::exchange(destroying->waiter, {})) waiter.resume();
        });
      });
  ForgetWaiter forget{destroying.get()};
  DestroyedAwaiter awaiter{destroying.get()};
  co_await awaiter;
  if (destroying->thread.joinable()) destroying->thread.join();  // it has ended its work
  // From here on members are used, which is allowed only while the engine still exists.
  if (!*live) co_return;
  destroying_.reset();
  releaseBuffers();
}

// The capacity goes back to 0 together with the buffer, so the two keep agreeing. The methods that
// use the buffers return early by then, as `handle_` is null.
void FfiTrackerEngine::releaseBuffers() {
  buffers_.reset();
  smallCapacity_ = 0;
}

}  // namespace qv::tracking
