/*
 * Loads the built audio plug-in and the media library at run time and drives them from a test. A
 * tone thread pushes blocks of 960 samples into the plug-in's capture export and counts them,
 * while the media library pulls samples through countingRead, which counts what it hands over. The
 * gap between the two counts holds the tone back and tells waitUntilRead when the reading side has
 * caught up. The read count belongs to the whole process, so startTone notes both counts and later
 * sums use differences only.
 */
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
using ReadFn = int32_t(uint32_t, int16_t*, int32_t, uint64_t*);
using RegisterFn = int32_t(ReadFn*);

// Well inside the tap's one second, and more than the capture path holds.
constexpr uint64_t kMaxAhead = 12000;
// At 48000 samples a second this is 100 ms, the unread remainder that waitUntilRead accepts.
constexpr uint64_t kHeldByCapture = 4800;

// The registered reader is a plain function without a context argument, so its target and its
// count live outside the peer object.
std::atomic<ReadFn*> gPluginRead{nullptr};
std::atomic<uint64_t> gRead{0};

int32_t countingRead(uint32_t source, int16_t* samples, int32_t count, uint64_t* position) {
  ReadFn* read = gPluginRead.load();
  if (read == nullptr) return -2;
  const int32_t n = read(source, samples, count, position);
  // Error codes and empty reads leave the count alone, as do reads of sources other than 0.
  if (source == 0 && n > 0) gRead.fetch_add(static_cast<uint64_t>(n));
  return n;
}

class PluginArchiveSource final : public ArchiveAudioCore {
 public:
  explicit PluginArchiveSource(SourceFn* set) : set_(set) {}
  // The requested source is not looked at: each call selects source 1, and a zero result means
  // success.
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
  // Before the archive opens the media library, which keeps the first
  // reader it is given.
  gPluginRead.store(reinterpret_cast<ReadFn*>(symbol("quorvanta_audio_read_decoded_room_pcm")));
  void* media = dlopen(QV_BIN_DIR "/libquorvanta_media.so", RTLD_NOW | RTLD_LOCAL);
  if (media == nullptr) throw std::runtime_error(dlerror());
  auto* registerReader =
      reinterpret_cast<RegisterFn*>(dlsym(media, "qv_media_register_decoded_room_reader"));
  if (registerReader == nullptr)
    throw std::runtime_error("no reader registration in the media library");
  // Refused only when an earlier test in this process let the library find
  // the plug-in's reader itself: the tone then runs unpaced.
  paced_ = registerReader(&countingRead) == 1;
}

VoiceCorePeer::~VoiceCorePeer() {
  // The tone thread calls into the plug-in, so it is joined before the host stops.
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
  // The old thread is joined and the new one not yet started, so these plain fields can be written
  // without a lock.
  toneCaptured_ = captured_.load();
  toneRead_ = gRead.load();
  auto* capture = reinterpret_cast<CaptureFn*>(symbol("quorvanta_audio_capture_pcm"));
  tone_ = std::thread([this, capture, speed] {
    std::vector<int16_t> pcm(960);
    const auto begin = std::chrono::steady_clock::now();
    for (uint64_t at = 0; !stop_.load(); at += 960) {
      for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440.0 * (at + i) / 48000.0));
      }
      // With 12000 samples read, the tone goes on at 24000 captured and waits at 24960 until the
      // read count reaches 12960.
      while (paced_ && !stop_.load() &&
             captured_.load() - toneCaptured_ > (gRead.load() - toneRead_) + kMaxAhead) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      capture(pcm.data(), 960);
      captured_.fetch_add(960);
      // Deadlines count from the start of the tone, so sleep errors do not add up. At speed 4 the
      // first block ends after 5000 microseconds.
      std::this_thread::sleep_until(begin + std::chrono::microseconds(static_cast<int64_t>(
                                                (at + 960) * 1e6 / 48000 / speed)));
    }
  });
}

bool VoiceCorePeer::waitUntilRead() const {
  // Only a hang guard: the archive's threads normally keep up within
  // milliseconds.
  if (!paced_) return true;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The allowance is added to the read side because subtracting it from a small unsigned count
  // would wrap. For 48000 captured samples, 43200 read are enough.
  while ((gRead.load() - toneRead_) + kHeldByCapture < captured_.load() - toneCaptured_) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void VoiceCorePeer::stopTone() {
  stop_ = true;
  if (tone_.joinable()) tone_.join();
}

}  // namespace qv::listening::testing
