#pragma once
// The room timeshift's native side: the media library's delay line and the
// audio plug-in's room-timeshift hook. Handles and tokens are integers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qv::listening {

// What the application reads of the library's status record.
struct RawTimeshiftStatus {
  bool playing = true;
  bool shifted = false;
  uint32_t sampleRate = 48000;
  uint64_t capacitySamples = 0;
  uint64_t liveSample = 0;
  uint64_t playSample = 0;
  uint64_t oldestSample = 0;
  uint64_t renderCount = 0;
};

class RealtimeTimeshiftNative {
 public:
  virtual ~RealtimeTimeshiftNative() = default;
  virtual bool supported() = 0;
  // 0: none created.
  virtual uint64_t create(uint32_t windowSeconds) = 0;
  virtual void destroy(uint64_t handle) = 0;
  virtual uint64_t token(uint64_t handle) = 0;
  // Commands count as done only when the library answers exactly 1.
  virtual bool play(uint64_t handle) = 0;
  virtual bool pause(uint64_t handle) = 0;
  virtual bool jumpToLive(uint64_t handle) = 0;
  virtual bool seekToMs(uint64_t handle, int64_t milliseconds) = 0;
  virtual std::optional<RawTimeshiftStatus> status(uint64_t handle) = 0;
  // Installs the library's render function with the token as the plug-in's
  // hook; a token of 0 removes the hook.
  virtual bool attachHook(uint64_t token) = 0;
};

// Binds libquorvanta_media.so and libquorvanta_audio_plugin.so by absolute
// path; each function is looked up at its first use.
class DynamicRealtimeTimeshiftNative final : public RealtimeTimeshiftNative {
 public:
  // Throws std::runtime_error when either library cannot be opened.
  explicit DynamicRealtimeTimeshiftNative(const std::string& libraryFolder);
  static std::unique_ptr<DynamicRealtimeTimeshiftNative> forCurrentPlatform();
  ~DynamicRealtimeTimeshiftNative() override;

  bool supported() override;
  uint64_t create(uint32_t windowSeconds) override;
  void destroy(uint64_t handle) override;
  uint64_t token(uint64_t handle) override;
  bool play(uint64_t handle) override;
  bool pause(uint64_t handle) override;
  bool jumpToLive(uint64_t handle) override;
  bool seekToMs(uint64_t handle, int64_t milliseconds) override;
  std::optional<RawTimeshiftStatus> status(uint64_t handle) override;
  bool attachHook(uint64_t token) override;

 private:
  void* media(const char* name);
  void* plugin(const char* name);

  void* media_ = nullptr;
  void* plugin_ = nullptr;
  std::optional<bool> supported_;
  struct Symbols;
  std::unique_ptr<Symbols> symbols_;
};

// Used when the binding cannot be built: not supported, does nothing.
class UnsupportedRealtimeTimeshiftNative final : public RealtimeTimeshiftNative {
 public:
  bool supported() override { return false; }
  uint64_t create(uint32_t) override { return 0; }
  void destroy(uint64_t) override {}
  uint64_t token(uint64_t) override { return 0; }
  bool play(uint64_t) override { return false; }
  bool pause(uint64_t) override { return false; }
  bool jumpToLive(uint64_t) override { return false; }
  bool seekToMs(uint64_t, int64_t) override { return false; }
  std::optional<RawTimeshiftStatus> status(uint64_t) override { return std::nullopt; }
  bool attachHook(uint64_t) override { return false; }
};

// The dynamic binding over the libraries in libraryFolder (beside the
// executable by default), or the unsupported one when they cannot be opened.
// The libraries are opened at the first call, not here: the media library
// maps the codecs, which a room without timeshift never needs.
std::unique_ptr<RealtimeTimeshiftNative> realtimeTimeshiftNative(
    std::optional<std::string> libraryFolder = {});

}  // namespace qv::listening
