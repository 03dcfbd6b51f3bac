#pragma once
// The real voice core of the built audio plug-in, started in the test: its
// capture of a tone feeds the archive tap when the own microphone is the
// archive source.
#include <atomic>
#include <memory>
#include <thread>

#include "listening/archive/archive_ports.h"

namespace qv::listening::testing {

class VoiceCorePeer {
 public:
  VoiceCorePeer();
  ~VoiceCorePeer();

  // A 440 Hz tone into the capture path, `speed` times real time.
  void startTone(double speed = 4.0);
  void stopTone();
  uint64_t framesCaptured() const { return captured_.load(); }

  // The voice core's archive-source switch, as the repository asks for it.
  std::shared_ptr<ArchiveAudioCore> archiveSource();
  // Only the plug-in's own exports, for reading state in tests.
  void* symbol(const char* name) const;

 private:
  void* plugin_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> captured_{0};
  std::thread tone_;
};

}  // namespace qv::listening::testing
