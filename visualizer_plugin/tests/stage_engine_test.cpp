// The stage engine through its exported functions, with a renderer of the
// renderer library, on Mesa's software rasteriser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "visualizer_plugin/stage/frame_driver.h"
#include "visualizer_plugin/tests/gl_rig.h"

namespace qvv {
namespace {

using testing::Command;
using testing::EngineRig;
using testing::Pixel;
using testing::resize;

// Counts by emptying the queue and sending every command again in the order it was taken, so a
// render that follows still meets the same sequence.
std::size_t queued(Renderer& r) {
  std::vector<CommandBytes> taken;
  r.takeCommands(taken);
  for (const CommandBytes& c : taken) r.send(c.data());  // put them back
  return taken.size();
}

// Gives each test its own device, renderer and engine on a 64 × 48 target. The stage itself does
// not exist until the first successful render, which is why most tests start with render(1.0)
// before they touch rig.stage().
class Engine : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use the rig without
  // checking it again.
  void SetUp() override {
    ASSERT_TRUE(rig.device);
    ASSERT_TRUE(rig.createEngine());
  }
  EngineRig rig{64, 48};
};

TEST_F(Engine, BadTargetsAreRefusedAndLeaveEveryCommandQueued) {
  ASSERT_EQ(rig.send(resize(64, 48, 1)), 1);
  ASSERT_EQ(rig.send(Command(kNextBackground)), 1);
  // Each case starts from a good target and spoils one field, so a refusal can be traced to that
  // field alone.
  qvv_engine_target t = rig.engineTarget();
  t.width = 0;
  EXPECT_EQ(qvv_engine_render(rig.engine, &t, 1.0), -1);
  t = rig.engineTarget();
  t.framebuffer = 0;
  EXPECT_EQ(qvv_engine_render(rig.engine, &t, 1.0), -1);
  t = rig.engineTarget();
  t.size = 39;
  EXPECT_EQ(qvv_engine_render(rig.engine, &t, 1.0), -1);
  EXPECT_EQ(qvv_engine_render(rig.engine, nullptr, 1.0), -1);
  EXPECT_EQ(qvv_engine_render(nullptr, &t, 1.0), -1);
  // The resize and the background command are both still waiting: a refused call must return
  // before it takes anything from the queue.
  EXPECT_EQ(queued(*rig.renderer), 2u);
  // Nor may a refused call build the stage, since the first accepted frame fixes its size.
  EXPECT_EQ(rig.stage(), nullptr);
}

TEST_F(Engine, FirstFrameBuildsTheStageAtTheLastQueuedResizeThenDispatchesBoth) {
  // Two different sizes and ratios are queued, so the result shows which one was used. Building at
  // the first and merely resizing to the second would give 200 × 100 too, but with the render
  // scale of ratio 1, because a later resize keeps the scale.
  ASSERT_EQ(rig.send(resize(400, 300, 1)), 1);
  ASSERT_EQ(rig.send(resize(200, 100, 2)), 1);
  ASSERT_EQ(rig.render(1.0), 1);
  const StageState& s = rig.stage()->state();
  EXPECT_EQ(s.width, 200);
  EXPECT_EQ(s.height, 100);
  EXPECT_EQ(s.camera.renderScale, 1.75);  // configured at ratio 2, not at 1
  EXPECT_EQ(queued(*rig.renderer), 0u);
}

// With no resize queued, the 64 × 48 of the rig's target is the only size the engine can go by.
TEST_F(Engine, WithoutAResizeTheStageTakesTheTargetsSizeAtRatioOne) {
  ASSERT_EQ(rig.render(1.0), 1);
  const StageState& s = rig.stage()->state();
  EXPECT_EQ(s.width, 64);
  EXPECT_EQ(s.height, 48);
  EXPECT_EQ(s.camera.renderScale, 1);
}

TEST_F(Engine, OneEngineAtATime) {
  qvv_engine_desc desc{};
  desc.size = sizeof desc;
  desc.device = rig.device.get();
  // The description is valid here, so the refusal comes from the rig's engine still being alive.
  // The same description succeeds below once that engine is destroyed.
  EXPECT_EQ(qvv_engine_create(rig.renderer->handle(), &desc), nullptr);
  rig.destroyEngine();
  qvv_engine* second = qvv_engine_create(nullptr, &desc);  // a null renderer is allowed
  ASSERT_NE(second, nullptr);
  const qvv_engine_target t = rig.engineTarget();
  EXPECT_EQ(qvv_engine_render(second, &t, 1.0), 1);
  qvv_engine_destroy(second);
  // No engine is alive at this point, so the two refusals that follow are due to the description
  // alone.
  desc.size = 31;
  EXPECT_EQ(qvv_engine_create(nullptr, &desc), nullptr);
  EXPECT_EQ(qvv_engine_create(nullptr, nullptr), nullptr);
  ASSERT_TRUE(rig.createEngine());  // the failed creates left no flag set
}

TEST_F(Engine, ConfigureTakesEffectOnlyBeforeTheFirstFrame) {
  qvv_engine_config config{16, 1, 1, 77};
  EXPECT_EQ(qvv_engine_configure(nullptr, &config), -1);
  EXPECT_EQ(qvv_engine_configure(rig.engine, nullptr), -1);
  // A size one byte short is refused, and the same struct is accepted once its size is 16 again.
  // The refusals before it must not use up the chance to configure.
  config.size = 15;
  EXPECT_EQ(qvv_engine_configure(rig.engine, &config), -1);
  config.size = 16;
  EXPECT_EQ(qvv_engine_configure(rig.engine, &config), 0);
  ASSERT_EQ(rig.render(1.0), 1);
  EXPECT_TRUE(rig.stage()->state().lite);
  EXPECT_EQ(rig.stage()->state().touchLimit, 2u);
  // After the first frame the call returns -1 and the running stage keeps its lite setting,
  // although the new configuration asks for the other profile.
  config.mobile_profile = 0;
  EXPECT_EQ(qvv_engine_configure(rig.engine, &config), -1);
  EXPECT_TRUE(rig.stage()->state().lite);
}

TEST_F(Engine, DebugColourFillsTheTargetAndFreezesTheStage) {
  ASSERT_EQ(rig.render(1.0), 1);
  qvv_engine_set_debug_color(rig.engine, 1, 0, 0, 0);  // alpha 0: the stage stays on
  // This command separates the two states: with alpha 0 the frame dispatches it and the queue is
  // empty afterwards, while with alpha 1 the second one below stays queued.
  ASSERT_EQ(rig.send(Command(kNextBackground)), 1);
  EXPECT_EQ(rig.render(1.1), 1);
  EXPECT_EQ(queued(*rig.renderer), 0u);
  EXPECT_NE(rig.read().at(10, 10), (Pixel{255, 0, 0, 255}));

  qvv_engine_set_debug_color(rig.engine, 1, 0, 0, 1);
  ASSERT_EQ(rig.send(Command(kNextBackground)), 1);
  // Both target formats must give the same red. The sampled points include the first and last row
  // and column of the 64 × 48 target, so a fill that misses an edge is noticed.
  for (int format : {2, 1}) {
    EXPECT_EQ(rig.render(1.2, format), 1);
    const auto frame = rig.read();
    for (int y : {0, 20, 47}) {
      for (int x : {0, 33, 63}) EXPECT_EQ(frame.at(x, y), (Pixel{255, 0, 0, 255}));
    }
  }
  EXPECT_EQ(queued(*rig.renderer), 1u);  // waits in the queue
  qvv_engine_set_debug_color(nullptr, 0, 0, 0, 0);
  // GoogleTest evaluates the streamed message only when the check fails, so front() is not called
  // on an empty list.
  EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
}

TEST_F(Engine, HiddenOrPausedSkipsTheFrameAndPausedStopsTheAnalysis) {
  ASSERT_EQ(rig.render(1.0), 1);
  ASSERT_EQ(rig.send(Command(kVisibility).at(8, 1u)), 1);
  // Blue is painted first so that a skipped frame can be recognised: the pixel stays blue if
  // nothing is drawn and changes once the stage draws again.
  rig.fill(0, 0, 1);
  EXPECT_EQ(rig.render(1.1), 0);
  EXPECT_EQ(rig.read().at(5, 5), (Pixel{0, 0, 255, 255}));  // nothing drawn
  ASSERT_EQ(rig.send(Command(kVisibility).at(8, 0u)), 1);
  EXPECT_EQ(rig.render(1.2), 1);
  EXPECT_NE(rig.read().at(5, 5), (Pixel{0, 0, 255, 255}));

  ASSERT_EQ(rig.send(Command(kPause)), 1);
  std::vector<float> tone(1024, 0.5f);
  // Audio arrives during the pause. It must not switch the analyser on in the paused frame, yet it
  // has to be there still for the frame after the resume.
  rig.renderer->pushPcm(tone.data(), 1024, 48000);
  EXPECT_EQ(rig.render(1.3), 0);
  EXPECT_FALSE(rig.stageEngine().analyser().enabled());
  // Resume brings it back, and the waiting audio is analysed.
  ASSERT_EQ(rig.send(Command(kResume)), 1);
  EXPECT_EQ(rig.render(1.4), 1);
  EXPECT_TRUE(rig.stageEngine().analyser().enabled());
}

TEST_F(Engine, ResumeWithoutPauseChangesNothingAndTuningMasksChooseTheirValues) {
  ASSERT_EQ(rig.render(1.0), 1);
  ASSERT_EQ(rig.send(Command(kResume)), 1);
  // Mask 0x100 selects only the coupling option. The values at offsets 12 and 20 are sent as well
  // but not selected, so the pitch mapping stays 0 and the decay stays 3.5 instead of becoming 9.
  ASSERT_EQ(rig.send(Command(kVoiceTuning).at(8, 0x100u).at(16, 2u).at(12, 1u).at(20, 9.0f)), 1);
  EXPECT_EQ(rig.render(1.1), 1);
  // A reference into the live state, so the checks after the second command read the new values
  // through it.
  const AnalyserTuning& t = rig.stage()->state().tuning;
  EXPECT_FALSE(rig.stage()->state().paused);
  EXPECT_EQ(t.couplingOption, 2);
  EXPECT_EQ(t.pitchMapping, 0);
  EXPECT_EQ(t.activityDecay, 3.5);
  // Mask 0x41 has bits 0 and 6 set. They select the floats at offsets 20 and 44, which is 20 + 6 ×
  // 4. The activity rise lies between them, is not selected and keeps 0.45.
  ASSERT_EQ(rig.send(Command(kVoiceTuning).at(8, 0x41u).at(20, 2.0f).at(44, 0.5f)), 1);
  EXPECT_EQ(rig.render(1.2), 1);
  EXPECT_EQ(t.activityDecay, 2.0);
  EXPECT_EQ(t.particleLiftGain, 0.5);
  EXPECT_EQ(t.activityRise, 0.45);
}

TEST_F(Engine, AnalyserFollowsTheArrivalOfRoomAudio) {
  ASSERT_EQ(rig.render(1.0), 1);
  // 800 samples at 48000 per second last 1/60 s, one frame's worth of sound.
  std::vector<float> tone(800);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 200 * double(i) / 48000));
  }
  const auto& analyser = rig.stageEngine().analyser();
  EXPECT_FALSE(analyser.enabled());
  rig.renderer->pushPcm(tone.data(), 800, 48000);
  // The arrival is noted at the time of the frame that finds the audio, here 2.0, and the half
  // second is counted from there.
  rig.render(2.0);
  EXPECT_TRUE(analyser.enabled());
  rig.render(2.5);  // exactly 0.5 s after the last arrival: still active
  EXPECT_TRUE(analyser.enabled());
  rig.render(2.51);
  EXPECT_FALSE(analyser.enabled());
  rig.renderer->pushPcm(tone.data(), 800, 48000);
  rig.render(2.6);
  EXPECT_TRUE(analyser.enabled());
  // Thirty frames with one block each keep the sound going for half a second, which gives the
  // voice level time to rise above the threshold.
  for (int i = 1; i <= 30; ++i) {
    rig.renderer->pushPcm(tone.data(), 800, 48000);
    rig.render(2.6 + i / 60.0);
  }
  EXPECT_GT(rig.stage()->state().voice.level, 0.3);  // the engine handed the features over
}

