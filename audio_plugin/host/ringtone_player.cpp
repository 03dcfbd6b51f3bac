/*
 * Plays a sound file in a loop on its own output stream. start() opens the stream, decodes the
 * whole file at the stream's rate and only then starts it; from there streamBlock() copies samples
 * on the stream thread until stop(). The sample buffer is shared with that thread without a lock,
 * so it may change only while no stream runs.
 */
#include "host/ringtone_player.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/audio_backend.h"
#include "host/audio_file_decoder.h"

namespace qv::audio {

namespace {

constexpr const char* kNotFound = "Ringtone asset was not found.";
constexpr const char* kCannotPlay = "PlaySound failed.";
constexpr uintmax_t kMaxFileBytes = 32u << 20;

// Keys name files inside the asset folder: nothing absolute, no way up.
bool keyStaysInside(const std::string& key) {
  // Whole path parts are compared: "a/../b.wav" is refused, while "a..b.wav" is an ordinary name
  // and passes.
  if (key.empty() || key.front() == '/') return false;
  for (const auto& part : std::filesystem::path(key))
    if (part == "..") return false;
  return true;
}

}  // namespace

RingtonePlayer::RingtonePlayer(std::string assetsFolder,
                               std::function<std::unique_ptr<AudioBackend>()> makeBackend)
    : assetsFolder_(std::move(assetsFolder)), makeBackend_(std::move(makeBackend)) {}

RingtonePlayer::~RingtonePlayer() {
  stop();
}

bool RingtonePlayer::start(const std::string& assetKey, std::string& error) {
  // Ends the old stream before pcm_, channels_ and position_ are rewritten. It also means that a
  // failed start leaves the previous ring silent.
  stop();
  if (!keyStaysInside(assetKey)) {
    error = kNotFound;
    return false;
  }
  const std::filesystem::path path = std::filesystem::path(assetsFolder_) / assetKey;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = kNotFound;
    return false;
  }
  // The limit is 32 * 1048576 = 33554432 bytes, and a file of exactly that size still passes. A
  // missing file was answered above with the other sentence.
  if (!std::filesystem::is_regular_file(status) ||
      std::filesystem::file_size(path, ec) > kMaxFileBytes || ec) {
    error = kCannotPlay;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  // Made on the first start that gets this far and kept for later ones; stop() closes the stream
  // but not the backend.
  if (!backend_ && makeBackend_) backend_ = makeBackend_();
  if (!backend_) {
    error = kCannotPlay;
    return false;
  }
  const uint32_t device = backend_->defaultOutputDevice();
  const AudioDeviceInfo info = backend_->deviceInfo(device);
  if (device == 0 || info.id != device) {
    error = kCannotPlay;
    return false;
  }
  // Mono devices get one channel, everything else two, so a six-channel device is opened as
  // stereo.
  channels_ = info.outputChannels == 1 ? 1 : 2;
  StreamChannels out{device, channels_, 0};
  uint32_t frames = 480;
  std::string text;
  if (!backend_->openStream(&out, nullptr, 48000, &frames, &RingtonePlayer::streamBlock, this,
                            text)) {
    error = kCannotPlay;
    return false;
  }
  // The device may not run at the requested 48000, so decoding waits until the stream is open.
  // Samples decoded for 48000 but played at 44100 would sound slow and low.
  const uint32_t rate = backend_->streamSampleRate() ? backend_->streamSampleRate() : 48000;
  if (!decodeAudioFile(bytes, rate, pcm_, text)) {
    backend_->closeStream();
    error = kCannotPlay;
    return false;
  }
  position_ = 0;
  played_.store(0);
  if (!backend_->startStream(text)) {
    backend_->closeStream();
    error = kCannotPlay;
    return false;
  }
  return true;
}

void RingtonePlayer::stop() {
  if (!backend_) return;
  std::string ignored;
  if (backend_->isStreamRunning()) backend_->stopStream(ignored);
  backend_->closeStream();
}

bool RingtonePlayer::playing() const {
  return backend_ && backend_->isStreamRunning();
}

int RingtonePlayer::streamBlock(float* output, const float*, uint32_t frames, bool, void* user) {
  auto* self = static_cast<RingtonePlayer*>(user);
  if (output == nullptr) return 0;
  const size_t total = self->pcm_.size() / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    const float l = self->pcm_[2 * self->position_];
    const float r = self->pcm_[2 * self->position_ + 1];
    // Averaging keeps the mix within the range of its inputs: 0.8 and 0.6 give 0.7.
    if (self->channels_ == 1) {
      output[i] = (l + r) * 0.5f;
    } else {
      output[2 * i] = l;
      output[2 * i + 1] = r;
    }
    // Wraps inside the block, so the loop has no gap at the end of the file.
    if (++self->position_ >= total) self->position_ = 0;
  }
  // Relaxed order is enough, as no other data is published through this counter.
  self->played_.fetch_add(frames, std::memory_order_relaxed);
  return 0;
}

}  // namespace qv::audio
