#include "voice_core/playout_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qv::voice {
namespace {

// Pushes n samples of a 200 Hz tone (amplitude 8,000) as one frame.
void pushTone(PlayoutBuffer& b, uint32_t n, bool voiced, bool silenceAfterGap = false) {
  static uint32_t phase = 0;
  std::vector<int16_t> s(n);
  for (uint32_t i = 0; i < n; ++i, ++phase) {
    s[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * phase / 240.0));
  }
  b.push(s.data(), n, voiced, silenceAfterGap, nullptr);
}

void pushConstant(PlayoutBuffer& b, uint32_t n, int16_t v, bool voiced) {
  std::vector<int16_t> s(n, v);
  b.push(s.data(), n, voiced, false, nullptr);
}

std::vector<float> pull(PlayoutBuffer& b, uint32_t n, const RoomToneSource* tone = nullptr) {
  std::vector<float> out(n);
  b.pull(out.data(), n, tone, nullptr);
  return out;
}

TEST(VoicePlayoutBuffer, PrimesAtTargetBoundedByMaximum) {
  struct Case {
    double target;
    double maximum;
    uint32_t frames;  // 20 ms frames needed before it plays
  };
  const Case cases[] = {{40, 600, 6}, {200, 600, 10}, {40, 100, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << "/" << c.maximum);
    PlayoutBuffer b;
    b.configure(true, c.target, c.maximum, true);
    for (uint32_t f = 0; f + 1 < c.frames; ++f) pushConstant(b, 960, 1000, true);
    EXPECT_EQ(pull(b, 1)[0], 0.0f);
    EXPECT_FALSE(b.primed());
    pushConstant(b, 960, 1000, true);
    EXPECT_NEAR(pull(b, 1)[0], 1000.0f / 32768.0f, 1e-6f);
    EXPECT_TRUE(b.primed());
  }
}

TEST(VoicePlayoutBuffer, ABacklogCutAtTheMaximumStartsAtThePrimingLevel) {
  // The call's buffer (target 110 ms, maximum 250 ms) fed its frames at
  // once, as when the device starts after the first frames came. Speech
  // up to 400 ms is kept whole; beyond that the limits cut it to the
  // maximum, and the first pull then plays from the priming level (120 ms).
  struct Case {
    int frames;
    uint32_t countAfter;  // after the first 20 ms pull
  };
  const Case cases[] = {{62, 5760 - 960}, {15, 15 * 960 - 960}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    PlayoutBuffer b;
    b.configure(true, 110, 250, true);
    for (int f = 0; f < c.frames; ++f) pushConstant(b, 960, 16384, true);
    const auto out = pull(b, 960);
    EXPECT_TRUE(b.primed());
    EXPECT_EQ(b.count(), c.countAfter);
    EXPECT_NEAR(out[959], 0.5f, 0.01f);
  }
}

TEST(VoicePlayoutBuffer, TrimsSurplusOnlyOutsideSpeech) {
  for (const bool voiced : {false, true}) {
    SCOPED_TRACE(voiced ? "voiced" : "not voiced");
    PlayoutBuffer b;
    b.configure(true, 70, 600, true);  // primes at 120 ms: 50 ms over the target
    for (int f = 0; f < 6; ++f) pushTone(b, 960, voiced);
    const uint32_t before = b.count();
    pull(b, 16);
    const uint32_t removed = before - b.count() - 16;
    if (voiced) {
      EXPECT_EQ(removed, 0u);
    } else {
      EXPECT_GE(removed, 240u);
      EXPECT_LE(removed, 960u);
      // The tone repeats every 240 samples; the best match is a whole period,
      // the largest that fits.
      EXPECT_EQ(removed % 240, 0u);
    }
  }
}

TEST(VoicePlayoutBuffer, CapsDelayButNeverCutsShortSpeech) {
  struct Case {
    uint32_t buffered;
    uint32_t expectCount;
    uint32_t expectCapDrops;
  };
  const Case cases[] = {{30000, 4800, 53}, {15000, 15000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffered);
    PlayoutBuffer b;
    b.configure(true, 40, 100, true);
    pushConstant(b, c.buffered, 16384, true);
    EXPECT_EQ(b.count(), c.expectCount);
    EXPECT_EQ(b.capDrops(), c.expectCapDrops);
    if (c.expectCapDrops > 0) {
      // The drop fades in from the last output (silence so far).
      const auto out = pull(b, 960);
      EXPECT_LT(out[0], 0.01f);
      EXPECT_NEAR(out[959], 0.5f, 0.01f);
    }
  }
}

TEST(VoicePlayoutBuffer, UnderrunsRaiseTargetAfterSpeechAndRefillEarlyAfterSilence) {
  struct Case {
    bool voiced;
    double targetAfter;
    uint32_t refillFrames;  // 960-sample frames that end the fill
  };
  const Case cases[] = {{true, 80.0, 4}, {false, 40.0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voiced ? "after speech" : "after silence");
    PlayoutBuffer b;
    b.configure(true, 40, 100, true);
    for (int f = 0; f < 5; ++f) pushConstant(b, 960, 1000, c.voiced);
    pull(b, 4800);
    pull(b, 960);
    EXPECT_TRUE(b.filling());
    EXPECT_EQ(b.voicedUnderruns(), c.voiced ? 1 : 0);
    EXPECT_EQ(b.unvoicedUnderruns(), c.voiced ? 0 : 1);
    EXPECT_DOUBLE_EQ(b.targetMs(), c.targetAfter);
    for (uint32_t f = 0; f + 1 < c.refillFrames; ++f) pushConstant(b, 960, 1000, c.voiced);
    pull(b, 1);
    EXPECT_TRUE(b.filling());
    pushConstant(b, 960, 1000, c.voiced);
    pull(b, 1);
    EXPECT_FALSE(b.filling());
  }
}

