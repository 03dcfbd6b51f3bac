#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quorvanta::media {

// The in-memory delay line of a room's decoded mono audio. The audio
// plug-in's playout thread renders through it once per block; the
// application queues commands that the next render applies, and reads the
// status the last render published. Render never locks or allocates.
struct RoomDelayLine {
  static constexpr uint64_t kMaxCapacity = 4194304;
  static constexpr uint32_t kCommandSlots = 16;
  static constexpr float kFadeSamples = 240.0f;

  enum CommandKind : uint64_t { kPause = 0, kPlay = 1, kSeekTo = 2, kSeekBy = 3, kJumpToLive = 4 };
  struct Command {
    uint64_t kind = kPlay;
    uint64_t argument = 0;
  };
  struct Status {
    bool playing;
    bool shifted;
    uint64_t capacity;
    uint64_t live;
    uint64_t play;  // limited to oldest..live
    uint64_t oldest;
    uint64_t renderCount;
  };

  // Null when the ring cannot be allocated.
  static std::unique_ptr<RoomDelayLine> create(uint32_t windowSeconds);

  // Application thread: 1 queued, 0 the queue is full.
  int32_t queue(CommandKind kind, uint64_t argument);
  // Playout thread: 1 output written (delayed audio), 0 live (output untouched).
  int32_t render(const int16_t* input, int16_t* output, uint32_t count);
  Status status() const;

  uint64_t capacity = 0;
  std::unique_ptr<int16_t[]> samples;

 private:
  uint64_t oldestFor(uint64_t write) const { return write > capacity ? write - capacity : 0; }
  double spanSeconds(uint64_t write, uint64_t oldest) const;
  void applyCommands();
  void jumpToLive();
  void publish();

  // Render thread only.
  uint64_t writeSample_ = 0;
  uint64_t readSample_ = 0;
  bool playing_ = true;
  bool shifted_ = false;
  bool jumpPending_ = false;
  float gain_ = 1.0f;
  float targetGain_ = 1.0f;
  float gainStep_ = 0.0f;

  Command commands_[kCommandSlots];
  std::atomic<uint32_t> commandWrite_{0};
  std::atomic<uint32_t> commandRead_{0};

  std::atomic<uint64_t> statusWrite_{0};
  std::atomic<uint64_t> statusRead_{0};
  std::atomic<uint64_t> renderCount_{0};
  std::atomic<bool> statusPlaying_{true};
  std::atomic<bool> statusShifted_{false};
};

}  // namespace quorvanta::media
