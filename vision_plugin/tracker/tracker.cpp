/*
 * Runs ball tracking on a worker thread that works on the newest pushed frame. pushFrame copies
 * pixels into a buffer, the worker swaps it out, runs the pipeline, updates tracks and packet,
 * then stores a result and calls the callback with its number. frameMutex_ guards the pushed frame
 * and parameters, resultMutex_ the published result and small image, autotuneMutex_ the recording
 * and report. Auto-tune gathers samples on the worker and hands them to a second thread, whose
 * report counts only while its generation is current.
 */
#include "tracker/tracker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tracker/output_stage.h"

namespace qv::vision {

namespace {

// Together with the poll time this limits the wait for one frame's sums to about 20 ms.
constexpr int kSumPolls = 200;
constexpr double kSumPollMs = 0.1;
constexpr double kBalanceEveryMs = 100;
constexpr int kBalanceRows = 18;
constexpr int kBalanceCols = 32;
constexpr double kBalanceScale = kBalanceRows * kBalanceCols * 255.0;  // 146880

}  // namespace

// Lives on the worker thread only.
struct Tracker::WorkerState {
  struct Balance {
    bool hasPrevious = false;
    double lastMs = 0;
    double r = 0.5;
    double g = 0.5;
    double b = 0.5;
    double luma = 0;
  };

  ObjectTrack slots[4];
  ObjectTrack motion;
  PacketShaper shaper;
  StrokeAnalysis stroke;
  Balance balance;
  BalanceGains gains;
  int32_t prevMode = -1;
  bool prevOn[4] = {false, false, false, false};
  // Starting as true makes a first frame with the output already off send the idle packet as well.
  bool prevOutOn = true;
  // The idle packet waits here because the frame that switched the output off may end without sums
  // and publish nothing.
  bool resetPending = false;
  QvvisBallPacket resetPacket{};
  double fps = 0;
  bool hasPrevFrame = false;
  double prevTaken = 0;
  double taken = 0;
  int32_t prevWidth = 0;
  int32_t prevHeight = 0;
  std::vector<uint8_t> smallBack;
  AreaSampler autotuneSampler;
};

// pixels points into workBuffer_ and holds until the worker's next swap. Rows are packed, width *
// 4 bytes each.
struct Tracker::FrameJob {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;
  double stampMs = -1;
  QvvisParams params{};
};

Tracker::Tracker(TrackerOptions options)
    : clock_(options.clock != nullptr ? *options.clock : systemTrackerClock()),
      requestedMode_(options.mode),
      gpuFactory_(std::move(options.gpuFactory)),
      analyser_(std::move(options.analyser)),
      params_(defaultParams()) {}

std::unique_ptr<Tracker> Tracker::create(TrackerOptions options) {
  std::unique_ptr<Tracker> tracker(new Tracker(std::move(options)));
  try {
    tracker->worker_ = std::thread(&Tracker::workerMain, tracker.get());
  } catch (...) {
    return nullptr;
  }
  // Set after the thread has started, which is early enough: the worker waits for a frame, and
  // none can be pushed before create returns.
  tracker->workerId_ = tracker->worker_.get_id();
  return tracker;
}

Tracker::~Tracker() {
  shutdown();
}

bool Tracker::onWorkerThread() const {
  return std::this_thread::get_id() == workerId_;
}

void Tracker::shutdown() {
  {
    // Changing the flag under the mutex keeps the worker from missing the wake-up between testing
    // its condition and going to sleep.
    std::lock_guard lock(frameMutex_);
    running_ = false;
  }
  frameCv_.notify_all();
  if (worker_.joinable()) {
    if (onWorkerThread())
      worker_.detach();  // never join oneself; the caller broke the contract
    else
      worker_.join();
  }
  // The worker is stopped first because it can start an analysis thread. The handle is moved out
  // and joined without the lock, since analysisMain needs that mutex to finish. A second call
  // finds nothing left to join.
  std::thread analysis;
  {
    std::lock_guard lock(autotuneMutex_);
    autotune_ = AutotuneState::idle;  // a running analysis discards its report
    ++generation_;
    analysis = std::move(analysisThread_);
  }
  if (analysis.joinable()) analysis.join();
}

bool Tracker::pushFrame(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                        int32_t format, double timestampMs) {
  if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxFrameSide ||
      height > kMaxFrameSide)
    return false;
  const int64_t rowBytes = static_cast<int64_t>(width) * 4;
  // Also refuses zero and negative strides. A row of 1920 pixels needs 7680 bytes.
  if (static_cast<int64_t>(stride) < rowBytes) return false;
  const auto row = static_cast<size_t>(rowBytes);
  const size_t total = row * static_cast<size_t>(height);
  {
    std::lock_guard lock(frameMutex_);
    // A frame the worker has not taken yet is overwritten, so a slow worker skips frames instead
    // of queueing them.
    pushBuffer_.resize(total);
    uint8_t* dst = pushBuffer_.data();
    if (static_cast<int64_t>(stride) == rowBytes) {
      std::memcpy(dst, pixels, total);
    } else {
      // Row padding is dropped here; the later stages compute addresses from width * 4 alone.
      for (int32_t r = 0; r < height; ++r)
        std::memcpy(dst + static_cast<size_t>(r) * row,
                    pixels + static_cast<int64_t>(r) * static_cast<int64_t>(stride), row);
    }
    pushWidth_ = width;
    pushHeight_ = height;
    pushFormat_ = format;
    pushStampMs_ = timestampMs;
    pending_ = true;
  }
  frameCv_.notify_one();
  return true;
}

