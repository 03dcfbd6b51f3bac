#pragma once
// Compact audio datagrams of the QUIC carrier: an audio.frame packed into 4
// to 1,200 bytes (slot, flags, 16-bit frame number, optional extension
// block, Opus packet), and the reader that restores the frame, extending
// the frame number and deriving the capture time from timing anchors.
// All multi-byte fields are little-endian. No Qt; nothing allocates except
// the copy of the packet that a full AudioFrame needs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "proto_v2/families/audio.h"

namespace qv::v2 {

inline constexpr size_t kMaxAudioDatagram = 1200;
inline constexpr uint64_t kSamplesPerFrame = 960;  // 20 ms at 48 kHz

// 2 when the packet's first byte has bit 2 set (stereo), else 1.
int opusChannels(std::span<const uint8_t> packet) noexcept;

// Packs the frame into the start of `buffer`: the datagram's length, or -1
// when the frame cannot go as a datagram (not packable, longer than 1,200 or
// than maxSize). The anchor goes along when asked and the capture time is
// known. A buffer shorter than the datagram raises std::out_of_range
// ("datagram length").
int compactAudioDatagramInto(const proto::AudioFrame& frame, std::span<uint8_t> buffer,
                             size_t maxSize, bool withAnchor);

enum class DatagramClass { audio, tactile };

struct QuicDatagramView {
  DatagramClass cls = DatagramClass::audio;
  uint8_t slot = 0;  // bits 0-6 of byte 0
  uint8_t flags = 0;
  uint16_t sequence = 0;
  std::span<const uint8_t> opus;  // audio only; a view into the datagram
};

struct QuicDatagram {
  // None for a datagram of neither valid form.
  static std::optional<QuicDatagramView> parse(std::span<const uint8_t> bytes) noexcept;
  // start × 65,536 + end of the Opus packet in an audio datagram, or -1.
  static int64_t audioOpusRange(std::span<const uint8_t> datagram) noexcept;
};

// An expanded datagram without the copy: the packet is a view into the
// datagram, valid as long as it is.
struct QuicAudioView {
  uint16_t stream = 0;
  uint8_t slot = 0;
  uint8_t channels = 1;
  uint8_t cls = 0;
  uint8_t marker = 0;
  uint64_t position = 0;
  uint64_t captureMs = 0;
  int64_t number = 0;  // the extended frame number
  std::span<const uint8_t> opus;
};

struct QuicExpandedAudio {
  proto::AudioFrame frame;
  int64_t number = 0;
};

// One per adopted QUIC carrier.
class QuicAudioExpander {
 public:
  // The room slot every produced frame carries; the connection sets it
  // before each datagram.
  uint16_t stream = 0;

  bool expandView(std::span<const uint8_t> datagram, QuicAudioView& out);
  std::optional<QuicExpandedAudio> expandRange(std::span<const uint8_t> datagram);
  // The same for a datagram the caller copied.
  std::optional<QuicExpandedAudio> expand(std::span<const uint8_t> bytes) {
    return expandRange(bytes);
  }

  int64_t last() const noexcept { return last_; }
  bool started() const noexcept { return started_; }

 private:
  struct Anchor {
    uint64_t timeMs;
    uint64_t position;
  };
  int64_t extend(uint16_t number) noexcept;

  int64_t last_ = 0;
  bool started_ = false;
  std::optional<Anchor> anchor_;
};

}  // namespace qv::v2
