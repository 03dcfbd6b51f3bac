/*
 * Publishes the one core through an atomic pointer and keeps the settings and the effect hook
 * beside it, outside any core. Real-time callers take no lock: they raise a count or a busy flag
 * and only then look at what is published. Whoever swaps the core or the hook takes the old value
 * away first, then spins until the count or flag drops.
 */
#include "voice_core/core_registry.h"

#include <atomic>
#include <thread>

#include "voice_core/voice_core.h"

namespace qv::voice {

namespace {

std::atomic<VoiceCore*> gPublished{nullptr};
std::atomic<uint32_t> gReaders{0};

std::atomic<VoiceFxHook> gHookFn{nullptr};
std::atomic<void*> gHookUser{nullptr};
std::atomic<bool> gHookEnabled{false};
std::atomic<bool> gHookBusy{false};

// Has no time limit, so a thread that still holds a count must not get here: it would wait for
// itself.
void waitForReaders() {
  while (gReaders.load() != 0) std::this_thread::yield();
}

void waitForHookIdle() {
  while (gHookBusy.load()) std::this_thread::yield();
}

}  // namespace

std::mutex& voiceCoreMutex() {
  // Never destroyed: exports may run while the process exits.
  static std::mutex* m = new std::mutex;
  return *m;
}

VoiceCore* currentVoiceCore() {
  return gPublished.load();
}

VoiceCore* acquireVoiceCore() {
  // Counting before loading means that a reader the waiter missed can only load the new pointer. A
  // null result is counted too, so it also needs its release.
  gReaders.fetch_add(1);
  return gPublished.load();
}

void releaseVoiceCore() {
  gReaders.fetch_sub(1);
}

void publishVoiceCore(VoiceCore* core) {
  VoiceCore* old = gPublished.exchange(core);
  // Publishing the same core again skips the wait but still applies the settings.
  if (old != nullptr && old != core) waitForReaders();
  if (core == nullptr) return;
  const ProcessSettings& s = processSettings();
  if (s.analysisSlot >= -1 && s.analysisSlot <= 8) core->setAnalysisSourceSlot(s.analysisSlot);
  core->setRoomPermitted(s.roomPermitted);
  core->setTestTone(s.toneHz, s.toneSweep);
  core->setArchiveSource(s.archiveSource);
  core->setLeanWire(s.leanWire);
  core->applyEncoderSettings(s.encoder);
  core->setReceiveConcealment(s.receiveConcealment);
  core->setAecMode(s.aecMode);
  core->setVoiceDspBypass(s.voiceDspBypass);
}

void unpublishIfCurrent(VoiceCore* core) {
  VoiceCore* expected = core;
  if (gPublished.compare_exchange_strong(expected, nullptr)) waitForReaders();
}

ProcessSettings& processSettings() {
  static ProcessSettings* s = new ProcessSettings;
  return *s;
}

bool installVoiceFxHook(VoiceFxHook fn, void* user) {
  if (fn == nullptr) return false;
  gHookEnabled.store(false);
  gHookFn.store(nullptr);
  // With the hook disabled and no call running, a call can't pair the new function with the old
  // user pointer.
  waitForHookIdle();
  gHookUser.store(user, std::memory_order_release);
  gHookFn.store(fn, std::memory_order_release);
  gHookEnabled.store(true);
  return true;
}

void clearVoiceFxHook() {
  gHookEnabled.store(false);
  gHookFn.store(nullptr);
  waitForHookIdle();
  gHookUser.store(nullptr);
}

bool voiceFxHookInstalled() {
  return gHookEnabled.load(std::memory_order_acquire);
}

bool callVoiceFxHook(float* samples, uint32_t count) {
  // Raised before the enabled check, both sequentially consistent: either this call sees the hook
  // disabled, or the thread changing it sees the call and waits.
  gHookBusy.store(true);
  bool ran = false;
  if (gHookEnabled.load()) {
    VoiceFxHook fn = gHookFn.load(std::memory_order_acquire);
    void* user = gHookUser.load(std::memory_order_acquire);
    if (fn != nullptr) {
      fn(samples, count, user);
      ran = true;
    }
  }
  gHookBusy.store(false, std::memory_order_release);
  return ran;
}

std::mutex& decodedRoomReaderLock(int tap) {
  static std::mutex* locks = new std::mutex[2];
  return locks[tap == 0 ? 0 : 1];
}

}  // namespace qv::voice
