#pragma once
// The media library's listening engine as the application calls it. The
// engine handle and the tokens cross as 64-bit integers (0: none); every
// control result counts as success when it is not 0.
#include <cstdint>
#include <memory>
#include <string>

namespace qv::listening {

class NativeListeningBindings {
 public:
  virtual ~NativeListeningBindings() = default;

  virtual int64_t create(const std::string& dvrFolder, uint32_t windowMinutes,
                         uint64_t byteBudget) = 0;
  virtual void destroy(int64_t engine) = 0;
  virtual bool startHls(int64_t engine, const std::string& playlistUrl,
                        const std::string& authorizationQuery) = 0;
  virtual int64_t hlsInputToken(int64_t engine) = 0;
  virtual void stop(int64_t engine) = 0;
  virtual bool setPaused(int64_t engine, bool paused) = 0;
  virtual bool seekBehindLive(int64_t engine, uint32_t milliseconds) = 0;
  virtual bool setDvrWindowMinutes(int64_t engine, uint32_t minutes) = 0;
  virtual bool returnToLive(int64_t engine) = 0;
  // False when the library has no ingest switch.
  virtual bool setArchiveIngest(int64_t engine, bool on) = 0;
  virtual bool setExternalOutput(int64_t engine, bool on) = 0;
  virtual int64_t outputToken(int64_t engine) = 0;
  virtual bool detachExternalOutput(int64_t outputToken) = 0;

  // What the poll reads: the state code and eight counters.
  virtual int32_t state(int64_t engine) = 0;
  virtual int64_t dvrDurationSamples(int64_t engine) = 0;
  virtual int64_t liveEdgeSample(int64_t engine) = 0;
  virtual int64_t playoutSample(int64_t engine) = 0;
  virtual int64_t outputUnderrunFrames(int64_t engine) = 0;
  virtual int64_t liveOverruns(int64_t engine) = 0;
  virtual int64_t archiveOverruns(int64_t engine) = 0;
  virtual int64_t dvrOutputOverruns(int64_t engine) = 0;
};

// libquorvanta_media.so by absolute path; every function is looked up at
// construction, and all but the ingest switch must be there.
class DynamicNativeListeningBindings final : public NativeListeningBindings {
 public:
  static constexpr const char* kLibraryFile = "libquorvanta_media.so";

  // Throws std::runtime_error naming what is missing.
  explicit DynamicNativeListeningBindings(const std::string& libraryFolder);
  // The library beside the executable.
  static std::unique_ptr<DynamicNativeListeningBindings> forCurrentPlatform();
  ~DynamicNativeListeningBindings() override;

  int64_t create(const std::string& dvrFolder, uint32_t windowMinutes,
                 uint64_t byteBudget) override;
  void destroy(int64_t engine) override;
  bool startHls(int64_t engine, const std::string& playlistUrl,
                const std::string& authorizationQuery) override;
  int64_t hlsInputToken(int64_t engine) override;
  void stop(int64_t engine) override;
  bool setPaused(int64_t engine, bool paused) override;
  bool seekBehindLive(int64_t engine, uint32_t milliseconds) override;
  bool setDvrWindowMinutes(int64_t engine, uint32_t minutes) override;
  bool returnToLive(int64_t engine) override;
  bool setArchiveIngest(int64_t engine, bool on) override;
  bool setExternalOutput(int64_t engine, bool on) override;
  int64_t outputToken(int64_t engine) override;
  bool detachExternalOutput(int64_t outputToken) override;
  int32_t state(int64_t engine) override;
  int64_t dvrDurationSamples(int64_t engine) override;
  int64_t liveEdgeSample(int64_t engine) override;
  int64_t playoutSample(int64_t engine) override;
  int64_t outputUnderrunFrames(int64_t engine) override;
  int64_t liveOverruns(int64_t engine) override;
  int64_t archiveOverruns(int64_t engine) override;
  int64_t dvrOutputOverruns(int64_t engine) override;

 private:
  struct Symbols;
  std::unique_ptr<Symbols> fn_;
};

}  // namespace qv::listening
