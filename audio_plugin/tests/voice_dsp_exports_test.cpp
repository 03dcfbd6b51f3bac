// The voice DSP exports through dlopen, as the application binds them.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "exports/quorvanta_audio_exports.h"

namespace {

// Resolves one export to a typed function pointer, or null when the library or the symbol can't be
// found, so the result must be checked before it is called. RTLD_NOW makes a library with
// unresolved symbols fail here, at load, and not at some later call.
template <typename Fn>
Fn* dspLookup(const char* name) {
  // This static exists once per function type, so dlopen runs once for each type. Opening the same
  // path again yields the library already loaded, so all the pointers act on the same DSP state.
  static void* handle = dlopen(QV_AUDIO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<Fn*>(dlsym(handle, name)) : nullptr;
}

// decltype reads the signature from the exports header without needing the symbol at link time,
// and #name builds the lookup string, so type and name cannot drift apart.
#define QV_DSP(name) dspLookup<decltype(::name)>(#name)

TEST(VoiceDspExports, ProcessPrepareProfileAndRefine) {
  auto prepare = QV_DSP(quorvanta_audio_voice_dsp_prepare);
  auto processS16 = QV_DSP(quorvanta_audio_voice_dsp_process_s16);
  auto processF32 = QV_DSP(quorvanta_audio_voice_dsp_process_f32);
  auto setProfile = QV_DSP(quorvanta_audio_voice_dsp_set_profile);
  auto setRefine = QV_DSP(quorvanta_audio_voice_dsp_set_refine);
  ASSERT_TRUE(prepare && processS16 && processF32 && setProfile && setRefine);
  // These are only looked up. The void() type is a placeholder, so the pointers must not be called
  // through it.
  for (const char* name : {"quorvanta_audio_voice_dsp_retake_room_tone",
                           "quorvanta_audio_voice_dsp_cancel_room_tone_retake",
                           "quorvanta_audio_voice_dsp_begin_calibration_room_tone",
                           "quorvanta_audio_voice_dsp_commit_calibration_room_tone",
                           "quorvanta_audio_voice_dsp_discard_calibration_room_tone",
                           "quorvanta_audio_voice_dsp_begin_calibration_take",
                           "quorvanta_audio_voice_dsp_calibration_take_frames",
                           "quorvanta_audio_voice_dsp_start_calibration_fit",
                           "quorvanta_audio_voice_dsp_calibration_fit_status",
                           "quorvanta_audio_voice_dsp_get_calibration_profile"})
    EXPECT_NE(dspLookup<void()>(name), nullptr) << name;

  std::vector<int16_t> s(960, 1000);
  // A refused call must leave the samples as they were; an accepted one may change them, so
  // nothing is compared then.
  if (processS16(s.data(), 960) == 0) {
    EXPECT_EQ(s[100], 1000);  // not prepared yet
  }
  // One hertz beyond either end of 16000 to 96000 is refused. The processing calls below rely on
  // the accepted 48000.
  EXPECT_EQ(prepare(15999), 0);
  EXPECT_EQ(prepare(96001), 0);
  EXPECT_EQ(prepare(48000), 1);
  EXPECT_EQ(processS16(s.data(), 960), 1);
  EXPECT_EQ(processS16(nullptr, 960), 0);
  std::vector<float> f(960, 0.1f);
  EXPECT_EQ(processF32(f.data(), f.data(), 960), 1);

  std::vector<float> values(70, 0.0f), noise(257, 0.0f);
  EXPECT_EQ(setProfile(1, values.data(), 70, noise.data(), 257, -22, 2), 0);  // zeros: out of range
  EXPECT_EQ(setRefine(0, 0, 20, 0, 0), 1);
  // The quotient is infinity, which is refused although the other arguments match the accepted
  // call above.
  EXPECT_EQ(setRefine(0, 0, 20, 0, 1.0f / 0.0f), 0);

  auto beginTake = QV_DSP(quorvanta_audio_voice_dsp_begin_calibration_take);
  auto startFit = QV_DSP(quorvanta_audio_voice_dsp_start_calibration_fit);
  auto status = QV_DSP(quorvanta_audio_voice_dsp_calibration_fit_status);
  auto profile = QV_DSP(quorvanta_audio_voice_dsp_get_calibration_profile);
  ASSERT_TRUE(beginTake && startFit && status && profile);
  // Neither take is accepted, so there is nothing to fit, and start, status and profile each
  // report 0.
  EXPECT_EQ(beginTake(6), 0);
  EXPECT_EQ(beginTake(1), 0);
  EXPECT_EQ(startFit(), 0);
  EXPECT_EQ(status(), 0);
  float threshold = 0, ratio = 0;
  EXPECT_EQ(profile(values.data(), 70, noise.data(), 257, &threshold, &ratio), 0);
}

}  // namespace
