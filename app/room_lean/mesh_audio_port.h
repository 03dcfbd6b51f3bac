#pragma once
// What the call media engine drives of the call's audio: capture and
// playback, and two optional facets: the lean wire (the port's own lane
// drains capture and hands ranges to the engine, received frames go to it
// raw) and the music controls. The voice session layer implements it.
#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "lean/lean_codec_types.h"
#include "room_media/lean/audio_tier_ladder.h"
#include "room_media/lean/lean_inbound_frame.h"

namespace qv::room_lean {

// One encoded frame as the port gives it (capture) or takes it (playback).
struct MeshOpusFrame {
  static constexpr std::uint32_t kNewRun = 0x01;
  static constexpr std::uint32_t kMuted = 0x04;

  std::vector<std::uint8_t> opus;
  std::int64_t seq = 0;
  std::int64_t samplePos = 0;
  int activity = 0;  // 1: the frame carried the marker flag
  std::uint32_t flags = 0;
  int channels = 1;

  bool muted() const noexcept { return (flags & kMuted) != 0 || opus.empty(); }
  bool operator==(const MeshOpusFrame&) const = default;
};

// (frame number, bytes, offset, length, frame ms 20 or 40, marker); the bytes
// are the lane's capture buffer, valid only during the call.
using LeanRangeSender = std::function<void(std::int64_t, std::span<const std::uint8_t>, std::size_t,
                                           std::size_t, int, bool)>;

class LeanWireAudioPort {
 public:
  virtual ~LeanWireAudioPort() = default;
  // True: the lane drains capture and calls send for every range.
  virtual QCoro::Task<bool> enableLeanWire(LeanRangeSender send) = 0;
  // The frame is valid only during the call.
  virtual void playLeanFrame(const std::string& peer, const room_media::LeanInboundFrame& f) = 0;
  virtual void resetLeanPeer(const std::string& peer) = 0;
  virtual void applyEncoderDecision(const lean::EncoderDecision& decision) = 0;
};

// One decision for every link: the longest frames, the lowest bitrate and
// the highest expected loss; FEC or RED when any link wants it, DTX only
// when all do. None for an empty list.
std::optional<lean::EncoderDecision> combineEncoderDecisions(
    const std::vector<lean::EncoderDecision>& decisions);

class LeanMusicAudioPort {
 public:
  virtual ~LeanMusicAudioPort() = default;
  virtual void setAudioRung(room_media::AudioRung rung, bool boost, bool directPair) = 0;
  // "auto", "opus_high" or "opus_studio".
  virtual std::string qualityPreference() const = 0;
};

class MeshAudioPort {
 public:
  virtual ~MeshAudioPort() = default;
  virtual QCoro::Task<> start() = 0;
  virtual QCoro::Task<> stop() = 0;
  virtual base::Broadcast<MeshOpusFrame>& captured() = 0;
  virtual void setMusicClass(bool music) = 0;
  virtual void playFrame(const std::string& peer, const MeshOpusFrame& frame) = 0;
  // Releases the peer's playback slot.
  virtual void peerGone(const std::string& peer) = 0;

  // The facets; none when the port has no such side.
  virtual LeanWireAudioPort* wire() noexcept { return nullptr; }
  virtual LeanMusicAudioPort* music() noexcept { return nullptr; }
};

}  // namespace qv::room_lean