TEST_F(Engine, WorkerEventsReachTheRendererByTheirLabelsOnly) {
  ASSERT_EQ(rig.render(1.0), 1);
  StageState& s = rig.stage()->state();
  // The label has no event type, so this entry is dropped without a trace. Four events are posted
  // and three come out.
  postWorkerEvent(s, "no-such-label", "lost", true);
  postWorkerEvent(s, "fireworks-show-status", "Show · 0:30", true);
  PendingWorkerEvent opacity;
  opacity.label = "char-opacity";
  opacity.integer = 2;
  s.pendingWorkerEvents.push_back(opacity);  // empty floats: kind 2, length 0
  PendingWorkerEvent committed;
  committed.label = "slide-committed";
  committed.integer = 1;
  committed.integerFlag = -1;
  s.pendingWorkerEvents.push_back(committed);
  rig.render(1.01);
  std::vector<qvv_worker_event_header> headers;
  std::vector<std::string> texts;
  for (;;) {
    qvv_worker_event_header h{};
    // The header is cleared on each pass, so its size has to be set again before every poll.
    h.size = 40;
    char payload[256];
    if (rig.renderer->pollWorkerEvent(reinterpret_cast<std::uint8_t*>(&h),
                                      reinterpret_cast<std::uint8_t*>(payload), 256) != 1) {
      break;
    }
    headers.push_back(h);
    // The text is cut at the length given in the header; no terminator is expected in the payload.
    texts.emplace_back(payload, h.payload_length);
  }
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].type, kWorkerShowStatus);
  EXPECT_EQ(headers[0].second, 1);
  EXPECT_EQ(headers[0].payload_kind, kPayloadText);
  EXPECT_EQ(texts[0], "Show · 0:30");
  EXPECT_EQ(headers[1].type, kWorkerCharOpacity);
  EXPECT_EQ(headers[1].first, 2);
  // The payload kind follows from the label and not from the content: an opacity event without
  // floats is still of the float kind, with length 0.
  EXPECT_EQ(headers[1].payload_kind, kPayloadFloats);
  EXPECT_EQ(headers[1].payload_length, 0u);
  EXPECT_EQ(headers[2].type, kWorkerSlideCommitted);
  EXPECT_EQ(headers[2].second, -1);
  EXPECT_EQ(headers[2].payload_kind, kPayloadNone);
  EXPECT_TRUE(s.pendingWorkerEvents.empty());
}