bool Tracker::setParams(const QvvisParams* params) {
  // A larger structure is accepted, but just the part known here is copied. The worker takes its
  // copy together with a frame, so changes apply from the next frame it picks up.
  if (params == nullptr || params->size < QVVIS_PARAMS_SIZE) return false;
  std::lock_guard lock(frameMutex_);
  std::memcpy(&params_, params, QVVIS_PARAMS_SIZE);
  return true;
}

void Tracker::setCallback(qvvis_result_callback fn) {
  // A call of the old function that the worker has already begun may still be running when this
  // returns.
  callback_.exchange(fn, std::memory_order_acq_rel);
}

bool Tracker::readResult(QvvisResult& out) const {
  std::lock_guard lock(resultMutex_);
  if (!hasResult_) return false;
  out = latest_;
  return true;
}

int32_t Tracker::readSmall(uint8_t* buf, int32_t capacity, int32_t* width, int32_t* height) const {
  std::lock_guard lock(resultMutex_);
  const auto n = static_cast<int32_t>(small_.size());
  if (n == 0) return 0;
  if (width != nullptr) *width = smallWidth_;
  if (height != nullptr) *height = smallHeight_;
  // A null or too small buffer gets no pixels, yet the size and dimensions are still reported, so
  // a caller can ask first and allocate afterwards.
  if (buf != nullptr && capacity >= n) std::memcpy(buf, small_.data(), small_.size());
  return n;
}

void Tracker::resetCaptureLocked() {
  capture_ = AutotuneCapture{};
}

void Tracker::autotuneStart(int32_t durationMs) {
  std::lock_guard lock(autotuneMutex_);
  if (autotune_ == AutotuneState::recording || autotune_ == AutotuneState::analysing) return;
  ++generation_;
  autotune_ = AutotuneState::recording;
  // The negative start makes the clock begin with the first recorded frame, not with this call,
  // and the far past sample time makes that frame a sample.
  startMs_ = -1;
  lastSampleMs_ = -1e9;
  durationMs_ = std::max<double>(durationMs, kAutotuneMinDurationMs);
  resetCaptureLocked();
  report_.clear();
}

