#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/audio_backend.h"

class RtAudio;

namespace qv::audio {

// The device layer over RtAudio 5.2 and its PulseAudio API. RtAudio 5.2
// numbers devices by their position in a list that reorders whenever the
// default changes, merges a sink and a source of equal name into one entry,
// and throws its errors; this layer turns that into stable ids per (name,
// direction), defaults taken from the default flags, and error texts.
class RtAudioBackend final : public AudioBackend {
 public:
  RtAudioBackend();
  ~RtAudioBackend() override;
  RtAudioBackend(const RtAudioBackend&) = delete;
  RtAudioBackend& operator=(const RtAudioBackend&) = delete;

  uint32_t apiNumber() const override;
  std::string apiName() const override;
  std::vector<uint32_t> deviceIds() override;
  AudioDeviceInfo deviceInfo(uint32_t id) override;
  uint32_t defaultInputDevice() override;
  uint32_t defaultOutputDevice() override;
  void forgetDeviceList() override { refreshedAtMs_ = -1; }
  void setErrorCallback(StreamErrorCallback fn, void* user) override;
  bool openStream(const StreamChannels* output, const StreamChannels* input, uint32_t sampleRate,
                  uint32_t* bufferFrames, StreamCallback callback, void* user,
                  std::string& error) override;
  bool startStream(std::string& error) override;
  bool stopStream(std::string& error) override;
  void closeStream() override;
  bool isStreamOpen() const override;
  bool isStreamRunning() const override;
  uint32_t streamSampleRate() const override;

  // Called by RtAudio on its threads.
  int onStreamBlock(void* output, void* input, unsigned frames, unsigned status);
  void onStreamError(uint32_t faultCode);

 private:
  struct Entry {
    AudioDeviceInfo info;
    unsigned index = 0;  // RtAudio's position at the last refresh
  };
  // Re-reads RtAudio's list (a server round trip) unless the last read is
  // recent and force is false.
  void refresh(bool force);
  const Entry* find(uint32_t id) const;
  uint32_t idFor(const std::string& name, bool input);

  std::unique_ptr<RtAudio> rt_;
  std::map<std::pair<std::string, bool>, uint32_t> ids_;
  uint32_t nextId_ = 1;
  std::vector<Entry> entries_;
  int64_t refreshedAtMs_ = -1;
  StreamErrorCallback errorFn_ = nullptr;
  void* errorUser_ = nullptr;
  StreamCallback callback_ = nullptr;
  void* callbackUser_ = nullptr;
};

}  // namespace qv::audio