TEST_F(Engine, GatesDropReactionsAndStopARunningShow) {
  ASSERT_EQ(rig.render(1.0), 1);
  const StageState& s = rig.stage()->state();
  // Kept as one command because the same start is sent again after the gates close, where it has
  // to be ignored.
  const Command start = Command(kFireworksShow).at(8, 1u).at(16, std::int64_t{5}).at(24, 60.0);
  ASSERT_EQ(rig.send(start), 1);
  rig.render(1.01);
  ASSERT_TRUE(s.fireworks.show);
  // Gates off: the show stops (reported as stopped), blasts and starts are ignored.
  ASSERT_EQ(rig.send(Command(kEffectGates).at(8, 0u).at(12, 1u)), 1);
  // The gate command, this blast and the second start all go into one frame. They are handled in
  // the order sent, so the closed gate already applies to the two behind it.
  ASSERT_EQ(rig.send(Command(kReactionBlast).at(8, 32.0f).at(12, 24.0f).at(16, std::int64_t{4})),
            1);
  ASSERT_EQ(rig.send(start), 1);
  rig.render(1.02);
  EXPECT_FALSE(s.fireworks.show);
  EXPECT_EQ(s.clickIndex, 0);  // the blast (seed 4) was not taken
  std::vector<std::string> statuses;
  for (;;) {
    qvv_worker_event_header h{};
    h.size = 40;
    char text[256];
    if (rig.renderer->pollWorkerEvent(reinterpret_cast<std::uint8_t*>(&h),
                                      reinterpret_cast<std::uint8_t*>(text), 256) != 1) {
      break;
    }
    // Other event types may share the queue and the first start may have reported a status too, so
    // statuses are filtered out and only the last is compared.
    if (h.type == kWorkerShowStatus) statuses.emplace_back(text, h.payload_length);
  }
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "Show stopped");
  // Gates on again: a blast is taken.
  ASSERT_EQ(rig.send(Command(kEffectGates).at(8, 1u).at(12, 1u)), 1);
  // The same blast as before, now accepted: the click index becomes 4, which shows that the gate
  // alone had stopped it.
  ASSERT_EQ(rig.send(Command(kReactionBlast).at(8, 32.0f).at(12, 24.0f).at(16, std::int64_t{4})),
            1);
  rig.render(1.03);
  EXPECT_EQ(s.clickIndex, 4);
}