void Tracker::autotuneCancel() {
  std::lock_guard lock(autotuneMutex_);
  // The new number makes an analysis still running drop its report when it finishes.
  ++generation_;
  autotune_ = AutotuneState::idle;
  resetCaptureLocked();
  report_.clear();
}

int32_t Tracker::autotuneState(float* progress) const {
  const double now = clock_.monotonicMs();
  std::lock_guard lock(autotuneMutex_);
  if (progress != nullptr) {
    switch (autotune_) {
      case AutotuneState::idle:
        *progress = 0;
        break;
      case AutotuneState::recording:
        *progress = startMs_ < 0
                        ? 0.0f
                        : static_cast<float>(clampSafe((now - startMs_) / durationMs_, 0, 1));
        break;
      default:
        *progress = 1;
    }
  }
  return static_cast<int32_t>(autotune_);
}

int32_t Tracker::autotuneReport(uint8_t* buf, int32_t capacity) {
  std::lock_guard lock(autotuneMutex_);
  if (autotune_ != AutotuneState::ready) return -1;
  const auto length = static_cast<int64_t>(report_.size());
  if (length >= std::numeric_limits<int32_t>::max()) return -1;
  // When the text does not fit, the needed size including the terminator is returned and the
  // report stays. A 500 byte report gives 501 for a null buffer, then 500 once it is copied, after
  // which it is gone.
  if (buf == nullptr || static_cast<int64_t>(capacity) < length + 1)
    return static_cast<int32_t>(length + 1);
  std::memcpy(buf, report_.data(), report_.size());
  buf[length] = 0;
  report_.clear();
  autotune_ = AutotuneState::idle;
  return static_cast<int32_t>(length);
}

void Tracker::workerMain() {
  try {
    std::unique_ptr<Pipeline> pipeline;
    if (requestedMode_ == 1) {
      std::string error;  // the processor pipeline serves instead; nothing to report
      try {
        pipeline = gpuFactory_ ? gpuFactory_(error) : gpuPipelineFactory()(error);
      } catch (...) {
        pipeline.reset();
      }
    }
    if (!pipeline) pipeline = makeCpuPipeline();
    auto w = std::make_unique<WorkerState>();
    std::unique_lock lock(frameMutex_);
    for (;;) {
      frameCv_.wait(lock, [this] { return pending_ || !running_; });
      if (!running_) break;
      // Swapping costs no copy and lets callers fill the other buffer while this frame is
      // processed without the lock.
      pushBuffer_.swap(workBuffer_);
      pending_ = false;
      FrameJob job;
      job.pixels = workBuffer_.data();
      job.width = pushWidth_;
      job.height = pushHeight_;
      job.format = pushFormat_;
      job.stampMs = pushStampMs_;
      std::memcpy(&job.params, &params_, QVVIS_PARAMS_SIZE);
      lock.unlock();
      try {
        processFrame(*w, job, pipeline);
      } catch (...) {
        // A frame that fails (out of memory) publishes nothing; the next one runs.
      }
      lock.lock();
      // Also done after a failed frame, so the next rate measurement spans one frame interval.
      w->prevTaken = w->taken;
      w->hasPrevFrame = true;
    }
  } catch (...) {
    // Nothing leaves the thread; the tracker just stops publishing.
  }
}

