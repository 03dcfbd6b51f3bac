// A stand-in for the plug-in's voice-core exports, built twice by the tests:
// QV_STUB_PARTIAL records every call and lacks a chosen few exports;
// QV_STUB_REFUSING answers -1 to everything. Only plain C++, no core.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// C linkage keeps the symbol names unmangled so they can be looked up by plain name, and default
// visibility keeps them exported even if the library is built with hidden symbols.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Built on first use, so no caller depends on the order of static initialization. Entries run
// together with no line breaks, for example "drive_sender(1);drive_listener(3,0);".
std::string& log() {
  static std::string text;
  return text;
}

// Keyed by the short name used in the log, such as "drive_sender", not by the exported symbol.
std::map<std::string, std::int32_t>& overrides() {
  static std::map<std::string, std::int32_t> results;
  return results;
}

// Reading does not use these bytes up: the same ones are handed out until they are replaced or
// reset.
std::vector<std::uint8_t>& drain() {
  static std::vector<std::uint8_t> bytes;
  return bytes;
}

std::string number(double v) {
  char out[32];
  std::snprintf(out, sizeof out, "%g", v);
  return out;
}

// Records the call and answers the result set for it, else `normal`.
std::int32_t called(const char* name, const std::vector<std::string>& args, std::int32_t normal) {
  std::string entry = name;
  entry += "(";
  // The brackets make the choice of separator come first, and adding args[i] then yields a
  // std::string. The first argument gets no comma: {"3", "0"} becomes "3,0".
  for (std::size_t i = 0; i < args.size(); ++i) entry += (i ? "," : "") + args[i];
  entry += ");";
  // Logged before the answer is chosen, so a refused call shows up as well.
  log() += entry;
#ifdef QV_STUB_REFUSING
  (void)normal;
  // Results set by a test have no effect in this build.
  return -1;
#else
  // find leaves the map alone; indexing with [] would add a 0 that replaces the normal answer from
  // the next call on.
  const auto it = overrides().find(name);
  return it != overrides().end() ? it->second : normal;
#endif
}

std::string u(std::uint32_t v) {
  return std::to_string(v);
}

}  // namespace

// Test controls.
STUB_EXPORT const char* qv_stub_calls() {
  // The pointer leads into the live log, so the caller must copy the text before another recorded
  // call or a reset changes it.
  return log().c_str();
}
STUB_EXPORT void qv_stub_reset() {
  log().clear();
  overrides().clear();
  drain().clear();
}
STUB_EXPORT void qv_stub_set_result(const char* name, std::int32_t result) {
  // Stays in force until the reset, and a later result for the same name replaces it. The name is
  // not checked, so a misspelt one simply never matches.
  overrides()[name] = result;
}
STUB_EXPORT void qv_stub_set_drain(const std::uint8_t* bytes, std::int32_t length) {
  // The bytes are copied, so the caller may free its own array afterwards. A length of 0 empties
  // the drain.
  drain().assign(bytes, bytes + length);
}

