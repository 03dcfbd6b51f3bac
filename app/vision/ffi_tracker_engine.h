#pragma once
// The tracker of libquorvanta_vision_plugin.so through its qvvis_ functions.

#include <coroutine>
#include <memory>
#include <string>
#include <thread>

#include "vision/tracker_engine.h"

namespace qv::base {
class ThreadSafePoster;
}

namespace qv::tracking {

inline constexpr const char* kVisionLibraryFile = "libquorvanta_vision_plugin.so";

// The fifteen functions, bound from one library.
struct VisionFunctions;

class VisionBindings {
 public:
  // The library beside the executable (the copy the runner loaded).
  static std::shared_ptr<const VisionBindings> open();
  // A library by absolute path. A compatible one is kept for the rest of the
  // process; a refusal keeps nothing, so the next call tries again.
  static std::shared_ptr<const VisionBindings> open(const std::string& path);

  explicit VisionBindings(std::unique_ptr<VisionFunctions> fn);
  ~VisionBindings();
  const VisionFunctions& fn() const { return *fn_; }
  // Interface version 1 with the 196- and 296-byte records.
  bool compatible() const;

 private:
  std::unique_ptr<VisionFunctions> fn_;
};

// Where the application looks for the library.
std::string visionLibraryPath();

class FfiTrackerEngine final : public TrackerEngine {
 public:
  // None when the library is refused, no callback slot is free or the
  // tracker cannot be made. Results are posted through `poster`, which must
  // outlive the engine.
  static std::unique_ptr<FfiTrackerEngine> create(std::shared_ptr<const VisionBindings> bindings,
                                                  base::ThreadSafePoster& poster);
  static std::unique_ptr<FfiTrackerEngine> create(base::ThreadSafePoster& poster);

  // Without dispose(), releases the tracker here, joining its worker.
  ~FfiTrackerEngine() override;
  FfiTrackerEngine(const FfiTrackerEngine&) = delete;
  FfiTrackerEngine& operator=(const FfiTrackerEngine&) = delete;

  base::Broadcast<TrackerResult>& results() override { return results_; }
  void setParams(const BallParams& params) override;
  std::optional<SmallImage> readSmall() override;
  void startAutotune(int windowMs) override;
  void cancelAutotune() override;
  AutotuneStatus autotuneStatus() override;
  std::optional<Json> takeAutotuneReport() override;
  QCoro::Task<> dispose() override;
  std::int64_t trackerHandle() const override;

  // A result notification, on the main loop (the callback posts it here).
  // Stale ones, not newer than the last result read, are dropped.
  void handleNotification(std::int64_t seq);

  bool disposed() const { return handle_ == nullptr; }
  std::int64_t lastSeq() const { return lastSeq_; }
  std::size_t smallCapacity() const { return smallCapacity_; }

  // Trackers that can be live at once (one callback slot each).
  static constexpr int kSlots = 8;

 private:
  struct Buffers;
  // qvvis_destroy on a thread of its own; its end is posted to the main
  // loop, where it resumes the dispose() waiting for it.
  struct Destroying {
    std::thread thread;
    bool done = false;
    std::coroutine_handle<> waiter;
  };
  struct DestroyedAwaiter {
    Destroying* state;  // kept alive by the waiting frame
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
  };
  // A frame destroyed while it waits is not resumed.
  struct ForgetWaiter {
    Destroying* state;
    ~ForgetWaiter() { state->waiter = {}; }
  };
  FfiTrackerEngine(std::shared_ptr<const VisionBindings> bindings, void* handle, int slot,
                   base::ThreadSafePoster& poster);
  void releaseBuffers();

  std::shared_ptr<const VisionBindings> bindings_;
  void* handle_;
  int slot_;
  std::unique_ptr<Buffers> buffers_;
  std::size_t smallCapacity_ = 0;
  std::int64_t lastSeq_ = 0;
  base::Broadcast<TrackerResult> results_;
  base::ThreadSafePoster& poster_;
  std::shared_ptr<Destroying> destroying_;
  // Notifications count while true; false from dispose on.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // False once the object is gone.
  std::shared_ptr<bool> live_ = std::make_shared<bool>(true);
};

// FfiTrackerEngine::create over the library beside the executable.
TrackerEngineFactory ffiTrackerEngineFactory(base::ThreadSafePoster& poster);

// Reads one QvvisResult record (296 bytes).
TrackerResult readTrackerResult(const void* record);

}  // namespace qv::tracking