void Tracker::processFrame(WorkerState& w, const FrameJob& job,
                           std::unique_ptr<Pipeline>& pipeline) {
  const QvvisParams& p = job.params;
  const double taken = clock_.monotonicMs();
  w.taken = taken;

  if (job.width != w.prevWidth || job.height != w.prevHeight) {
    w.balance.hasPrevious = false;  // a new resolution restarts the smoothing
    w.prevWidth = job.width;
    w.prevHeight = job.height;
  }
  if (w.hasPrevFrame) {
    const double instant = 1000.0 / std::max(taken - w.prevTaken, 1.0);
    // The rate moves a tenth of the way per frame: a 20 ms gap is 50, which takes 60 to 59. The 1
    // ms floor caps a single reading at 1000.
    w.fps = w.fps == 0 ? instant : 0.1 * instant + 0.9 * w.fps;
  }

  const int32_t mode = isMotionMode(p.mode) ? QVVIS_MODE_MOTION : QVVIS_MODE_COLOR;
  // Tracks and background of one mode mean nothing in the other. The first frame, with prevMode at
  // -1, has nothing to reset.
  if (w.prevMode != -1 && mode != w.prevMode) {
    for (ObjectTrack& t : w.slots) resetTrack(t);
    resetTrack(w.motion);
    pipeline->resetBackground();
  }
  w.prevMode = mode;
  for (int k = 0; k < 4; ++k) {
    const bool on = p.slots[k].on != 0;
    w.slots[k].enabled = on;
    if (w.prevOn[k] && !on) resetTrack(w.slots[k]);
    w.prevOn[k] = on;
  }
  w.motion.enabled = true;
  const bool outOn = p.outOn != 0;
  if (w.prevOutOn && !outOn) {
    w.resetPacket = idlePacket(w.shaper, clock_.wallMs());
    w.resetPending = true;
  }
  w.prevOutOn = outOn;

  // Must precede process and collectAutotune, which both use the gains set here.
  measureBalance(w, job, taken);

  const FrameView frame{job.pixels, job.width, job.height, job.width * 4, job.format};
  pipeline->process(frame, p, w.gains, taken, job.stampMs);
  if (!pipeline->healthy()) {
    // The same frame is run again on the replacement, so it is not lost in the change.
    pipeline = makeCpuPipeline();  // for good
    pipeline->process(frame, p, w.gains, taken, job.stampMs);
  }
  if (p.keepSmall) {
    int32_t sw = 0;
    int32_t sh = 0;
    if (pipeline->readSmall(w.smallBack, sw, sh)) {
      std::lock_guard lock(resultMutex_);
      small_.swap(w.smallBack);
      smallWidth_ = sw;
      smallHeight_ = sh;
    }
  }
  // Placed before the sums are awaited, so a frame that yields none can still be recorded.
  collectAutotune(w, job, taken);

  PipelineSums sums;
  if (!pollSums(*pipeline, sums)) return;
  // Sums may belong to an earlier frame than this job, which is why time, sizes and crop below
  // come from sums.
  if (sums.mode != mode) return;  // computed before a mode switch

  updateObjects(p, sums, w.slots, w.motion);
  ObjectTrack& primary = mode == QVVIS_MODE_MOTION ? w.motion : w.slots[0];
  const StrokeAnalysis* stroke = nullptr;
  // If the path is too short, w.stroke still holds an older analysis; leaving the pointer null
  // keeps that out of the packet and result.
  if (primary.found &&
      analyseStroke(primary.history, primary.axisKnown, primary.axisX, primary.axisY, w.stroke))
    stroke = &w.stroke;
  const QvvisBallPacket packet =
      shapePacket(w.shaper, p, primary, sums.timeMs, clock_.wallMs(), stroke);

  QvvisResult r{};
  r.size = QVVIS_RESULT_SIZE;
  r.timeMs = sums.timeMs;
  r.mode = mode;
  r.gpu = pipeline->isGpu() ? 1 : 0;
  r.frameWidth = sums.frameWidth;
  r.frameHeight = sums.frameHeight;
  r.trackWidth = sums.trackWidth;
  r.trackHeight = sums.trackHeight;
  r.cropX = static_cast<float>(sums.crop.left);
  r.cropY = static_cast<float>(sums.crop.top);
  r.cropSize = static_cast<float>(sums.crop.size);
  for (int k = 0; k < 4; ++k) r.objects[k] = publishedObject(w.slots[k]);
  r.motion = publishedObject(w.motion);
  r.motion.enabled = 1;
  r.motionFill = static_cast<float>(w.motion.motionFill);
  if (stroke != nullptr) {
    // Says that an analysis ran; strokeHz can still be -1 when the range is small or crossings are
    // few.
    r.strokeValid = 1;
    r.axisDeg = static_cast<float>(stroke->axisDeg);
    r.rangePx = static_cast<float>(stroke->rangePx);
    r.strokeHz = static_cast<float>(stroke->strokeHz);
  } else {
    r.strokeHz = -1;
  }
  r.packet = packet;
  if (w.resetPending) {
    // The idle packet replaces the shaped one but takes its later number, so packet numbers keep
    // rising, with one skipped.
    r.packet = w.resetPacket;
    r.packet.seq = packet.seq;
    w.resetPending = false;
  }
  const double now = clock_.monotonicMs();
  r.latencyMs = sums.frameTimeMs >= 0 ? static_cast<float>(now - sums.frameTimeMs) : -1.0f;
  r.procMs = static_cast<float>(now - taken);
  r.gain = w.gains.gain;
  r.gainR = w.gains.r;
  r.gainG = w.gains.g;
  r.gainB = w.gains.b;
  r.luma = static_cast<float>(w.balance.luma);
  r.fps = static_cast<float>(w.fps);
  publish(r);
}