// A call on virtual time: the device takes a 10 ms block every 10 ms, and
// before each block the 20 ms frames that have arrived are pushed. The
// sender talks for 1 s in quiet frames (marked voiced, as the peer links
// mark every frame, or not), pauses (one unvoiced frame, then nothing for
// 2 s: the buffer runs dry) and speaks for 2 s from 3 s on. A stall on the
// way holds four frames of the speech back by up to 80 ms, less than the
// 110 ms target.
TEST(VoicePlayoutBuffer, ATalkSpurtAfterAPauseStartsAtTheTargetAndRidesOutALateFrame) {
  for (const bool quietMarkedVoiced : {true, false}) {
    SCOPED_TRACE(quietMarkedVoiced ? "quiet frames marked voiced" : "quiet frames");
    struct Frame {
      double arrivesMs;
      int16_t value;
      bool voiced;
    };
    std::vector<Frame> frames;
    for (int k = 0; k < 50; ++k) frames.push_back({20.0 * k, 0, quietMarkedVoiced});
    frames.push_back({1000.0, 0, false});
    constexpr double kSpeech = 3000.0;
    for (int k = 0; k < 100; ++k) {
      const double sent = kSpeech + 20.0 * k;
      frames.push_back({k >= 10 && k <= 13 ? kSpeech + 280.0 : sent, 1000, true});
    }
    PlayoutBuffer b;
    b.configure(true, 110, 250, true);
    std::size_t next = 0;
    double startedMs = -1.0;
    uint64_t fillAtStart = 0;
    for (double now = 0.0; now < kSpeech + 2000.0; now += 10.0) {
      for (; next < frames.size() && frames[next].arrivesMs <= now; ++next) {
        pushConstant(b, 960, frames[next].value, frames[next].voiced);
      }
      const auto block = pull(b, 480);
      if (startedMs < 0.0 &&
          std::any_of(block.begin(), block.end(), [](float v) { return v > 0; })) {
        startedMs = now;
        fillAtStart = b.samplesPlayedFromFill();
      }
    }
    // The spurt waits for the target in the pause, then plays through.
    EXPECT_GE(startedMs, kSpeech + 100.0);
    EXPECT_LE(startedMs, kSpeech + 130.0);
    EXPECT_EQ(b.voicedUnderruns(), 0);
    EXPECT_EQ(b.samplesPlayedFromFill(), fillAtStart);
    EXPECT_FALSE(b.filling());
  }
}

TEST(VoicePlayoutBuffer, SilenceAfterGapUndoesTheRaise) {
  PlayoutBuffer b;
  b.configure(true, 40, 100, true);
  for (int f = 0; f < 5; ++f) pushConstant(b, 960, 1000, true);
  pull(b, 4800 + 960);
  ASSERT_DOUBLE_EQ(b.targetMs(), 80.0);
  pushTone(b, 960, false, /*silenceAfterGap=*/true);
  EXPECT_DOUBLE_EQ(b.targetMs(), 40.0);
  EXPECT_EQ(b.voicedUnderruns(), 0);
  EXPECT_EQ(b.unvoicedUnderruns(), 1);
}

float constantTone(const void*, uint32_t) {
  return 0.25f;
}

TEST(VoicePlayoutBuffer, FillsWithRoomToneOfAtLeastTwoSeconds) {
  struct Case {
    uint32_t toneLength;
    float at2s;
    float at6s;
    float at8_5s;
  };
  const Case cases[] = {{72000, 0.0f, 0.0f, 0.0f}, {240000, 0.25f, 0.0f, 0.25f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toneLength);
    PlayoutBuffer b;
    b.configure(false, 40, 100, true);
    for (int f = 0; f < 5; ++f) pushConstant(b, 960, 0, false);
    pull(b, 4800);
    const RoomToneSource tone{c.toneLength, &constantTone, nullptr};
    std::vector<float> out;
    for (int i = 0; i < 9 * 50; ++i) {
      const auto block = pull(b, 960, &tone);
      out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_FLOAT_EQ(out[2 * 48000], c.at2s);
    EXPECT_FLOAT_EQ(out[6 * 48000], c.at6s);
    EXPECT_FLOAT_EQ(out[8 * 48000 + 24000], c.at8_5s);
  }
}

TEST(VoicePlayoutBuffer, ConfigureLimitsTargetAndMaximum) {
  struct Case {
    bool adaptive;
    double target;
    double maximum;
    double base;
    double cap;
  };
  const Case cases[] = {
      {true, NAN, 0, 40, 100}, {true, 700, 300, 500, 500}, {false, 2, 1000, 5, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << "/" << c.maximum);
    PlayoutBuffer b;
    b.configure(c.adaptive, c.target, c.maximum, true);
    EXPECT_DOUBLE_EQ(b.baseMs(), c.base);
    EXPECT_DOUBLE_EQ(b.maximumMs(), c.cap);
    EXPECT_DOUBLE_EQ(b.targetMs(), c.base);
  }
}

}  // namespace
}  // namespace qv::voice
