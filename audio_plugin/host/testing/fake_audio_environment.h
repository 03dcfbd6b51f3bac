/*
 * Plays the host's surroundings from plain public fields: a test sets what the overrides answer
 * and reads back what the host passed in. Device changes and the lost stream device are used up by
 * being read, so a test sets them anew for each occurrence.
 */
#pragma once

#include <set>
#include <string>

#include "base/clock.h"
#include "watchers/audio_environment.h"
#include "watchers/external_call_watcher.h"

namespace qv::audio {

// The host's surroundings as a test sets them.
class FakeAudioEnvironment final : public AudioEnvironment {
 public:
  // Only a reference is kept, so the clock must outlive this object. Polling for calls takes its
  // time from it.
  explicit FakeAudioEnvironment(const base::Clock& clock) : clock_(clock) {}

  DeviceChanges changes;
  uint32_t generation = 0;
  bool lost = false;
  std::set<std::string> bluetoothNames;
  bool loudspeaker = false;
  int32_t formFactor = -1;
  std::string streamInput, streamOutput;
  int duckingOptOuts = 0;
  bool reachable = true;
  ExternalCallWatcher calls;

  bool serverReachable() override { return reachable; }
  DeviceChanges takeChanges() override {
    const DeviceChanges c = changes;
    changes = {};
    return c;
  }
  uint32_t deviceGeneration() const override { return generation; }
  void setStreamDevices(const std::string& input, const std::string& output) override {
    streamInput = input;
    streamOutput = output;
  }
  bool takeStreamDeviceLost() override {
    const bool l = lost;
    lost = false;
    return l;
  }
  bool pollExternalCall(bool active) override { return calls.poll(active, clock_.monotonicMs()); }
  bool isBluetoothCaptureDevice(const std::string& name) override {
    return bluetoothNames.count(name) != 0;
  }
  // ff is written even when the answer is false, as -1 until a test sets formFactor.
  bool isBuiltInLoudspeakerRoute(int32_t& ff) override {
    ff = formFactor;
    return loudspeaker;
  }
  void optOutOfSystemDucking() override { ++duckingOptOuts; }
  void setChangeListener(std::function<void()> l) override { listener = std::move(l); }
  // A change as the server would announce it.
  void announce() {
    // The count rises before the listener runs, so a listener asking for deviceGeneration()
    // already gets the new number.
    ++generation;
    if (listener) listener();
  }
  std::function<void()> listener;

 private:
  const base::Clock& clock_;
};

}  // namespace qv::audio
