/*
 * Adapts the exports of the native audio library to typed C++ calls. Most operations fetch their
 * function through a cache that resolves each symbol on first use, while a few rarely needed ones
 * search the library every time. A missing export is not an error: each wrapper turns it into
 * false, an empty optional or a fixed fallback number, so callers can run against a library that
 * lacks some functions. Setters count a native result of 0 as success, whereas the frame calls
 * hand the native number back unchanged.
 */
#include <cstring>

#include "audio/audio_core_v2.h"
#include "audio/little_endian.h"
#include "audio/native_library.h"

namespace qv::audio {

namespace {

using Export = DynamicAudioCoreV2::Export;

// Native signatures of the cached exports.
using EnqueueFn = std::int32_t(std::uint32_t, const std::uint8_t*, std::int32_t);
using ReadV2Fn = std::int32_t(std::uint8_t*, std::int32_t);
using FlagFn = std::int32_t(std::int32_t);
using InputLevelFn = std::int32_t(float*, float*);
using BufferConfigFn = std::int32_t(std::uint32_t, float, float, std::int32_t);
using BufferStatsFn = std::int32_t(std::uint32_t, void*);
using NumberFn = std::int32_t(std::uint32_t);
using BitrateFn = std::int32_t(std::uint32_t, std::uint32_t);
using LossFn = std::int32_t(std::uint32_t, std::int32_t);
using ChannelsGetFn = std::int32_t();

// Indexed by the numeric value of Export, so the order here must match that enumeration. A swapped
// pair would still compile, but a function would then be called through the wrong signature.
constexpr const char* kNames[DynamicAudioCoreV2::kCachedExports] = {
    "quorvanta_audio_enqueue_whisper_frames_for_source",
    "quorvanta_audio_read_encoded_frames_v2",
    "quorvanta_audio_set_room_permitted",
    "quorvanta_audio_get_input_level",
    "quorvanta_audio_set_buffer_config",
    "quorvanta_audio_get_buffer_stats",
    "quorvanta_audio_set_archive_source",
    "quorvanta_audio_set_encoder_profile",
    "quorvanta_audio_set_frame_ms",
    "quorvanta_audio_set_lean_wire",
    "quorvanta_audio_set_encoder_bitrate",
    "quorvanta_audio_set_encoder_loss",
};

std::uint32_t u32At(const std::uint8_t* record, std::size_t offset) {
  return u32Le(record + offset);
}

// Copies the four bytes as a bit pattern instead of converting the integer. The bytes 00 00 80 3F
// become 0x3F800000, which reads as 1.0; a numeric conversion would give 1065353216. The result is
// widened to double on return.
double f32At(const std::uint8_t* record, std::size_t offset) {
  const std::uint32_t bits = u32At(record, offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

DynamicAudioCoreV2::DynamicAudioCoreV2(std::shared_ptr<NativeLibrary> library)
    : library_(std::move(library)) {}

DynamicAudioCoreV2::~DynamicAudioCoreV2() = default;

// The separate resolved flag tells "not looked up yet" from "looked up and absent", so a missing
// export costs one search instead of one per call. Callers must cast the address to the signature
// belonging to the same Export entry.
void* DynamicAudioCoreV2::bound(Export which) {
  const auto i = static_cast<std::size_t>(which);
  if (!resolved_[i]) {
    resolved_[i] = true;
    slots_[i] = library_->symbol(kNames[i]);
  }
  return slots_[i];
}

bool DynamicAudioCoreV2::supports(const char* name) const {
  return library_->exports(name);
}

// The enumerator's numeric value goes straight to the native side, so renumbering the enumeration
// would change what the library is told. False covers both a missing export and a refused value.
bool DynamicAudioCoreV2::setFrameMs(AudioFrameMs frameMs) {
  auto* fn = reinterpret_cast<NumberFn*>(bound(Export::frameMs));
  return fn != nullptr && fn(static_cast<std::uint32_t>(frameMs)) == 0;
}

bool DynamicAudioCoreV2::setBufferConfig(std::uint32_t slot, double targetMs, double maxMs,
                                         bool strict) {
  auto* fn = reinterpret_cast<BufferConfigFn*>(bound(Export::bufferConfig));
  return fn != nullptr &&
         fn(slot, static_cast<float>(targetMs), static_cast<float>(maxMs), strict ? 1 : 0) == 0;
}

bool DynamicAudioCoreV2::setEncoderProfile(AudioEncoderProfile profile) {
  // Custom is turned down before any lookup, so its numeric value never reaches the library.
  if (profile == AudioEncoderProfile::custom) return false;
  auto* fn = reinterpret_cast<NumberFn*>(bound(Export::encoderProfile));
  return fn != nullptr && fn(static_cast<std::uint32_t>(profile)) == 0;
}

bool DynamicAudioCoreV2::setLeanWire(bool on) {
  auto* fn = reinterpret_cast<FlagFn*>(bound(Export::leanWire));
  return fn != nullptr && fn(on ? 1 : 0) == 0;
}

bool DynamicAudioCoreV2::setEncoderLoss(std::uint32_t lossPercent, bool /*fec*/) {
  auto* fn = reinterpret_cast<LossFn*>(bound(Export::encoderLoss));
  // In-band FEC stays off whatever the caller's decision says.
  return fn != nullptr && fn(lossPercent, 0) == 0;
}

bool DynamicAudioCoreV2::setEncoderBitrate(std::uint32_t bitrate, std::uint32_t bitrate40) {
  auto* fn = reinterpret_cast<BitrateFn*>(bound(Export::encoderBitrate));
  return fn != nullptr && fn(bitrate, bitrate40) == 0;
}

std::int32_t DynamicAudioCoreV2::encodedChannels() {
  // Rarely asked: looked up at every call.
  auto* fn = library_->find<ChannelsGetFn>("quorvanta_audio_get_encoder_channels");
  // Without the export the answer is 1, so the caller gets a usable channel count and cannot tell
  // the fallback from a reported 1.
  return fn != nullptr ? fn() : 1;
}

bool DynamicAudioCoreV2::setEncoderChannels(std::uint32_t channels) {
  auto* fn = library_->find<NumberFn>("quorvanta_audio_set_encoder_channels");
  return fn != nullptr && fn(channels) == 0;
}

bool DynamicAudioCoreV2::setRoomPermitted(bool on) {
  auto* fn = reinterpret_cast<FlagFn*>(bound(Export::roomPermitted));
  return fn != nullptr && fn(on ? 1 : 0) == 0;
}

bool DynamicAudioCoreV2::setArchiveSource(AudioArchiveSource source) {
  auto* fn = reinterpret_cast<NumberFn*>(bound(Export::archiveSource));
  return fn != nullptr && fn(static_cast<std::uint32_t>(source)) == 0;
}

std::optional<std::int32_t> DynamicAudioCoreV2::enqueueWhisperFramesForSource(
    std::uint32_t slot, std::span<const std::uint8_t> batch) {
  auto* fn = reinterpret_cast<EnqueueFn*>(bound(Export::enqueueWhisper));
  // An empty result means only that the export is missing. Any number, negative ones included,
  // comes from the library and is left for the caller to interpret.
  if (fn == nullptr) return std::nullopt;
  return fn(slot, batch.data(), static_cast<std::int32_t>(batch.size()));
}

int DynamicAudioCoreV2::sendWakeFd() {
  // Asked once as a call starts: looked up at every call.
  auto* fn = library_->find<ChannelsGetFn>("quorvanta_audio_send_wake_fd");
  // This borrows the channel getter's type because both exports take no arguments and return a
  // 32-bit integer. The fallback of -1 can't be mistaken for a valid descriptor, as 0 could.
  return fn != nullptr ? fn() : -1;
}

std::optional<std::int32_t> DynamicAudioCoreV2::readEncodedFramesV2(EncodedDrainBuffer& buffer) {
  auto* fn = reinterpret_cast<ReadV2Fn*>(bound(Export::readEncodedV2));
  if (fn == nullptr) return std::nullopt;
  return fn(buffer.data(), static_cast<std::int32_t>(buffer.size()));
}

std::optional<AudioBufferStats> DynamicAudioCoreV2::bufferStats(std::uint32_t slot) {
  auto* fn = reinterpret_cast<BufferStatsFn*>(bound(Export::bufferStats));
  if (fn == nullptr) return std::nullopt;
  constexpr std::uint32_t kSize = 56;
  alignas(8) std::uint8_t record[kSize] = {};
  // The record announces its own size in its first field. Setting one byte is enough because 56
  // fits in it and the rest of the array is zeroed, so the first four bytes read as 56 in
  // little-endian order.
  record[0] = kSize;
  if (fn(slot, record) != 0) return std::nullopt;
  AudioBufferStats stats;
  // The offsets follow the native record layout, not the order of AudioBufferStats. Bytes 32 to 39
  // and 48 to 55 are left unread, hence the jump from 28 to 40; new fields need their true offset,
  // not the next free one.
  stats.bufferedMs = f32At(record, 4);
  stats.targetMs = f32At(record, 8);
  stats.jitterMs = f32At(record, 12);
  stats.underruns = u32At(record, 16);
  stats.capDrops = u32At(record, 20);
  stats.inRoomTone = u32At(record, 24) != 0;
  stats.concealed = u32At(record, 28);
  stats.fecFrames = u32At(record, 40);
  stats.plcFrames = u32At(record, 44);
  return stats;
}

std::optional<AudioInputLevel> DynamicAudioCoreV2::inputLevel() {
  auto* fn = reinterpret_cast<InputLevelFn*>(bound(Export::inputLevel));
  if (fn == nullptr) return std::nullopt;
  float peak = 0;
  // The native call writes two values and needs somewhere to put both, though only the peak is
  // passed on.
  float rms = 0;
  if (fn(&peak, &rms) != 0) return std::nullopt;
  return AudioInputLevel{peak};
}

std::unique_ptr<DynamicAudioCoreV2> tryCreateAudioCoreV2(
    const std::function<std::shared_ptr<NativeLibrary>()>& open) {
  // Any exception from opening the library or building the object becomes a null pointer, so
  // callers test the result instead of catching.
  try {
    return std::make_unique<DynamicAudioCoreV2>(open());
  } catch (...) {
    return nullptr;
  }
}

}  // namespace qv::audio
