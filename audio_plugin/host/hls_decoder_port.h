#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/media_library_binding.h"

namespace qv::audio {

// The host's HLS decoder: one session at a time that decodes a playlist's
// audio into the media library's HLS input. Platform thread.
class HlsDecoderPort {
 public:
  // 0 started, 1 the system cannot play HLS, 2 failed; called on the
  // platform thread once the session has published its start.
  using Done = std::function<void(int result)>;

  virtual ~HlsDecoderPort() = default;
  // The query is wiped by the decoder when it is done with it.
  virtual void start(std::string playlistUrl, std::string query, uint64_t inputToken,
                     MediaSubmitHlsFn submit, Done done) = 0;
  // Ends the session; no submission happens after it returns.
  virtual void stop() = 0;
  virtual bool setPaused(bool paused) = 0;
  virtual bool setVolume(float volume) = 0;
  virtual bool seekBehindLive(double seconds) = 0;
  virtual bool returnToLive() = 0;
  virtual double windowSeconds() const = 0;
  virtual bool failed() const = 0;
  virtual std::string lastError() const = 0;
};

}  // namespace qv::audio
