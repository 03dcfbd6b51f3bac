#include "tests/voice_core_peer.h"

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace qv::listening::testing {

namespace {

using IntFn = int32_t();
using MuteFn = int32_t(int32_t);
using SourceFn = int32_t(uint32_t);
using CaptureFn = int32_t(const int16_t*, uint32_t);

class PluginArchiveSource final : public ArchiveAudioCore {
 public:
  explicit PluginArchiveSource(SourceFn* set) : set_(set) {}
  bool setArchiveSource(AudioArchiveSource) override { return set_(1) == 0; }

 private:
  SourceFn* set_;
};

}  // namespace

VoiceCorePeer::VoiceCorePeer() {
  plugin_ = dlopen(QV_BIN_DIR "/libquorvanta_audio_plugin.so", RTLD_NOW | RTLD_LOCAL);
  if (plugin_ == nullptr) throw std::runtime_error(dlerror());
  reinterpret_cast<IntFn*>(symbol("quorvanta_audio_host_ensure_core"))();
  reinterpret_cast<IntFn*>(symbol("quorvanta_audio_host_start"))();
  reinterpret_cast<MuteFn*>(symbol("quorvanta_audio_host_set_muted"))(0);
}

VoiceCorePeer::~VoiceCorePeer() {
  stopTone();
  reinterpret_cast<IntFn*>(symbol("quorvanta_audio_host_stop"))();
}

void* VoiceCorePeer::symbol(const char* name) const {
  return dlsym(plugin_, name);
}

std::shared_ptr<ArchiveAudioCore> VoiceCorePeer::archiveSource() {
  return std::make_shared<PluginArchiveSource>(
      reinterpret_cast<SourceFn*>(symbol("quorvanta_audio_set_archive_source")));
}

void VoiceCorePeer::startTone(double speed) {
  stopTone();
  stop_ = false;
  auto* capture = reinterpret_cast<CaptureFn*>(symbol("quorvanta_audio_capture_pcm"));
  tone_ = std::thread([this, capture, speed] {
    std::vector<int16_t> pcm(960);
    const auto begin = std::chrono::steady_clock::now();
    for (uint64_t at = 0; !stop_.load(); at += 960) {
      for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440.0 * (at + i) / 48000.0));
      }
      capture(pcm.data(), 960);
      captured_.fetch_add(960);
      std::this_thread::sleep_until(begin + std::chrono::microseconds(static_cast<int64_t>(
                                                (at + 960) * 1e6 / 48000 / speed)));
    }
  });
}

void VoiceCorePeer::stopTone() {
  stop_ = true;
  if (tone_.joinable()) tone_.join();
}

}  // namespace qv::listening::testing
