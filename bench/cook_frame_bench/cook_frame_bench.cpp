// The solo cook screen's per-frame work: festival-04 (the largest kitchen)
// painted at 1920 x 1080 on the raster engine mid-run (target under 6 ms),
// all fifteen cues synthesised afresh (under 2 ms), one throttled cue
// through CookAudio::play (under 50 us) and one 10 ms block of the sound
// engine's mix with four voices (under 50 us, no allocation).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <ctime>

#include <vector>

#include "../support/thread_allocations.h"
#include "base/virtual_clock.h"
#include "games_art/cook/cook_art.h"
#include "games_engine_cook/audio/cook_audio.h"
#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/content/cook_content.h"
#include "games_engine_cook/paint/world_painter.h"
#include "games_ui/sounds/game_sounds.h"
#include "sound_engine/sound_mixer.h"

namespace {

using namespace qv;
using namespace qv::games::cook;

// festival-04 after a minute of two bots' play: stations busy, orders open.
CookSim& runningFestival() {
  static CookSim* sim = [] {
    auto* s = new CookSim(CookDifficulty{}, false, CookContent::byId("festival-04"), 7);
    CookBot a(0, 7, CookBotSkill::chef), b(1, 7, CookBotSkill::chef);
    for (int t = 0; t < 1800; ++t) {
      s->setInput(0, a.step(*s));
      s->setInput(1, b.step(*s));
      s->tick();
    }
    return s;
  }();
  return *sim;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The frame painted on the main thread, where Qt's raster engine hands
// large fills to its thread pool (on a loaded machine the hand-offs cost
// more than the fills), or on the pool's one thread, where it splits
// nothing: timed then as that thread's CPU time, the painting's own cost.
void frame(benchmark::State& state, bool onPool) {
  CookSim& sim = runningFestival();
  games_art::CookArt::reduceMotion = false;
  games_art::CookArt::highContrast = false;
  CookCamera camera;
  CookWorldPainter painter(sim, 0, camera, nullptr, [](int i) { return i == 0 ? 5 : 9; });
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  const auto paint = [&] {
    games_art::CookArt::time += 1.0 / 60;
    image.fill(0xFF2B2A33);
    QPainter p(&image);
    painter.paint(p, QSizeF(1920, 1080));
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  };
  double best = 1e9;
  for (auto _ : state) {
    if (!onPool) {
      paint();
      continue;
    }
    double seconds = 0;
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
      const double start = threadCpuSeconds();
      paint();
      seconds = threadCpuSeconds() - start;
      done.release();
    });
    done.acquire();
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  if (onPool) state.counters["best_ms"] = best * 1e3;
}
void BM_Festival04Frame1080p(benchmark::State& state) {
  frame(state, false);
}
void BM_Festival04Frame1080pOneThread(benchmark::State& state) {
  QThreadPool::globalInstance()->setMaxThreadCount(1);
  frame(state, true);
  QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
}
BENCHMARK(BM_Festival04Frame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Festival04Frame1080pOneThread)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_AllCuesSynthesised(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t samples = 0;
    for (int c = 0; c < kCookCueCount; ++c)
      samples += CookSynth::make(static_cast<CookCue>(c)).size();
    benchmark::DoNotOptimize(samples);
  }
}
BENCHMARK(BM_AllCuesSynthesised)->Unit(benchmark::kMillisecond);

void BM_CookAudioPlay(benchmark::State& state) {
  base::VirtualClock clock;
  games::SilentSystemSounds system;
  int heard = 0;
  cookCueHook() = {&heard, [&heard](CookCue, const std::vector<std::uint8_t>&) { ++heard; }};
  CookAudio audio([] { return false; }, clock, system);
  for (int c = 0; c < kCookCueCount; ++c) CookSynth::wav(static_cast<CookCue>(c));
  int cue = 0;
  for (auto _ : state) {
    clock.advance(base::Micros(400'000));  // never throttled: every call plays
    benchmark::DoNotOptimize(audio.play(static_cast<CookCue>(cue++ % kCookCueCount)));
  }
  cookCueHook() = {};
  state.counters["heard"] = heard;
}
BENCHMARK(BM_CookAudioPlay)->Unit(benchmark::kMicrosecond);

void BM_MixBlock10ms(benchmark::State& state) {
  sound::SoundMixer mixer;
  const std::vector<std::int16_t> voice(48000, 1200);
  std::vector<std::int16_t> out(480 * 2);
  std::size_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    mixer.clear();
    for (int v = 0; v < 4; ++v)
      mixer.start(voice.data(), static_cast<std::uint32_t>(voice.size()), 0.8f, 1);
    state.ResumeTiming();
    bench::allocations = 0;
    bench::counting = true;
    mixer.mix(out.data(), 480, 2);
    bench::counting = false;
    allocations += bench::allocations;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_MixBlock10ms)->Unit(benchmark::kMicrosecond);

}  // namespace
