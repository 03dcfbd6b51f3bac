#pragma once
// The real voice core of the built audio plug-in, started in the test: its
// capture of a tone feeds the archive tap when the own microphone is the
// archive source. The media library reads the tap through a counting reader,
// so the tone never runs further ahead of the archive than the tap holds,
// however slowly a loaded machine runs the archive's threads.
#include <atomic>
#include <memory>
#include <thread>

#include "listening/archive/archive_ports.h"

namespace qv::listening::testing {

class VoiceCorePeer {
 public:
  VoiceCorePeer();
  ~VoiceCorePeer();

  // A 440 Hz tone into the capture path, `speed` times real time at most,
  // never more than a quarter second ahead of what the archive read.
  void startTone(double speed = 4.0);
  void stopTone();
  uint64_t framesCaptured() const { return captured_.load(); }
  // Waits (bounded) until the archive read all of this tone but the last
  // few frames the capture path may still hold; false on a hang.
  bool waitUntilRead() const;

  // The voice core's archive-source switch, as the repository asks for it.
  std::shared_ptr<ArchiveAudioCore> archiveSource();
  // Only the plug-in's own exports, for reading state in tests.
  void* symbol(const char* name) const;

 private:
  void* plugin_ = nullptr;
  bool paced_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> captured_{0};
  // The counts when the tone started.
  uint64_t toneCaptured_ = 0;
  uint64_t toneRead_ = 0;
  std::thread tone_;
};

}  // namespace qv::listening::testing
