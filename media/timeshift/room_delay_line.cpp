/*
 * Delays a room's audio in a ring of samples so that it can be paused, replayed and brought back
 * to live. Positions are running sample counts that never wrap to the ring; only an access takes
 * them modulo the capacity. Commands pass through a queue with one writer and one reader, and
 * render applies them before it stores the new block, then reads from the delayed position with a
 * gain ramp. Each render ends by publishing its positions through atomics, from which status
 * builds its answer.
 */
#include "timeshift/room_delay_line.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace quorvanta::media {

namespace {

constexpr double kRate = 48000.0;

}  // namespace

// Zero seconds means 60. The window is capped at kMaxCapacity, about 87 seconds: a request for 120
// would need 5,760,000 samples and gets 4,194,304.
std::unique_ptr<RoomDelayLine> RoomDelayLine::create(uint32_t windowSeconds) {
  const uint64_t seconds = windowSeconds == 0 ? 60 : windowSeconds;
  const uint64_t capacity = std::min<uint64_t>(seconds * 48000, kMaxCapacity);
  std::unique_ptr<RoomDelayLine> line(new (std::nothrow) RoomDelayLine());
  if (line == nullptr) return nullptr;
  line->samples.reset(new (std::nothrow) int16_t[capacity]());
  if (line->samples == nullptr) return nullptr;
  line->capacity = capacity;
  return line;
}

// The counters run freely and their unsigned difference is the number of waiting commands, which
// stays right when they overflow. The release store comes after the slot is filled, so the render
// thread cannot see a half-written command. Only one thread may queue.
int32_t RoomDelayLine::queue(CommandKind kind, uint64_t argument) {
  const uint32_t w = commandWrite_.load(std::memory_order_relaxed);
  if (w - commandRead_.load(std::memory_order_acquire) >= kCommandSlots) return 0;
  commands_[w % kCommandSlots] = Command{kind, argument};
  commandWrite_.store(w + 1, std::memory_order_release);
  return 1;
}

// An empty buffer counts as 60 seconds and a short one as at least 1, which keeps the 90 percent
// rule from working on a tiny span.
double RoomDelayLine::spanSeconds(uint64_t write, uint64_t oldest) const {
  if (write == oldest) return 60.0;
  return std::max(1.0, static_cast<double>(write - oldest) / kRate);
}

// Runs before the incoming block is stored, so the read position lands on that block's first
// sample. The gain restarts at zero and rises over 240 samples, 5 ms, to avoid a click.
void RoomDelayLine::jumpToLive() {
  shifted_ = true;
  jumpPending_ = false;
  readSample_ = writeSample_;
  playing_ = true;
  gain_ = 0.0f;
  targetGain_ = 1.0f;
  gainStep_ = 1.0f / kFadeSamples;
}

void RoomDelayLine::applyCommands() {
  const uint32_t end = commandWrite_.load(std::memory_order_acquire);
  uint32_t r = commandRead_.load(std::memory_order_relaxed);
  if (r == end) return;
  // The write position does not move while commands are applied, so one oldest and one span serve
  // the whole batch.
  const uint64_t oldest = oldestFor(writeSample_);
  const double span = spanSeconds(writeSample_, oldest);
  auto clampToBuffer = [&](double position) {
    return static_cast<uint64_t>(
        std::clamp(position, static_cast<double>(oldest), static_cast<double>(writeSample_)));
  };
  for (; r != end; ++r) {
    const Command c = commands_[r % kCommandSlots];
    switch (c.kind) {
      case kPause:
        playing_ = false;
        shifted_ = true;
        jumpPending_ = false;
        targetGain_ = 0.0f;
        // The step starts from the current gain, so a pause during a fade-in continues from there
        // without a jump.
        gainStep_ = (0.0f - gain_) / kFadeSamples;
        break;
      case kPlay:
        playing_ = true;
        targetGain_ = 1.0f;
        gainStep_ = (1.0f - gain_) / kFadeSamples;
        break;
      case kSeekTo: {
        const int64_t ms = std::max<int64_t>(0, static_cast<int64_t>(c.argument));
        jumpPending_ = false;
        shifted_ = true;
        gain_ = 0.0f;
        // A target in the last tenth of the span means live: with 60 seconds buffered, 54,000 ms
        // or more.
        if (static_cast<double>(ms) / 1000.0 >= 0.9 * span) {
          readSample_ = writeSample_;
          playing_ = true;
          targetGain_ = 1.0f;
          gainStep_ = 1.0f / kFadeSamples;
        } else {
          // The target counts from the oldest sample: 100 ms is 4800 samples after it.
          readSample_ = clampToBuffer(static_cast<double>(oldest) +
                                      std::floor(static_cast<double>(ms) / 1000.0 * kRate));
          // A seek while paused leaves gain and step at zero, so the output stays silent until
          // play.
          targetGain_ = playing_ ? 1.0f : 0.0f;
          gainStep_ = targetGain_ / kFadeSamples;
        }
        break;
      }
      case kSeekBy: {
        // The offset is signed and travels as unsigned; the cast restores it, so -500 ms moves
        // back 24,000 samples.
        const auto ms = static_cast<int64_t>(c.argument);
        readSample_ = clampToBuffer(static_cast<double>(readSample_) +
                                    static_cast<double>(ms) / 1000.0 * kRate);
        shifted_ = true;
        jumpPending_ = false;
        gain_ = 0.0f;
        targetGain_ = playing_ ? 1.0f : 0.0f;
        gainStep_ = targetGain_ / kFadeSamples;
        break;
      }
      case kJumpToLive:
        jumpToLive();
        break;
      default:
        break;
    }
  }
  commandRead_.store(end, std::memory_order_release);
}

