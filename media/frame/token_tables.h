#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quorvanta::media {

struct RoomDelayLine;

// What the media slot table keeps in step inside an engine: its slot, its
// two tokens and whether its output side is attached for mixing.
struct MediaSlotHolder {
  static constexpr uint32_t kNoSlot = 32;

  std::atomic<uint32_t> slotIndex{kNoSlot};
  std::atomic<uint64_t> outputToken{0};
  std::atomic<uint64_t> inputToken{0};
  std::atomic<bool> externalAttached{false};
};

enum class TokenSide { output, input };

// A counted entry of a real-time caller through a token: the reader count
// it raised is lowered again when the entry goes.
template <typename T>
class CountedEntry {
 public:
  CountedEntry() = default;
  CountedEntry(std::atomic<uint32_t>* readers, T* target) : readers_(readers), target_(target) {}
  CountedEntry(CountedEntry&& other) noexcept : readers_(other.readers_), target_(other.target_) {
    other.readers_ = nullptr;
    other.target_ = nullptr;
  }
  CountedEntry(const CountedEntry&) = delete;
  CountedEntry& operator=(const CountedEntry&) = delete;
  CountedEntry& operator=(CountedEntry&&) = delete;
  ~CountedEntry() {
    if (readers_ != nullptr) readers_->fetch_sub(1, std::memory_order_seq_cst);
  }
  explicit operator bool() const { return target_ != nullptr; }
  T* target() const { return target_; }

 private:
  std::atomic<uint32_t>* readers_ = nullptr;
  T* target_ = nullptr;
};

// Thirty-two slots through which other libraries' real-time threads reach an
// engine by token. Writers take the lock; readers are counted per side and
// never lock, and whoever retires a side waits for its readers to leave.
class MediaSlotTable {
 public:
  static constexpr uint32_t kSlots = 32;

  using Entry = CountedEntry<MediaSlotHolder>;

  constexpr MediaSlotTable() = default;

  static MediaSlotTable& instance();

  static uint64_t makeToken(uint32_t generation, uint32_t slot) {
    return (static_cast<uint64_t>(generation) << 32) | (slot + 1u);
  }

  // Lowest free slot; false when all 32 are held (or still draining).
  bool claim(MediaSlotHolder& holder);
  // Retires both sides and waits for their readers; the holder ends with no
  // slot and zero tokens. Harmless without a slot.
  void release(MediaSlotHolder& holder);
  // Marks the holder's output side attached for mixing, unless its slot is
  // gone or a detach is running.
  bool attachOutput(MediaSlotHolder& holder);
  // Retires the output token (the holder gets a new, unattached one) and
  // returns once no mix is inside.
  bool detachOutput(uint64_t outputToken);

  Entry enter(uint64_t token, TokenSide side);

 private:
  struct Slot {
    std::atomic<MediaSlotHolder*> engine{nullptr};
    std::atomic<uint32_t> outputGeneration{0};
    std::atomic<uint32_t> outputReaders{0};
    std::atomic<uint32_t> inputGeneration{0};
    std::atomic<uint32_t> inputReaders{0};
    std::atomic<uint8_t> outputAttached{0};
    std::atomic<uint8_t> inputOpen{0};
    std::atomic<uint8_t> detaching{0};
  };

  static uint32_t bump(std::atomic<uint32_t>& generation);
  static void waitForNoReaders(const std::atomic<uint32_t>& readers);

  std::mutex lock_;
  Slot slots_[kSlots];
};

// Eight slots for room delay lines, reached by the audio plug-in's playout
// thread. A token is a process-wide creation count times 8 plus the slot.
class TimeshiftSlotTable {
 public:
  static constexpr uint32_t kSlots = 8;

  using Entry = CountedEntry<RoomDelayLine>;

  constexpr TimeshiftSlotTable() = default;

  static TimeshiftSlotTable& instance();

  // The new token, or 0 when every slot holds a delay line.
  uint64_t attach(RoomDelayLine* line);
  // 1 when the token was the slot's and no render is inside any more.
  bool detach(uint64_t token);
  // Frees the slot of a detached token; only then can it be claimed again.
  void release(uint64_t token);
  // True while the token is still the attached one.
  bool holds(uint64_t token) const;

  Entry enter(uint64_t token);

 private:
  struct Slot {
    std::atomic<uint64_t> token{0};
    std::atomic<RoomDelayLine*> line{nullptr};
    std::atomic<uint32_t> readers{0};
  };

  std::mutex lock_;
  uint64_t created_ = 0;
  Slot slots_[kSlots];
};

}  // namespace quorvanta::media
