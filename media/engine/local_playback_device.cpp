/*
 * Runs one playback backend whose callback pulls frames from the program mixer. start creates,
 * initialises and starts the backend, undoing the earlier steps if one fails; stop reverses them
 * and can be repeated. mutex_ guards the state, but the callback stays outside it.
 */
#include "engine/local_playback_device.h"

#include <atomic>

#include "engine/program_mixer.h"

namespace quorvanta::media {

namespace {

std::atomic<PlaybackBackendFactory> gFactory{nullptr};

}  // namespace

void setPlaybackBackendFactory(PlaybackBackendFactory factory) {
  gFactory.store(factory, std::memory_order_release);
}

bool LocalPlaybackDevice::start() {
  std::lock_guard lk(mutex_);
  if (started_) return true;
  PlaybackBackendFactory factory = gFactory.load(std::memory_order_acquire);
  try {
    backend_ = factory != nullptr ? factory() : makeRtAudioBackend();
  } catch (...) {
    backend_.reset();
  }
  if (backend_ == nullptr) {
    lastDeviceError_ = -1;
    return false;
  }
  // From here the backend holds a raw pointer to this device, so it must be stopped before the
  // device goes away; the destructor does that.
  const int32_t initError = backend_->init(&LocalPlaybackDevice::dataCallback, this);
  if (initError != 0) {
    lastDeviceError_ = initError;
    backend_.reset();
    return false;
  }
  initialised_ = true;
  const int32_t startError = backend_->start();
  if (startError != 0) {
    lastDeviceError_ = startError;
    backend_->uninit();
    backend_.reset();
    initialised_ = false;
    return false;
  }
  lastDeviceError_ = 0;
  started_ = true;
  return true;
}

void LocalPlaybackDevice::stop() {
  std::lock_guard lk(mutex_);
  if (!initialised_) return;
  started_ = false;
  backend_->stop();
  backend_->uninit();
  backend_.reset();
  initialised_ = false;
}

bool LocalPlaybackDevice::started() const {
  std::lock_guard lk(mutex_);
  return started_;
}

int32_t LocalPlaybackDevice::lastDeviceError() const {
  std::lock_guard lk(mutex_);
  return lastDeviceError_;
}

// Takes no lock: stop holds mutex_ while it waits for callbacks to finish, so locking here could
// deadlock.
void LocalPlaybackDevice::dataCallback(void* user, int16_t* out, uint32_t frames) {
  auto* self = static_cast<LocalPlaybackDevice*>(user);
  if (self == nullptr || out == nullptr) return;
  self->mixer_->renderDevice(out, frames);
}

}  // namespace quorvanta::media