void Tracker::measureBalance(WorkerState& w, const FrameJob& job, double taken) const {
  const QvvisParams& p = job.params;
  WorkerState::Balance& b = w.balance;
  if (!p.abOn) {
    w.gains = BalanceGains{};
    return;
  }
  // Between measurements the previous gains stay in force.
  if (b.hasPrevious && taken - b.lastMs < kBalanceEveryMs) return;
  const double dt = b.hasPrevious ? (taken - b.lastMs) / 1000.0 : 0.0;
  b.lastMs = taken;

  const int rOff = job.format == QVVIS_FORMAT_BGRA ? 2 : 0;
  const int bOff = job.format == QVVIS_FORMAT_BGRA ? 0 : 2;
  double sum[3] = {0, 0, 0};
  for (int r = 0; r < kBalanceRows; ++r) {
    // Reads the centre of each grid cell: at 1080 high the rows are 30, 90 and so on to 1050, so
    // the index stays inside the image.
    const auto row = static_cast<size_t>((r + 0.5) * job.height / kBalanceRows);
    for (int c = 0; c < kBalanceCols; ++c) {
      const auto col = static_cast<size_t>((c + 0.5) * job.width / kBalanceCols);
      const uint8_t* px = job.pixels + (row * static_cast<size_t>(job.width) + col) * 4;
      sum[0] += px[rOff];
      sum[1] += px[1];
      sum[2] += px[bOff];
    }
  }
  // The first measurement is taken whole; later ones approach by elapsed time. After 0.1 s with
  // abTau 1, about a tenth of the difference is applied.
  const double alpha =
      b.hasPrevious ? 1.0 - std::exp(-dt / std::max(0.05, static_cast<double>(p.abTau))) : 1.0;
  b.hasPrevious = true;
  b.r += (sum[0] / kBalanceScale - b.r) * alpha;
  b.g += (sum[1] / kBalanceScale - b.g) * alpha;
  b.b += (sum[2] / kBalanceScale - b.b) * alpha;
  b.luma = 0.2126 * b.r + 0.7152 * b.g + 0.0722 * b.b;
  const double grey = (b.r + b.g + b.b) / 3.0;
  // One gain aims brightness at abTarget, the others pull each channel towards grey: means of 0.6,
  // 0.5 and 0.4 give 0.83, 1 and 1.25. The 0.01 floors prevent division by zero on a black image,
  // and the limits bound the correction.
  w.gains.gain = static_cast<float>(clampSafe(p.abTarget / std::max(0.01, b.luma), 0.5, 4.0));
  w.gains.r = static_cast<float>(clampSafe(grey / std::max(0.01, b.r), 0.7, 1.4));
  w.gains.g = static_cast<float>(clampSafe(grey / std::max(0.01, b.g), 0.7, 1.4));
  w.gains.b = static_cast<float>(clampSafe(grey / std::max(0.01, b.b), 0.7, 1.4));
}