// The binding's cached exports.
STUB_EXPORT std::int32_t quorvanta_audio_enqueue_whisper_frames_for_source(std::uint32_t slot,
                                                                           const std::uint8_t*,
                                                                           std::int32_t length) {
  // Echoes the length as if all bytes were taken: slot 3 with 20 bytes logs
  // "enqueue_whisper(3,20);" and answers 20.
  return called("enqueue_whisper", {u(slot), std::to_string(length)}, length);
}
STUB_EXPORT std::int32_t quorvanta_audio_read_encoded_frames_v2(std::uint8_t* buffer,
                                                                std::int32_t capacity) {
  const auto& bytes = drain();
  const std::int32_t n =
      called("read_v2", {std::to_string(capacity)}, static_cast<std::int32_t>(bytes.size()));
  // When the bytes do not fit, the buffer stays untouched but the size is still returned: 10 bytes
  // against a capacity of 4 copy nothing and answer 10.
  if (n > 0 && n <= capacity) std::memcpy(buffer, bytes.data(), static_cast<std::size_t>(n));
  return n;
}
STUB_EXPORT std::int32_t quorvanta_audio_set_room_permitted(std::int32_t on) {
  return called("room_permitted", {std::to_string(on)}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_get_input_level(float* peak, float* rms) {
  *peak = -12.5f;
  *rms = -20.0f;
  // The levels are already written by now, so the caller's floats change even when the answer is a
  // failure.
  return called("input_level", {}, 0);
}
#ifndef QV_STUB_PARTIAL
STUB_EXPORT std::int32_t quorvanta_audio_set_buffer_config(std::uint32_t slot, float targetMs,
                                                           float maxMs, std::int32_t strict) {
  return called("buffer_config", {u(slot), number(targetMs), number(maxMs), std::to_string(strict)},
                0);
}
#endif
STUB_EXPORT std::int32_t quorvanta_audio_get_buffer_stats(std::uint32_t slot, void* record) {
  const std::int32_t r = called("buffer_stats", {u(slot)}, 0);
  // A non-zero result leaves the caller's record as it was.
  if (r != 0) return r;
  auto* p = static_cast<std::uint8_t*>(record);
  std::uint32_t size = 0;
  // The caller puts the record's size in its first 4 bytes. The layout below needs 56: 4 for the
  // size, 12 of floats, 16 of words, 8 for the 64-bit value and 16 for the tail.
  std::memcpy(&size, p, 4);
  if (size < 56) return -1;
  const float floats[3] = {42.5f, 60.0f, 3.25f};
  std::memcpy(p + 4, floats, sizeof floats);
  // The first word is the largest 32-bit value, which would come out as -1 if a reader took the
  // field as signed.
  const std::uint32_t words[] = {0xFFFFFFFFu, 7, 1,
                                 9};  // underruns, capDrops, inRoomTone, concealed
  std::memcpy(p + 16, words, sizeof words);
  const std::uint64_t last = 123456;
  // Offset 32 is a multiple of 8, so a matching struct needs no padding before this field.
  std::memcpy(p + 32, &last, 8);
  const std::uint32_t tail[] = {4, 5, 6, 0};  // fec, plc, fade, reserved
  std::memcpy(p + 40, tail, sizeof tail);
  return 0;
}
STUB_EXPORT std::int32_t quorvanta_audio_set_archive_source(std::uint32_t source) {
  return called("archive_source", {u(source)}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_encoder_profile(std::uint32_t profile) {
  return called("encoder_profile", {u(profile)}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_frame_ms(std::uint32_t ms) {
  return called("frame_ms", {u(ms)}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_lean_wire(std::int32_t on) {
  return called("lean_wire", {std::to_string(on)}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_encoder_bitrate(std::uint32_t bitrate,
                                                             std::uint32_t bitrate40) {
  return called("encoder_bitrate", {u(bitrate), u(bitrate40)}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_encoder_loss(std::uint32_t loss, std::int32_t fec) {
  return called("encoder_loss", {u(loss), std::to_string(fec)}, 0);
}
#ifndef QV_STUB_PARTIAL
STUB_EXPORT std::int32_t quorvanta_audio_get_encoder_channels() {
  return called("get_encoder_channels", {}, 2);
}
#endif
STUB_EXPORT std::int32_t quorvanta_audio_set_encoder_channels(std::uint32_t channels) {
  return called("set_encoder_channels", {u(channels)}, 0);
}

// The frame queue.
#ifndef QV_STUB_PARTIAL
STUB_EXPORT std::int32_t quorvanta_audio_read_encoded_frames(std::uint8_t*, std::int32_t) {
  return called("read_v1", {}, 0);
}
#endif
STUB_EXPORT std::int32_t quorvanta_audio_enqueue_encoded_frames_for_source(std::uint32_t,
                                                                           const std::uint8_t*,
                                                                           std::int32_t) {
  // Unlike the whisper call, this one logs neither slot nor length.
  return called("enqueue_encoded", {}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_release_source(std::uint32_t slot) {
  // The normal answer is 1 here, where the encoder setters above give 0.
  return called("release_source", {u(slot)}, 1);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_source_gain(std::uint32_t slot, float gain) {
  return called("source_gain", {u(slot), number(gain)}, 1);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_analysis_source_slot(std::uint32_t slot) {
  return called("analysis_slot", {u(slot)}, 1);
}

// Echo canceller and drive mode.
STUB_EXPORT std::int32_t quorvanta_audio_set_aec_mode(std::uint32_t mode) {
  return called("aec_mode", {u(mode)}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_get_self_echo(std::int32_t* ducks, std::int32_t* lagMs,
                                                       std::int32_t* corr, std::int32_t* loopGain) {
  *ducks = 3;
  *lagMs = 120;
  *corr = 87;
  *loopGain = -250;
  // The four values all differ, so outputs that are mixed up by the caller show in a test.
  return called("self_echo", {}, 0);
}
#ifndef QV_STUB_PARTIAL
STUB_EXPORT std::int32_t quorvanta_audio_get_send_gate(std::int32_t* opens, std::int32_t* closes,
                                                       std::int32_t* reductions,
                                                       std::int32_t* open) {
  *opens = 5;
  *closes = 4;
  *reductions = 2;
  *open = 1;
  return called("send_gate", {}, 0);
}
#endif
// The packed word comes to 0x1E100003: bits 0 and 1 give 3, 8 shifted by 17 gives 0x100000, and 30
// shifted by 24 gives 0x1E000000. It stays below 2^31, so the cast to a signed value keeps it
// positive.
STUB_EXPORT std::int32_t quorvanta_audio_get_aec_status(std::int32_t* mode, std::int32_t* engaged,
                                                        float* farEnd, float* coherence,
                                                        float* erle, std::int32_t* word) {
  *mode = 1;
  *engaged = 1;
  *farEnd = -30;
  *coherence = 0.75f;
  *erle = 12.5f;
  // howl, 1 guard event, 8 toggles, a ceiling of 30 dB.
  *word = static_cast<std::int32_t>(1u | (1u << 1) | (8u << 17) | (30u << 24));
  return called("aec_status", {}, 0);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_drive_sender(std::int32_t on) {
  return called("drive_sender", {std::to_string(on)}, 1);
}
STUB_EXPORT std::int32_t quorvanta_audio_set_drive_listener(std::uint32_t slot, std::int32_t on) {
  return called("drive_listener", {u(slot), std::to_string(on)}, 1);
}
#ifndef QV_STUB_PARTIAL
STUB_EXPORT std::int32_t quorvanta_audio_set_drive_params(float floorDb, float holdMs,
                                                          float hpfHz) {
  return called("drive_params", {number(floorDb), number(holdMs), number(hpfHz)}, 1);
}
#endif
