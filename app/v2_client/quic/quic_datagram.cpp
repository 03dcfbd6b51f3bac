/*
 * Packs audio frames into compact datagrams and reads them back, along with checking tactile ones.
 * A four-byte header holds the slot, flags and a 16-bit number; audio may add an extension block
 * before the Opus packet and a trailer after it. One layout check serves all the audio readers, so
 * they agree on where the packet lies. The expander keeps state between datagrams, the last number
 * and the last anchor, from which it rebuilds full positions and capture times; datagrams must
 * therefore go through the same expander.
 */
#include "v2_client/quic/quic_datagram.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qv::v2 {
namespace {

constexpr uint8_t kFlagExtension = 1;
constexpr uint8_t kFlagClass = 2;
constexpr uint8_t kFlagMarker = 4;
constexpr uint8_t kFlagReserved = 8;
constexpr uint8_t kEntryTrailer = 1;
constexpr uint8_t kEntryAnchor = 2;
constexpr uint8_t kEntryClass = 3;
// One type byte, one length byte and two 64-bit values; the class entry below is 1 + 1 + 1 in the
// same way.
constexpr size_t kAnchorBytes = 18;
constexpr size_t kClassBytes = 3;
constexpr size_t kMaxExtension = 63;
constexpr uint8_t kMaxClass = 4;

// Little-endian: the bytes 0x34 0x12 give 0x1234.
uint16_t readU16(const uint8_t* p) noexcept {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint64_t readU64(const uint8_t* p) noexcept {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void writeU64(uint8_t* p, uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The extension block's entries, checked; calls `entry` for each anchor and
// class entry. False when the block is invalid.
template <class Fn>
bool walkExtension(const uint8_t* block, size_t length, size_t& trailer, Fn&& entry) noexcept {
  size_t at = 0;
  while (at < length) {
    if (length - at < 2) return false;
    const uint8_t type = block[at];
    const uint8_t len = block[at + 1];
    at += 2;
    // Checked before the value is touched, so an entry cannot reach past its block.
    if (len > length - at) return false;
    const uint8_t* value = block + at;
    switch (type) {
      case kEntryTrailer:
        if (len != 2) return false;
        // If the entry is repeated, the last one counts.
        trailer = readU16(value);
        break;
      case kEntryAnchor:
        if (len != 16) return false;
        entry(type, value);
        break;
      case kEntryClass:
        if (len != 1 || value[0] > kMaxClass) return false;
        entry(type, value);
        break;
      default:
        break;  // unknown entries are skipped
    }
    at += len;
  }
  return true;
}

// [start, end) of the packet and the block's bounds, or false.
struct AudioLayout {
  size_t start = 0;
  size_t end = 0;
  size_t blockAt = 0;
  size_t blockLength = 0;
};

bool audioLayout(std::span<const uint8_t> d, AudioLayout& out) noexcept {
  const size_t n = d.size();
  if (n < 4 || n > kMaxAudioDatagram) return false;
  // The top bit of the first byte marks a tactile datagram; the upper four flag bits and the
  // reserved one must be clear.
  if ((d[0] & 0x80) != 0 || d[1] >= 16 || (d[1] & kFlagReserved) != 0) return false;
  if ((d[1] & kFlagExtension) == 0) {
    out = AudioLayout{4, n, 0, 0};
    return true;
  }
  if (n < 5 || d[4] > kMaxExtension) return false;
  const size_t length = d[4];
  if (5 + length > n) return false;
  size_t trailer = 0;
  if (!walkExtension(d.data() + 5, length, trailer, [](uint8_t, const uint8_t*) {})) return false;
  // The trailer may use up all that follows the block, leaving an empty packet; parse() accepts
  // that, expandView() does not.
  if (trailer > n - (5 + length)) return false;
  // With 60 bytes, a 4-byte block and a trailer of 10, the packet runs from 9 to 50.
  out = AudioLayout{5 + length, n - trailer, 5, length};
  return true;
}

float readF32(const uint8_t* p) noexcept {
  uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                  (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return std::bit_cast<float>(bits);
}

bool validTactile(std::span<const uint8_t> d) noexcept {
  if (d.size() < 4 || d[1] >= 16) return false;
  const std::span<const uint8_t> body = d.subspan(4);
  switch (d[1]) {
    case 0:
      return body.size() == 4;
    case 1: {
      if (body.empty() || body[0] >= 4) return false;
      // Bit 1 of the first body byte selects four floats over three, so the body is 17 or 13 bytes
      // long.
      const size_t values = (body[0] & 2) != 0 ? 4 : 3;
      if (body.size() != 1 + 4 * values) return false;
      for (size_t i = 0; i < values; ++i) {
        if (!std::isfinite(readF32(body.data() + 1 + 4 * i))) return false;
      }
      return true;
    }
    case 2:
      // The second byte counts the bytes that follow, 1 to 16, and the size must match it exactly.
      return body.size() >= 2 && body[1] >= 1 && body[1] <= 16 && body.size() == 2u + body[1];
    case 15:
      return body.size() == 2;
    default:
      return false;
  }
}

}  // namespace

int opusChannels(std::span<const uint8_t> packet) noexcept {
  // Bit 2 of an Opus packet's first byte is its stereo flag. An empty packet counts as mono.
  return !packet.empty() && (packet[0] & 4) != 0 ? 2 : 1;
}

// Returns the length written, or -1 when the frame does not fit this format or the size limits; a
// buffer that is too small throws instead. Nothing is written in either case.
int compactAudioDatagramInto(const proto::AudioFrame& frame, std::span<uint8_t> buffer,
                             size_t maxSize, bool withAnchor) {
  const std::span<const uint8_t> packet = frame.payload.span();
  const uint8_t cls = frame.value5;
  const uint8_t marker = frame.value6;
  // The reader rebuilds the position from the frame number and the channels from the packet, so a
  // frame where these would not come back the same is refused. A source above 127 would set the
  // tactile bit.
  if (frame.codec != proto::Codec::opusCelt || packet.empty() || frame.source > 127 ||
      frame.position % kSamplesPerFrame != 0 || marker > 1 ||
      frame.channels != opusChannels(packet) || cls > kMaxClass) {
    return -1;
  }
  const bool anchor = withAnchor && frame.timeMs != 0;
  // Classes 0 and 1 fit in the flag bit alone; 2 and up need an entry.
  const bool classEntry = cls >= 2;
  const size_t extension = (anchor ? kAnchorBytes : 0) + (classEntry ? kClassBytes : 0);
  // The fifth byte is the block's length. A 100-byte packet with both entries takes 5 + 21 + 100 =
  // 126 bytes.
  const size_t length = packet.size() + (extension == 0 ? 4 : 5 + extension);
  if (length > kMaxAudioDatagram || length > maxSize) return -1;
  if (buffer.size() < length) throw std::out_of_range("datagram length");

  uint8_t* out = buffer.data();
  const uint64_t number = frame.position / kSamplesPerFrame;
  out[0] = frame.source;
  out[1] = static_cast<uint8_t>((marker == 1 ? kFlagMarker : 0) | (cls != 0 ? kFlagClass : 0) |
                                (extension != 0 ? kFlagExtension : 0));
  // Only the low 16 bits travel; QuicAudioExpander::extend() restores the rest.
  out[2] = static_cast<uint8_t>(number);
  out[3] = static_cast<uint8_t>(number >> 8);
  size_t at = 4;
  if (extension != 0) {
    out[at++] = static_cast<uint8_t>(extension);
    if (anchor) {
      out[at++] = kEntryAnchor;
      out[at++] = 16;
      writeU64(out + at, frame.timeMs);
      writeU64(out + at + 8, frame.position);
      at += 16;
    }
    if (classEntry) {
      out[at++] = kEntryClass;
      out[at++] = 1;
      out[at++] = cls;
    }
  }
  std::memcpy(out + at, packet.data(), packet.size());
  return static_cast<int>(length);
}

int64_t QuicDatagram::audioOpusRange(std::span<const uint8_t> datagram) noexcept {
  AudioLayout layout;
  if (!audioLayout(datagram, layout)) return -1;
  // Both bounds in one number: start 9 and end 50 give 9 * 65536 + 50 = 589874.
  return static_cast<int64_t>(layout.start) * 65536 + static_cast<int64_t>(layout.end);
}

std::optional<QuicDatagramView> QuicDatagram::parse(std::span<const uint8_t> bytes) noexcept {
  if (bytes.size() < 4) return std::nullopt;
  QuicDatagramView view;
  view.slot = bytes[0] & 0x7F;
  view.flags = bytes[1];
  view.sequence = readU16(bytes.data() + 2);
  if ((bytes[0] & 0x80) != 0) {
    if (!validTactile(bytes)) return std::nullopt;
    view.cls = DatagramClass::tactile;
    return view;
  }
  AudioLayout layout;
  if (!audioLayout(bytes, layout)) return std::nullopt;
  view.opus = bytes.subspan(layout.start, layout.end - layout.start);
  return view;
}

// Widens a 16-bit number by taking the value nearest to the highest seen so far. After 65534, a 1
// is 3 ahead and becomes 65537; a late 65535 is then 2 behind and stays 65535.
int64_t QuicAudioExpander::extend(uint16_t number) noexcept {
  if (!started_) {
    started_ = true;
    last_ = number;
    return last_;
  }
  const auto diff =
      static_cast<int16_t>(static_cast<uint16_t>(number - static_cast<uint16_t>(last_)));
  int64_t result = last_ + diff;
  // A late datagram from before the very first one would go negative, so it is held at 0.
  if (result < 0) result = 0;
  // Late arrivals do not move the reference back.
  if (diff > 0) last_ = result;
  return result;
}

bool QuicAudioExpander::expandView(std::span<const uint8_t> d, QuicAudioView& out) {
  AudioLayout layout;
  // Rejected before any state changes, so a bad datagram disturbs neither the numbering nor the
  // anchor.
  if (!audioLayout(d, layout) || layout.end <= layout.start) return false;
  const uint8_t flags = d[1];
  std::optional<uint8_t> cls;
  if ((flags & kFlagExtension) != 0) {
    size_t trailer = 0;
    // The result needs no check: audioLayout() has already walked this same block successfully.
    walkExtension(d.data() + layout.blockAt, layout.blockLength, trailer,
                  [&](uint8_t type, const uint8_t* value) {
                    if (type == kEntryAnchor) {
                      // Stays in force for later datagrams until another anchor replaces it.
                      anchor_ = Anchor{readU64(value), readU64(value + 8)};
                    } else {
                      cls = value[0];
                    }
                  });
  }
  // Points into the caller's datagram, so it must not be used after that buffer is gone.
  out.opus = d.subspan(layout.start, layout.end - layout.start);
  out.number = extend(readU16(d.data() + 2));
  out.stream = stream;
  out.slot = d[0] & 0x7F;
  out.channels = static_cast<uint8_t>(opusChannels(out.opus));
  // An explicit class entry overrides the flag, which by itself can only say 0 or 1.
  out.cls = cls ? *cls : static_cast<uint8_t>((flags & kFlagClass) != 0 ? 1 : 0);
  out.marker = static_cast<uint8_t>((flags >> 2) & 3);
  out.position = static_cast<uint64_t>(out.number) * kSamplesPerFrame;
  out.captureMs = 0;
  if (anchor_) {
    if (out.position >= anchor_->position) {
      // 48 position steps make a millisecond: with an anchor of 1000 ms at 96000, position 96960
      // gives 1020 ms.
      out.captureMs = anchor_->timeMs + (out.position - anchor_->position) / 48;
    } else {
      const uint64_t back = (anchor_->position - out.position) / 48;
      // A time before zero would wrap around in unsigned arithmetic, so it becomes 0, the same
      // value as with no anchor.
      out.captureMs = back >= anchor_->timeMs ? 0 : anchor_->timeMs - back;
    }
  }
  return true;
}

// Turns the view into a whole AudioFrame; like expandView(), it advances the numbering, so call
// one of the two once per datagram.
std::optional<QuicExpandedAudio> QuicAudioExpander::expandRange(std::span<const uint8_t> datagram) {
  QuicAudioView view;
  if (!expandView(datagram, view)) return std::nullopt;
  QuicExpandedAudio out;
  proto::AudioFrame& f = out.frame;
  f.roomRef = view.stream;
  f.source = view.slot;
  f.codec = proto::Codec::opusCelt;
  f.channels = view.channels;
  f.value5 = view.cls;
  f.value6 = view.marker;
  f.position = view.position;
  f.timeMs = view.captureMs;
  f.payload = proto::Bytes::copyOf(view.opus);
  out.number = view.number;
  return out;
}

}  // namespace qv::v2