TEST_F(Engine, PauseThenReleaseEndsEveryHeldTouchOnce) {
  ASSERT_EQ(rig.render(1.0), 1);
  const StageState& s = rig.stage()->state();
  for (std::int64_t id : {1, 2, 3}) {
    ASSERT_EQ(rig.send(Command(kPointer).at(8, 1u).at(16, id).at(24, 10.0f).at(28, 10.0f)), 1);
  }
  rig.render(1.01);
  ASSERT_EQ(s.fireworks.pointers.size(), 3u);
  // Shared pointers keep the three explosions alive after the pointer list is emptied, so their
  // held flags can still be read.
  std::vector<std::shared_ptr<Explosion>> held;
  for (const PointerEntry& p : s.fireworks.pointers) held.push_back(p.explosion);
  ASSERT_EQ(rig.send(Command(kPause)), 1);
  ASSERT_EQ(rig.send(Command(kReleaseTouches)), 1);
  // The frame is skipped and returns 0, yet its commands are carried out. Otherwise the touches
  // would stay held for as long as the pause lasts.
  EXPECT_EQ(rig.render(1.02), 0);
  EXPECT_TRUE(s.fireworks.pointers.empty());
  for (const auto& e : held) EXPECT_FALSE(e->held);
  EXPECT_EQ(s.fireworks.touchCount, 0);
  // A down while the touch gate is off starts nothing.
  ASSERT_EQ(rig.send(Command(kResume)), 1);
  ASSERT_EQ(rig.send(Command(kEffectGates).at(8, 1u).at(12, 0u)), 1);
  ASSERT_EQ(rig.send(Command(kPointer).at(8, 1u).at(16, std::int64_t{9}).at(24, 5.0f).at(28, 5.0f)),
            1);
  rig.render(1.03);
  EXPECT_TRUE(s.fireworks.pointers.empty());
}

TEST(EngineLog, LevelsZeroAndOneAreWrittenInTheKitsFormat) {
  EXPECT_EQ(engineLogLine("gfx", 0, 3, 12, "gpu.cpp", "oops").value(),
            "[gfx] level=0 item=3 line=12 gpu.cpp oops\n");
  // Null file and message count as empty text, which leaves the two separating spaces before the
  // line end.
  EXPECT_EQ(engineLogLine("gfx", 1, 0, 0, nullptr, nullptr).value(),
            "[gfx] level=1 item=0 line=0  \n");
  EXPECT_FALSE(engineLogLine("gfx", 2, 0, 0, "", "chatter"));
  EXPECT_EQ(workerEventType("fps"), kWorkerFps);
  EXPECT_EQ(workerEventType("fireworks-show-status"), kWorkerShowStatus);
  // Labels are compared with their case, and an unknown one gives type 0.
  EXPECT_EQ(workerEventType("FPS"), 0u);
}

}  // namespace
}  // namespace qvv
