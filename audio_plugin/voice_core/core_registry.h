#pragma once

#include <cstdint>
#include <mutex>

#include "voice_core/encoder_settings.h"

namespace qv::voice {

class VoiceCore;

// The one process-wide core. Control calls take voiceCoreMutex(); real-time
// calls only count themselves in a reader count, which publication and
// retirement wait out.
std::mutex& voiceCoreMutex();
VoiceCore* currentVoiceCore();
// Under voiceCoreMutex(). Waits for counted readers when replacing a core and
// applies the process-wide settings to the new one.
void publishVoiceCore(VoiceCore* core);
VoiceCore* acquireVoiceCore();
void releaseVoiceCore();
// Unpublishes core when it is the published one and waits out the readers.
void unpublishIfCurrent(VoiceCore* core);

class CountedCore {
 public:
  CountedCore() : core_(acquireVoiceCore()) {}
  ~CountedCore() { releaseVoiceCore(); }
  CountedCore(const CountedCore&) = delete;
  CountedCore& operator=(const CountedCore&) = delete;
  VoiceCore* get() const { return core_; }

 private:
  VoiceCore* core_;
};

// Settings the exports keep while no core exists; applied to every core when
// it is published. Guarded by voiceCoreMutex().
struct ProcessSettings {
  EncoderSettings encoder;
  bool leanWire = false;
  uint32_t aecMode = 0;
  uint32_t archiveSource = 0;
  bool receiveConcealment = true;
  bool roomPermitted = true;
  float toneHz = 0.0f;
  bool toneSweep = false;
  uint32_t voiceDspBypass = 0;
  int32_t analysisSlot = -1;
};
ProcessSettings& processSettings();

// The process-wide voice-effect hook, called by the send pipeline.
using VoiceFxHook = void (*)(float* samples, uint32_t count, void* user);
bool installVoiceFxHook(VoiceFxHook fn, void* user);
void clearVoiceFxHook();
bool voiceFxHookInstalled();
// Runs the hook on samples when one is enabled; false when none ran.
bool callVoiceFxHook(float* samples, uint32_t count);

// Serialises the readers of one decoded-room tap (0 or 1).
std::mutex& decodedRoomReaderLock(int tap);

}  // namespace qv::voice
