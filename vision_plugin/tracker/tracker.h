#pragma once

// The object behind a qvvis_ handle: one input slot for camera frames, the
// parameters, a worker thread that turns frames into published results, and
// the auto-tune recording with its analysis thread.
//
// Three locks, never held together: the frame lock (input slot, params,
// running flag; with the worker's condition variable), the result lock
// (latest result and small image) and the auto-tune lock. The pipeline, the
// output stage and the callback run outside all of them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta_vision.h"
#include "tracker/autotune.h"
#include "tracker/pipeline.h"
#include "tracker/tracker_clock.h"

namespace qv::vision {

using AutotuneAnalyser = std::function<std::string(const AutotuneCapture&)>;

struct TrackerOptions {
  int32_t mode = 0;               // 1 asks for the GPU pipeline
  TrackerClock* clock = nullptr;  // the system clock when null; outlives the tracker
  PipelineFactory gpuFactory;     // the build's GPU pipeline when empty
  AutotuneAnalyser analyser;      // analyseCapture when empty
};

class Tracker {
 public:
  enum class AutotuneState : int32_t { idle = 0, recording = 1, analysing = 2, ready = 3 };

  // Null when the worker thread cannot be started.
  static std::unique_ptr<Tracker> create(TrackerOptions options);
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // False (and nothing changes) for bad arguments.
  bool pushFrame(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                 int32_t format, double timestampMs);
  bool setParams(const QvvisParams* params);
  void setCallback(qvvis_result_callback fn);
  bool readResult(QvvisResult& out) const;
  int32_t readSmall(uint8_t* buf, int32_t capacity, int32_t* width, int32_t* height) const;

  void autotuneStart(int32_t durationMs);
  void autotuneCancel();
  int32_t autotuneState(float* progress) const;
  int32_t autotuneReport(uint8_t* buf, int32_t capacity);

  // Stops and joins the worker and any analysis thread; the tracker then
  // publishes nothing more. Idempotent.
  void shutdown();
  bool onWorkerThread() const;

 private:
  explicit Tracker(TrackerOptions options);
  struct WorkerState;
  struct FrameJob;

  void workerMain();
  void processFrame(WorkerState& w, const FrameJob& job, std::unique_ptr<Pipeline>& pipeline);
  void measureBalance(WorkerState& w, const FrameJob& job, double taken) const;
  void collectAutotune(WorkerState& w, const FrameJob& job, double taken);
  bool pollSums(Pipeline& pipeline, PipelineSums& sums);
  void publish(QvvisResult& result);
  void analysisMain(uint64_t generation, AutotuneCapture capture);
  void resetCaptureLocked();

  TrackerClock& clock_;
  const int32_t requestedMode_;
  PipelineFactory gpuFactory_;
  AutotuneAnalyser analyser_;

  // Frame lock.
  mutable std::mutex frameMutex_;
  std::condition_variable frameCv_;
  std::vector<uint8_t> pushBuffer_;
  std::vector<uint8_t> workBuffer_;
  int32_t pushWidth_ = 0;
  int32_t pushHeight_ = 0;
  int32_t pushFormat_ = 0;
  double pushStampMs_ = -1;
  bool pending_ = false;
  bool running_ = true;
  QvvisParams params_;

  // Result lock.
  mutable std::mutex resultMutex_;
  QvvisResult latest_{};
  bool hasResult_ = false;
  int64_t lastSeq_ = 0;
  std::vector<uint8_t> small_;
  int32_t smallWidth_ = 0;
  int32_t smallHeight_ = 0;

  // Auto-tune lock.
  mutable std::mutex autotuneMutex_;
  AutotuneState autotune_ = AutotuneState::idle;
  uint64_t generation_ = 0;
  double durationMs_ = kAutotuneMinDurationMs;
  double startMs_ = -1;
  double lastSampleMs_ = -1e9;
  AutotuneCapture capture_;
  std::string report_;
  std::thread analysisThread_;

  std::atomic<qvvis_result_callback> callback_{nullptr};
  std::thread worker_;
  std::thread::id workerId_;
};

}  // namespace qv::vision
