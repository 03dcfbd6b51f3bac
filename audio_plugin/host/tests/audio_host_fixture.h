#pragma once

#include <memory>
#include <string>

#include "base/virtual_clock.h"
#include "host/audio_host.h"
#include "host/testing/fake_audio_backend.h"
#include "host/testing/fake_audio_environment.h"

namespace qv::audio::testing {

// A host over a fake device layer on virtual time: a stereo microphone, a
// stereo and a one-channel speaker, the first two the defaults.
struct HostFixture {
  explicit HostFixture(std::string mediaPath = {}) {
    auto b = std::make_unique<FakeAudioBackend>();
    auto e = std::make_unique<FakeAudioEnvironment>(clock);
    backend = b.get();
    env = e.get();
    mic = backend->addDevice({"Desk Mic", 2, 0});
    speaker = backend->addDevice({"Speakers", 0, 2});
    monoSpeaker = backend->addDevice({"Mono Speaker", 0, 1});
    backend->setDefaults(mic, speaker);
    AudioHost::Parts parts;
    parts.backend = std::move(b);
    parts.environment = std::move(e);
    parts.clock = &clock;
    parts.mediaLibraryPath = std::move(mediaPath);
    host = std::make_unique<AudioHost>(std::move(parts));
  }

  base::VirtualClock clock;
  FakeAudioBackend* backend = nullptr;
  FakeAudioEnvironment* env = nullptr;
  uint32_t mic = 0, speaker = 0, monoSpeaker = 0;
  std::unique_ptr<AudioHost> host;
  std::string error;
};

}  // namespace qv::audio::testing
