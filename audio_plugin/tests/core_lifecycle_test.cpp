/*
 * Checks who may use a voice core and when: publishing and retiring the process-wide core, the
 * session that two kinds of host compete for, the gate on host calls, and the ring of decoded room
 * audio. The first three tests publish cores and change the process-wide settings under
 * voiceCoreMutex(), so they depend on the fixture's reset. The others work on a core or ring of
 * their own that is not published.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "voice_core/core_registry.h"
#include "voice_core/voice_core.h"

namespace qv::voice {
namespace {

// Publishes under the core lock and puts the process-wide state back after
// each test.
class VoiceLifecycle : public ::testing::Test {
 protected:
  void TearDown() override {
    std::lock_guard lk(voiceCoreMutex());
    publishVoiceCore(nullptr);
    processSettings() = ProcessSettings{};
  }
  static void publish(VoiceCore* core) {
    std::lock_guard lk(voiceCoreMutex());
    publishVoiceCore(core);
  }
};

TEST_F(VoiceLifecycle, ProcessSettingsOutliveCoresButPerCoreSettingsDoNot) {
  auto first = std::make_unique<VoiceCore>();
  publish(first.get());
  ASSERT_TRUE(first->setSourceGain(0, 0.5f));
  {
    // Set after the first core was published, so the second core can show these values only by
    // taking them over when it is built or published.
    std::lock_guard lk(voiceCoreMutex());
    processSettings().leanWire = true;
    processSettings().encoder.frameMs = 40;
    processSettings().analysisSlot = 3;
  }
  auto second = std::make_unique<VoiceCore>();
  publish(second.get());
  EXPECT_EQ(currentVoiceCore(), second.get());
  EXPECT_TRUE(second->leanWire());
  EXPECT_EQ(second->encoderSettings().frameMs, 40u);
  EXPECT_EQ(second->analysisSourceSlot(), 3);
  // The first core had 0.5 on this slot; a new core starts at 1.0.
  EXPECT_FLOAT_EQ(second->slot(0).gain.load(), 1.0f);
}

TEST_F(VoiceLifecycle, RepublishingTheSameCoreDoesNotWaitAndReappliesSettings) {
  auto core = std::make_unique<VoiceCore>();
  publish(core.get());
  {
    std::lock_guard lk(voiceCoreMutex());
    processSettings().roomPermitted = false;
  }
  VoiceCore* seen = acquireVoiceCore();  // a counted reader stays inside
  EXPECT_EQ(seen, core.get());
  // The reader count is still held by this same thread. A publish that waited for readers here
  // would hang, because the release comes after it.
  publish(core.get());
  releaseVoiceCore();
  EXPECT_FALSE(core->roomPermitted());
}

TEST_F(VoiceLifecycle, RetirementWaitsOutCountedReaders) {
  auto core = std::make_unique<VoiceCore>();
  publish(core.get());
  std::atomic<bool> inside{false};
  std::atomic<bool> left{false};
  std::thread reader([&] {
    // Holds its count until the lambda ends, which is after `left` is stored. A retire() that
    // waits therefore finds `left` true, while one that does not wait returns during the 50 ms
    // sleep.
    CountedCore access;
    inside.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left.store(true);
  });
  while (!inside.load()) std::this_thread::yield();
  {
    std::lock_guard lk(voiceCoreMutex());
    core->retire();
  }
  EXPECT_TRUE(left.load()) << "retire returned while a reader still used the core";
  EXPECT_EQ(currentVoiceCore(), nullptr);
  reader.join();
  core->retire();  // idempotent
}

TEST_F(VoiceLifecycle, DeviceHostAndInProcessHostExcludeEachOther) {
  VoiceCore core;
  ASSERT_TRUE(core.claimSession(kOwnerDeviceHost));
  EXPECT_EQ(core.hostStart(nullptr), -2);
  EXPECT_EQ(core.hostStop(0, false), 0);
  // One of the two refused calls above counts as a claim conflict, not both.
  EXPECT_EQ(core.hostStats().claimConflicts, 1u);
  core.releaseSession(kOwnerInProcessHost);  // not the owner: no change
  EXPECT_EQ(core.sessionOwner(), kOwnerDeviceHost);
  core.releaseSession(kOwnerDeviceHost);
  EXPECT_EQ(core.hostStop(0, false), 1) << "no owner";
  EXPECT_FALSE(core.claimSession(kOwnerNone));
}

TEST_F(VoiceLifecycle, InProcessSessionTokensGuardStartAndStop) {
  VoiceCore core;
  uint64_t token = 0;
  ASSERT_EQ(core.hostStart(&token), 1);
  EXPECT_NE(token, 0u);
  EXPECT_TRUE(core.captureRunning.load() && core.playoutRunning.load());
  EXPECT_EQ(core.hostStart(nullptr), -3) << "a tokened session is running";
  EXPECT_EQ(core.hostStop(0, false), -3);
  // The second argument says whether a token is given. This is the third refusal, after the
  // tokenless start and the tokenless stop.
  EXPECT_EQ(core.hostStop(token + 1, true), -3);
  EXPECT_EQ(core.hostStats().hostSessionConflicts, 3u);
  EXPECT_EQ(core.hostStop(token, true), 1);
  EXPECT_FALSE(core.running());
  EXPECT_EQ(core.sessionOwner(), kOwnerNone);

  ASSERT_EQ(core.hostStart(nullptr), 1);
  EXPECT_EQ(core.hostStart(nullptr), 1) << "already running for this owner";
  uint64_t second = 0;
  EXPECT_EQ(core.hostStart(&second), -3);
  EXPECT_EQ(core.hostStop(0, false), 1);
}

TEST_F(VoiceLifecycle, HostGateRefusesCallsOnceClosed) {
  VoiceCore core;
  ASSERT_EQ(core.hostStart(nullptr), 1);
  EXPECT_TRUE(core.enterHostCall());
  core.leaveHostCall();
  EXPECT_TRUE(core.hostRender(480));
  core.closeHostGate();
  EXPECT_FALSE(core.enterHostCall());
  // A refused enter is paired with a leave too.
  core.leaveHostCall();
  EXPECT_FALSE(core.hostRender(480));
  const VoiceHostStats stats = core.hostStats();
  EXPECT_EQ(stats.completedRenders, 1u);
  EXPECT_EQ(stats.refusedRenders, 1u);
  EXPECT_EQ(core.hostStop(0, false), 1);
}

TEST_F(VoiceLifecycle, DecodedRoomTapKeepsOldestOnOverflowAndForgetsOnReset) {
  DecodedRoomTap tap;
  std::vector<int16_t> block(2000);
  for (int16_t b = 0; b < 25; ++b) {
    std::fill(block.begin(), block.end(), b);
    tap.write(block.data(), 2000);  // 50,000 samples into a 48,000 ring
  }
  // Blocks 0 to 23 fill the ring (24 × 2000 = 48,000), so block 24 is the one dropped. Had the
  // oldest been overwritten, the first sample read would be 1, not 0.
  EXPECT_EQ(tap.overflow(), 2000u);
  std::vector<int16_t> got(2048);
  uint64_t position = 99;
  ASSERT_EQ(tap.read(got.data(), 2048, &position), 2048);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(got[0], 0);
  tap.reset();
  EXPECT_EQ(tap.read(got.data(), 2048, &position), 0) << "unread audio is discarded";
  std::fill(block.begin(), block.end(), 77);
  tap.write(block.data(), 10);
  ASSERT_EQ(tap.read(got.data(), 2048, &position), 10);
  EXPECT_EQ(position, 50000u) << "positions keep counting across overflow and resets";
  EXPECT_EQ(tap.read(nullptr, 10, &position), -1);
  // 2048 samples is the largest read accepted.
  EXPECT_EQ(tap.read(got.data(), 2049, &position), -1);
}

}  // namespace
}  // namespace qv::voice