void Tracker::collectAutotune(WorkerState& w, const FrameJob& job, double taken) {
  std::thread previous;
  {
    std::lock_guard lock(autotuneMutex_);
    if (autotune_ != AutotuneState::recording) return;
    if (startMs_ < 0) startMs_ = taken;
    if (taken - lastSampleMs_ >= kAutotuneSampleSpacingMs) {
      const QvvisParams& p = job.params;
      const CropWindow crop = cropWindow(p.zoom, p.panX, p.panY);
      const FrameView frame{job.pixels, job.width, job.height, job.width * 4, job.format};
      std::vector<uint8_t> sample;
      takeAutotuneSample(frame, crop, w.gains, w.autotuneSampler, sample);
      capture_.frames.push_back(std::move(sample));
      capture_.timesMs.push_back(taken);
      capture_.width = kAutotuneSampleWidth;
      capture_.height = autotuneSampleHeight(job.width, job.height);
      // Frame pixels per sample pixel: a 1920 wide frame at crop size 0.5 spreads 960 of them over
      // the sample width.
      capture_.scale = job.width * crop.size / kAutotuneSampleWidth;
      capture_.crop = crop;
      capture_.frameWidth = job.width;
      capture_.frameHeight = job.height;
      lastSampleMs_ = taken;
    }
    if (taken - startMs_ >= durationMs_) {
      autotune_ = AutotuneState::analysing;
      // A cancelled run's thread may still be working. Its handle must leave analysisThread_
      // before the assignment below, as overwriting a joinable thread ends the program, and it is
      // joined after the lock is released because that thread needs the mutex.
      previous = std::move(analysisThread_);
      AutotuneCapture capture = std::move(capture_);
      resetCaptureLocked();
      try {
        analysisThread_ =
            std::thread(&Tracker::analysisMain, this, generation_, std::move(capture));
      } catch (...) {
        // Without a thread the failure becomes the report at once, so the state does not stay at
        // analysing.
        report_ = writeReport(false, {"Auto-tune analysis could not start."}, {});
        autotune_ = AutotuneState::ready;
      }
    }
  }
  if (previous.joinable()) previous.join();
}

void Tracker::analysisMain(uint64_t generation, AutotuneCapture capture) {
  try {
    std::string text;
    try {
      text = analyser_ ? analyser_(capture) : analyseCapture(capture);
    } catch (...) {
      text = writeReport(false, {"Auto-tune analysis failed."}, {});
    }
    // The state alone is not enough: if run 3 is cancelled and a newer run is already analysing,
    // the state matches but the generation does not.
    std::lock_guard lock(autotuneMutex_);
    // A cancel, a newer start or destruction since the hand-over discards it.
    if (autotune_ == AutotuneState::analysing && generation_ == generation) {
      report_ = std::move(text);
      autotune_ = AutotuneState::ready;
    }
  } catch (...) {
  }
}

bool Tracker::pollSums(Pipeline& pipeline, PipelineSums& sums) {
  for (int i = 0; i < kSumPolls; ++i) {
    if (pipeline.takeResult(sums, kSumPollMs)) return true;
    std::lock_guard lock(frameMutex_);
    // Gives up early when a newer frame waits or the tracker stops, so slow sums do not hold up
    // either.
    if (pending_ || !running_) return false;  // the work may arrive with a later frame
  }
  return false;
}

void Tracker::publish(QvvisResult& result) {
  int64_t seq;
  {
    std::lock_guard lock(resultMutex_);
    seq = ++lastSeq_;
    result.seq = seq;
    latest_ = result;
    hasResult_ = true;
  }
  // Called without the lock, so the callback can use readResult. It runs on the worker thread, and
  // the next frame waits until it returns.
  if (qvvis_result_callback fn = callback_.load(std::memory_order_acquire)) fn(seq);
}

}  // namespace qv::vision