void RoomDelayLine::publish() {
  statusWrite_.store(writeSample_, std::memory_order_relaxed);
  statusRead_.store(readSample_, std::memory_order_relaxed);
  statusPlaying_.store(playing_, std::memory_order_relaxed);
  statusShifted_.store(shifted_, std::memory_order_relaxed);
  // The release increment comes last, so a reader that acquires this count sees values at least as
  // new as that render's.
  renderCount_.fetch_add(1, std::memory_order_release);
}

// Commands and a pending jump come first, then the input is stored, then the output is read.
// Storing before reading lets a reader at live play the block that just arrived.
int32_t RoomDelayLine::render(const int16_t* input, int16_t* output, uint32_t count) {
  applyCommands();
  if (jumpPending_) jumpToLive();

  for (uint32_t i = 0; i < count;) {
    const uint64_t at = (writeSample_ + i) % capacity;
    // A block that crosses the end of the ring is copied in pieces: with 240 places left, 480
    // samples go in as 240 and 240.
    const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(count - i, capacity - at));
    std::copy(input + i, input + i + run, samples.get() + at);
    i += run;
  }
  writeSample_ += count;
  const uint64_t oldest = oldestFor(writeSample_);

  if (!shifted_) {
    readSample_ = writeSample_;
    publish();
    return 0;
  }

  // A paused reader can be overtaken by the writer; it is moved up to the oldest sample still
  // held.
  uint64_t r = std::max(readSample_, oldest);
  for (uint32_t i = 0; i < count; ++i) {
    // After a pause, reading goes on until the fade has run out; then the position stands still
    // and zeros are written.
    if ((playing_ || gain_ > 0.0001f) && r < writeSample_) {
      output[i] =
          static_cast<int16_t>(std::lround(static_cast<float>(samples[r % capacity]) * gain_));
      ++r;
    } else {
      output[i] = 0;
    }
    gain_ = std::clamp(gain_ + gainStep_, 0.0f, 1.0f);
  }
  readSample_ = r;

  if (playing_) {
    const uint64_t lag = writeSample_ - r;
    if (lag == 0) {
      // Caught up and at full gain, so the next block can go back to live without a step in level.
      if (gain_ >= 1.0f && targetGain_ >= 1.0f) shifted_ = false;
    } else if (lag <= 2400) {
      jumpPending_ = true;
    } else if (static_cast<double>(r - oldest) / kRate >= 0.9 * spanSeconds(writeSample_, oldest)) {
      jumpPending_ = true;
    }
  }
  publish();
  return 1;
}

RoomDelayLine::Status RoomDelayLine::status() const {
  const uint64_t count = renderCount_.load(std::memory_order_acquire);
  const uint64_t live = statusWrite_.load(std::memory_order_relaxed);
  const uint64_t oldest = oldestFor(live);
  // The fields may come from different renders, so the play position is limited to the range
  // computed from the live value read here.
  const uint64_t play = std::clamp(statusRead_.load(std::memory_order_relaxed), oldest, live);
  return Status{statusPlaying_.load(std::memory_order_relaxed),
                statusShifted_.load(std::memory_order_relaxed),
                capacity,
                live,
                play,
                oldest,
                count};
}

}  // namespace quorvanta::media
