/*
 * Stands in for a sound device in tests and runs the stream callback in one of three ways. Tests
 * call runBlock() by hand, or set threadFrames to have a thread call it periodically, or call
 * simulate() and move a virtual clock with advance(). In the simulation, frames on that clock
 * drive capture, playback and a PlaybackPacer, which decides when blocks run through PacedSide.
 * Simulation takes precedence over the thread, and it has to be chosen before startStream(), which
 * builds its buffers and resets its clock.
 */
#include "host/testing/fake_audio_backend.h"

#include <algorithm>

namespace qv::audio {

// The simulated device as the pacer sees it.
class FakeAudioBackend::PacedSide final : public PacedDevice {
 public:
  explicit PacedSide(FakeAudioBackend& b) : b_(b) {}
  uint64_t queuedFrames() override { return b_.queuedFrames(); }
  // Returns true while the stream goes on. A side is passed to the callback only if the pacer asks
  // for it and the stream has it; with neither, the callback is not run.
  bool runBlock(bool withInput, bool withOutput) override {
    const uint32_t n = b_.blockFrames_;
    float* out = withOutput && b_.hasOutput_ ? b_.blockOut_.data() : nullptr;
    const float* in = withInput && b_.hasInput_ ? b_.blockIn_.data() : nullptr;
    if (out == nullptr && in == nullptr) return true;
    if (out) std::fill(b_.blockOut_.begin(), b_.blockOut_.end(), 0.0f);
    // The callback may call restPlayback() while it runs. Comparing the counter before and after
    // shows whether this very block asked for a rest.
    const uint64_t asked = b_.restsAsked_.load();
    const int r = b_.callback_(out, in, n, false, b_.user_);
    b_.blocks_.fetch_add(1);
    if (in) ++b_.deliveredBlocks_;
    if (out) ++b_.renderedBlocks_;
    if (out) b_.queue_.insert(b_.queue_.end(), b_.blockOut_.begin(), b_.blockOut_.end());
    // A rest is taken only if the callback wants to go on and no wake is pending, so a wake that
    // arrives during the block wins over the rest.
    if (out && r == 0 && b_.restsAsked_.load() != asked && !b_.wakePending_.load()) {
      b_.resting_.store(true);
      b_.pacer_.rest(true, static_cast<int64_t>(b_.nowFrames_ * 1000 / b_.rate_));
    }
    if (r == 0) return true;
    // A nonzero result ends the callbacks, but draining_ lets the virtual sink go on playing what
    // is queued, including this last block.
    b_.running_.store(false);
    b_.draining_ = true;
    return false;
  }

