// The decoded audio of the current room, read from the audio plug-in when
// it is already loaded in this process (never searched for or loaded
// here) and pushed into the renderer's audio ring. A missing plug-in or
// export is looked for again after 60 passes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qvv {

class Renderer;

inline constexpr const char* kAudioPluginModule = "libquorvanta_audio_plugin.so";
inline constexpr const char* kDecodedRoomReader = "quorvanta_audio_read_decoded_room_pcm";

class RoomAudioSource {
 public:
  static constexpr int kRetryPasses = 60;
  static constexpr int kMaxReads = 4;
  static constexpr std::int32_t kReadSamples = 2048;
  static constexpr std::uint32_t kReader = 1;
  static constexpr float kRate = 48000.0f;

  explicit RoomAudioSource(std::string module = kAudioPluginModule) : module_(std::move(module)) {}
  ~RoomAudioSource() { release(); }
  RoomAudioSource(const RoomAudioSource&) = delete;
  RoomAudioSource& operator=(const RoomAudioSource&) = delete;

  // Once per pass of the render thread.
  void pull(Renderer* renderer);
  // Drops the module reference and forgets the reading function.
  void release();

  bool found() const { return read_ != nullptr; }
  // How often the module was looked for.
  std::uint64_t lookups() const { return lookups_; }

 private:
  using ReadFunction = std::int32_t (*)(std::uint32_t, std::int16_t*, std::int32_t, std::uint64_t*);
  void lookUp();

  std::string module_;
  void* handle_ = nullptr;
  ReadFunction read_ = nullptr;
  int retry_ = 0;
  std::uint64_t lookups_ = 0;
  std::array<std::int16_t, kReadSamples> pcm_{};
  std::array<float, kReadSamples> samples_{};
};

}  // namespace qvv
