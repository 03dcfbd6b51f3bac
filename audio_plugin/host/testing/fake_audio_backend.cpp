#include "host/testing/fake_audio_backend.h"

#include <algorithm>

namespace qv::audio {

FakeAudioBackend::FakeAudioBackend() = default;

FakeAudioBackend::~FakeAudioBackend() {
  closeStream();
}

uint32_t FakeAudioBackend::addDevice(Device device) {
  const uint32_t id = nextId_++;
  devices_.emplace(id, std::move(device));
  return id;
}

void FakeAudioBackend::removeDevice(uint32_t id) {
  devices_.erase(id);
  if (defaultInput_ == id) defaultInput_ = 0;
  if (defaultOutput_ == id) defaultOutput_ = 0;
}

void FakeAudioBackend::setDefaults(uint32_t input, uint32_t output) {
  defaultInput_ = input;
  defaultOutput_ = output;
}

std::vector<uint32_t> FakeAudioBackend::deviceIds() {
  std::vector<uint32_t> ids;
  for (const auto& [id, d] : devices_) ids.push_back(id);
  return ids;
}

AudioDeviceInfo FakeAudioBackend::deviceInfo(uint32_t id) {
  AudioDeviceInfo info;
  const auto it = devices_.find(id);
  if (it == devices_.end()) return info;
  info.id = id;
  info.name = it->second.name;
  info.inputChannels = it->second.inputChannels;
  info.outputChannels = it->second.outputChannels;
  info.isDefaultInput = id == defaultInput_;
  info.isDefaultOutput = id == defaultOutput_;
  info.sampleRates = it->second.sampleRates;
  info.preferredSampleRate = it->second.preferredSampleRate;
  return info;
}

void FakeAudioBackend::setErrorCallback(StreamErrorCallback fn, void* user) {
  errorFn_ = fn;
  errorUser_ = user;
}

bool FakeAudioBackend::openStream(const StreamChannels* output, const StreamChannels* input,
                                  uint32_t sampleRate, uint32_t* bufferFrames,
                                  StreamCallback callback, void* user, std::string& error) {
  OpenRecord record;
  record.output = output != nullptr;
  record.input = input != nullptr;
  if (output) record.outputChannels = *output;
  if (input) record.inputChannels = *input;
  record.sampleRate = sampleRate;
  opens.push_back(record);
  if (!failOpen.empty()) {
    error = failOpen;
    return false;
  }
  for (const StreamChannels* side : {output, input}) {
    if (side != nullptr && devices_.count(side->deviceId) == 0) {
      error = "RtApi::openStream: device parameter value is invalid.";
      return false;
    }
  }
  callback_ = callback;
  user_ = user;
  rate_ = negotiatedRate != 0 ? negotiatedRate : sampleRate;
  if (negotiatedFrames != 0) *bufferFrames = negotiatedFrames;
  hasInput_ = input != nullptr;
  hasOutput_ = output != nullptr;
  inputChannels_ = input ? input->channels : 0;
  outputChannels_ = output ? output->channels : 0;
  open_.store(true);
  return true;
}

bool FakeAudioBackend::startStream(std::string& error) {
  if (!failStart.empty()) {
    error = failStart;
    return false;
  }
  running_.store(true);
  if (threadFrames != 0) {
    stopThread_.store(false);
    thread_ = std::thread([this] {
      std::vector<float> in(size_t{threadFrames} * std::max<uint32_t>(inputChannels_, 1), 0.0f);
      std::vector<float> out(size_t{threadFrames} * std::max<uint32_t>(outputChannels_, 1), 0.0f);
      auto next = std::chrono::steady_clock::now();
      while (!stopThread_.load() && running_.load()) {
        const int r = callback_(hasOutput_ ? out.data() : nullptr, hasInput_ ? in.data() : nullptr,
                                threadFrames, false, user_);
        blocks_.fetch_add(1);
        if (r != 0) {
          running_.store(false);
          break;
        }
        next += threadPeriod;
        std::this_thread::sleep_until(next);
      }
    });
  }
  return true;
}

void FakeAudioBackend::joinThread() {
  stopThread_.store(true);
  if (thread_.joinable()) thread_.join();
}

bool FakeAudioBackend::stopStream(std::string& error) {
  joinThread();
  if (!failStop.empty()) {
    error = failStop;
    return false;
  }
  running_.store(false);
  return true;
}

void FakeAudioBackend::closeStream() {
  joinThread();
  if (open_.exchange(false)) ++closes;
  running_.store(false);
  callback_ = nullptr;
}

int FakeAudioBackend::runBlock(uint32_t frames, const std::vector<float>& input, bool status) {
  if (!running_.load() || callback_ == nullptr) return -1;
  output_.assign(hasOutput_ ? size_t{frames} * outputChannels_ : 0, 0.0f);
  const float* in = nullptr;
  if (hasInput_) {
    if (input.size() >= size_t{frames} * inputChannels_) {
      in = input.data();
    } else {
      silence_.assign(size_t{frames} * inputChannels_, 0.0f);
      in = silence_.data();
    }
  }
  const int r = callback_(hasOutput_ ? output_.data() : nullptr, in, frames, status, user_);
  blocks_.fetch_add(1);
  if (r != 0) running_.store(false);
  return r;
}

void FakeAudioBackend::raiseError(uint32_t faultCode) {
  if (errorFn_) errorFn_(errorUser_, faultCode);
}

}  // namespace qv::audio