 private:
  FakeAudioBackend& b_;
};

FakeAudioBackend::FakeAudioBackend() = default;

FakeAudioBackend::~FakeAudioBackend() {
  closeStream();
}

void FakeAudioBackend::simulate(Simulation simulation) {
  simulated_ = true;
  simulation_ = simulation;
  pacer_ = PlaybackPacer(simulation.limits);
}

// Counted from the present virtual time: 50 ms at 48000 is 2400 frames. startStream() clears it,
// so a stall has to be set after the start.
void FakeAudioBackend::stallLoop(std::chrono::milliseconds length) {
  stalledUntil_ = nowFrames_ + static_cast<uint64_t>(length.count()) * rate_ / 1000;
}

// Goes one millisecond at a time, so that capture, sink and pacer take turns as they would in real
// time instead of in one jump.
void FakeAudioBackend::advance(std::chrono::milliseconds by) {
  for (int64_t i = 0; i < by.count(); ++i) simulateMillisecond();
}

void FakeAudioBackend::simulateMillisecond() {
  if (!simulated_ || (!running_.load() && !draining_)) return;
  const uint32_t channels = std::max<uint32_t>(outputChannels_, 1);
  nowFrames_ += rate_ / 1000;
  // The capture clock.
  if (hasInput_) {
    // A speed above 1 shortens the period: 480 frames at 1.01 come about every 475.2 frames. The
    // double keeps the fraction, so the drift adds up correctly over many blocks.
    const double period = blockFrames_ / simulation_.captureSpeed;
    while (nextCaptureAt_ + period <= static_cast<double>(nowFrames_)) {
      nextCaptureAt_ += period;
      ++pendingBlocks_;
      ++capturedBlocks_;
    }
  }
  // The playback clock: a burst is taken when it falls due, as a null sink
  // renders ahead.
  if (hasOutput_) {
    // At least 1, because a burst of 0 would never move sinkNextAt_ and the loop below would not
    // end.
    const uint32_t burst = std::max<uint32_t>(simulation_.sinkBurstFrames, 1);
    while (sinkNextAt_ <= nowFrames_) {
      sinkNextAt_ += burst;
      for (uint32_t f = 0; f < burst; ++f) {
        // Playback begins only when a full block is queued, for example 480 * 2 = 960 samples in
        // stereo. Running dry returns to this state, so one gap counts as one underrun, not one
        // per missing frame.
        if (prebuffering_ && queue_.size() >= size_t{blockFrames_} * channels)
          prebuffering_ = false;
        if (prebuffering_ || queue_.empty()) {
          // A drained or resting stream running dry is no underrun.
          if (!prebuffering_ && !draining_ && !resting_.load()) {
            ++underruns_;
            pendingUnderrun_ = true;
          }
          prebuffering_ = true;
          played_.push_back(0.0f);
          continue;
        }
        // Records the first channel only but removes the whole frame, so played_ holds one sample
        // per frame, silence included.
        played_.push_back(queue_.front());
        queue_.erase(queue_.begin(), queue_.begin() + channels);
      }
    }
  }
  // A stall holds up only the loop. The clocks above have already moved, so captured blocks pile
  // up in pendingBlocks_ and arrive together once it ends.
  if (nowFrames_ < stalledUntil_ || !running_.load()) return;
  // The loop's turn: what the server told it, then what it asked for.
  const int64_t nowMs = static_cast<int64_t>(nowFrames_ * 1000 / rate_);
  // A flag, not a count: several underruns during a stall reach the pacer as one, while underruns_
  // counts them all.
  if (pendingUnderrun_) {
    pendingUnderrun_ = false;
    pacer_.underrun(nowMs);
  }
  // The wake is used up even if nothing rests, and resting_ is cleared only when there was a wake.
  if (wakePending_.exchange(false) && resting_.exchange(false)) pacer_.rest(false, nowMs);
  const uint32_t inChannels = std::max<uint32_t>(inputChannels_, 1);
  for (; pendingBlocks_ > 0 && running_.load(); --pendingBlocks_) {
    // The capture carries its frame number, so a test can tell that no
    // block was lost or repeated.
    const uint64_t first = (deliveredBlocks_)*blockFrames_;
    // deliveredBlocks_ rises in PacedSide::runBlock(), so the numbers follow delivery. With
    // 480-frame blocks the third starts at frame 960, which is 960 / 65536 = 0.0146484375; the
    // ramp starts over after 65536 frames.
    for (uint32_t f = 0; f < blockFrames_; ++f)
      for (uint32_t c = 0; c < inChannels; ++c)
        blockIn_[size_t{f} * inChannels + c] = static_cast<float>((first + f) % 65536) / 65536.0f;
    if (!pacer_.captured(*side_, nowMs)) return;
  }
  if (running_.load()) pacer_.wanted(*side_, nowMs);
}

// Ids only count up, so the id of a removed device is not given out again.
uint32_t FakeAudioBackend::addDevice(Device device) {
  const uint32_t id = nextId_++;
  devices_.emplace(id, std::move(device));
  return id;
}

// A default that pointed at the device becomes 0, meaning none. An open stream is left alone; a
// test that wants an error as well calls raiseError().
void FakeAudioBackend::removeDevice(uint32_t id) {
  devices_.erase(id);
  if (defaultInput_ == id) defaultInput_ = 0;
  if (defaultOutput_ == id) defaultOutput_ = 0;
}

void FakeAudioBackend::setDefaults(uint32_t input, uint32_t output) {
  defaultInput_ = input;
  defaultOutput_ = output;
}

std::vector<uint32_t> FakeAudioBackend::deviceIds() {
  std::vector<uint32_t> ids;
  for (const auto& [id, d] : devices_) ids.push_back(id);
  return ids;
}

// An unknown id gives a default-constructed info whose id is not filled in, which callers can
// compare with the id they asked for.
AudioDeviceInfo FakeAudioBackend::deviceInfo(uint32_t id) {
  AudioDeviceInfo info;
  const auto it = devices_.find(id);
  if (it == devices_.end()) return info;
  info.id = id;
  info.name = it->second.name;
  info.inputChannels = it->second.inputChannels;
  info.outputChannels = it->second.outputChannels;
  info.isDefaultInput = id == defaultInput_;
  info.isDefaultOutput = id == defaultOutput_;
  info.sampleRates = it->second.sampleRates;
  info.preferredSampleRate = it->second.preferredSampleRate;
  return info;
}

void FakeAudioBackend::setErrorCallback(StreamErrorCallback fn, void* user) {
  errorFn_ = fn;
  errorUser_ = user;
}

bool FakeAudioBackend::openStream(const StreamChannels* output, const StreamChannels* input,
                                  uint32_t sampleRate, uint32_t* bufferFrames,
                                  StreamCallback callback, void* user, std::string& error) {
  OpenRecord record;
  record.output = output != nullptr;
  record.input = input != nullptr;
  if (output) record.outputChannels = *output;
  if (input) record.inputChannels = *input;
  record.sampleRate = sampleRate;
  // Recorded before any check, so opens also lists the attempts that fail.
  opens.push_back(record);
  if (!failOpen.empty()) {
    error = failOpen;
    return false;
  }
  for (const StreamChannels* side : {output, input}) {
    if (side != nullptr && devices_.count(side->deviceId) == 0) {
      error = "RtApi::openStream: device parameter value is invalid.";
      return false;
    }
  }
  callback_ = callback;
  user_ = user;
  // Nonzero negotiated values act as a device that settles on something other than what was asked.
  // The frame count is written back through bufferFrames, so the caller sees it.
  rate_ = negotiatedRate != 0 ? negotiatedRate : sampleRate;
  if (negotiatedFrames != 0) *bufferFrames = negotiatedFrames;
  hasInput_ = input != nullptr;
  hasOutput_ = output != nullptr;
  inputChannels_ = input ? input->channels : 0;
  outputChannels_ = output ? output->channels : 0;
  blockFrames_ = *bufferFrames != 0 ? *bufferFrames : 480;
  open_.store(true);
  return true;
}

bool FakeAudioBackend::startStream(std::string& error) {
  if (!failStart.empty()) {
    error = failStart;
    return false;
  }
  running_.store(true);
  if (simulated_) {
    side_ = std::make_unique<PacedSide>(*this);
    blockIn_.assign(size_t{blockFrames_} * std::max<uint32_t>(inputChannels_, 1), 0.0f);
    blockOut_.assign(size_t{blockFrames_} * std::max<uint32_t>(outputChannels_, 1), 0.0f);
    draining_ = false;
    // Every start begins again at virtual time zero with empty queues and counters, so results do
    // not carry over from an earlier run.
    nowFrames_ = 0;
    nextCaptureAt_ = 0.0;
    sinkNextAt_ = 0;
    stalledUntil_ = 0;
    pendingBlocks_ = 0;
    pendingUnderrun_ = false;
    prebuffering_ = true;
    queue_.clear();
    played_.clear();
    underruns_ = capturedBlocks_ = deliveredBlocks_ = renderedBlocks_ = 0;
    resting_.store(false);
    wakePending_.store(false);
    pacer_.start(hasOutput_, blockFrames_, rate_, 0);
    // As on the sound server, the lead is queued inside the start.
    if (hasOutput_) pacer_.wanted(*side_, 0);
    return true;
  }
  // With threadFrames at 0 nothing runs by itself and the test delivers each block through
  // runBlock().
  if (threadFrames != 0) {
    stopThread_.store(false);
    thread_ = std::thread([this] {
      std::vector<float> in(size_t{threadFrames} * std::max<uint32_t>(inputChannels_, 1), 0.0f);
      std::vector<float> out(size_t{threadFrames} * std::max<uint32_t>(outputChannels_, 1), 0.0f);
      auto next = std::chrono::steady_clock::now();
      while (!stopThread_.load() && running_.load()) {
        const int r = callback_(hasOutput_ ? out.data() : nullptr, hasInput_ ? in.data() : nullptr,
                                threadFrames, false, user_);
        blocks_.fetch_add(1);
        if (r != 0) {
          running_.store(false);
          break;
        }
        // Sleeping until an absolute time keeps the pace: if the callback takes 2 ms of a 10 ms
        // period, the sleep is 8 ms and the delay does not add up.
        next += threadPeriod;
        std::this_thread::sleep_until(next);
      }
    });
  }
  return true;
}

// Not to be reached from the stream callback on that thread, since a thread cannot join itself.
// Calling it again is harmless, as joinable() is then false.
void FakeAudioBackend::joinThread() {
  stopThread_.store(true);
  if (thread_.joinable()) thread_.join();
}

bool FakeAudioBackend::stopStream(std::string& error) {
  joinThread();
  // The simulated failure comes after the join: the thread is gone, yet running_ is not cleared
  // here, like a device that refused to stop.
  if (!failStop.empty()) {
    error = failStop;
    return false;
  }
  draining_ = false;
  running_.store(false);
  return true;
}

void FakeAudioBackend::closeStream() {
  joinThread();
  draining_ = false;
  // The exchange counts one close per opened stream, so the destructor or a second close adds
  // nothing.
  if (open_.exchange(false)) ++closes;
  running_.store(false);
  resting_.store(false);
  callback_ = nullptr;
}

int FakeAudioBackend::runBlock(uint32_t frames, const std::vector<float>& input, bool status) {
  if (!running_.load() || callback_ == nullptr) return -1;
  output_.assign(hasOutput_ ? size_t{frames} * outputChannels_ : 0, 0.0f);
  const float* in = nullptr;
  if (hasInput_) {
    // Input shorter than frames * channels is replaced as a whole by silence, so the callback
    // never reads past the vector. For 480 stereo frames that takes 960 samples.
    if (input.size() >= size_t{frames} * inputChannels_) {
      in = input.data();
    } else {
      silence_.assign(size_t{frames} * inputChannels_, 0.0f);
      in = silence_.data();
    }
  }
  const int r = callback_(hasOutput_ ? output_.data() : nullptr, in, frames, status, user_);
  blocks_.fetch_add(1);
  if (r != 0) running_.store(false);
  return r;
}

// In a simulation only the counter changes here; PacedSide::runBlock() notices it and starts the
// rest.
void FakeAudioBackend::restPlayback() {
  restsAsked_.fetch_add(1);
  // Unsimulated, the rest is only noted: blocks run as the test says.
  if (!simulated_) resting_.store(true);
}

// Simulated, the wake waits for the loop's next turn in simulateMillisecond(), so a stalled loop
// also wakes late.
void FakeAudioBackend::wakePlayback() {
  wakes_.fetch_add(1);
  if (simulated_)
    wakePending_.store(true);
  else
    resting_.store(false);
}

// Runs the error callback directly on the caller's thread; without one set, nothing happens.
void FakeAudioBackend::raiseError(uint32_t faultCode) {
  if (errorFn_) errorFn_(errorUser_, faultCode);
}

}  // namespace qv::audio
