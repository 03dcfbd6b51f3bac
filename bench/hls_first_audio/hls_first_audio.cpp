// Listening to a live room: from the listen intent (the playback service's
// start) to the first audible block of mixed program output, over the
// loopback HLS origin (an encrypted fMP4 stream over HTTPS). The service
// runs over the built media library; the plug-in side is the fake plug-in
// with the audio plug-in's real HLS client in place of its tone, and its
// mixer thread pulling 10 ms blocks as the device would. Target 1.5 s.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

#include "audio/method_channel_quorvanta_audio.h"
#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/temp_home.h"
#include "engine/plugin_host.h"
#include "fake_audio_plugin/fake_audio_plugin.h"
#include "fake_hls_origin/fake_hls_origin.h"
#include "hls/hls_decoder.h"
#include "listening/listening_factories.h"
#include "listening/playback/live_playback_service.h"

namespace {

using qv::tools::FakeAudioPlugin;

std::atomic<int64_t> gFirstAudibleNs{-1};
QElapsedTimer gSinceIntent;

void* mediaLibrary() {
  static void* handle = dlopen(QV_BIN_DIR "/libquorvanta_media.so", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename Fn>
Fn mediaFunction(const char* name) {
  return reinterpret_cast<Fn>(dlsym(mediaLibrary(), name));
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// Runs a task of the service on the loop to its end; false when it failed.
bool finishOnLoop(QCoro::Task<> task) {
  auto done = std::make_shared<std::atomic<int>>(0);
  auto run = [](QCoro::Task<> t, std::shared_ptr<std::atomic<int>> out) -> QCoro::Task<> {
    try {
      co_await std::move(t);
      out->store(1);
    } catch (...) {
      out->store(2);
    }
  };
  run(std::move(task), done);
  spinUntil([&] { return done->load() != 0; }, 30000);
  return done->load() == 1;
}

struct Rig {
  qv::tools::FakeHlsOrigin origin;
  qv::engine::PluginHost host;
  FakeAudioPlugin plugin{host.platformMessenger()};
  qv::audio::MethodChannelQuorvantaAudio client{host.appMessenger()};
  qv::base::QtScheduler scheduler;
  qv::base::RealClock clock;
  std::unique_ptr<qv::hls::HlsDecoder> decoder;
  qv::listening::ListeningServiceBuild build;

  bool start() {
    if (mediaLibrary() == nullptr) return false;
    qv::tools::HlsStreamOptions stream;
    stream.encrypt = true;
    for (int i = 0; i < 16; ++i) stream.key[i] = static_cast<uint8_t>(i * 7);
    if (!origin.start() || !origin.addStream(stream)) return false;
    auto submit =
        mediaFunction<decltype(FakeAudioPlugin::MediaFunctions::submit)>("qv_media_submit_hls_pcm");
    plugin.setMediaFunctions({submit,
                              mediaFunction<decltype(FakeAudioPlugin::MediaFunctions::mixS16)>(
                                  "qv_media_mix_s16_mono_48k"),
                              mediaFunction<decltype(FakeAudioPlugin::MediaFunctions::detach)>(
                                  "qv_media_detach_external_output")});
    qv::hls::HlsFetcher::Options fetch;
    fetch.extraAnchors = {origin.origin().certificate()};
    decoder = std::make_unique<qv::hls::HlsDecoder>(fetch);
    plugin.setHlsDecoderHooks(
        {[this, submit](const std::string& url, const std::string& query, uint64_t token) {
           decoder->start(url, query, token, submit, [](int) {});
           return true;
         },
         [this] { decoder->stop(); }});
    plugin.setMixObserver([](const int16_t* block, uint32_t frames) {
      if (gFirstAudibleNs.load(std::memory_order_relaxed) >= 0) return;
      for (uint32_t i = 0; i < frames; ++i) {
        if (block[i] != 0) {
          int64_t unset = -1;
          gFirstAudibleNs.compare_exchange_strong(unset, gSinceIntent.nsecsElapsed());
          return;
        }
      }
    });
    build = qv::listening::createListeningService(scheduler, clock, QV_BIN_DIR);
    if (build.unavailableReason() || !build.service) return false;
    build.service->configureProgramOutputAttachment(
        std::make_shared<qv::listening::NativeProgramOutputAttachment>(client));
    // Into the plug-in's mix, so no sound card is needed.
    return finishOnLoop(build.service->setVoiceOutputActive(true));
  }

  qv::listening::HlsSource source() const {
    qv::listening::HlsSource s;
    s.playlistUrl = origin.rootUrl("abc").toString().toStdString();
    s.authorizationQuery = "token=secret";
    s.title = "Room";
    return s;
  }
};

Rig* rig() {
  static Rig* r = [] {
    auto* made = new Rig;
    return made->start() ? made : nullptr;
  }();
  return r;
}

void BM_ListenIntentToFirstMixedAudio(benchmark::State& state) {
  Rig* r = rig();
  if (r == nullptr) {
    state.SkipWithError("no media library, origin or listening service");
    return;
  }
  double total = 0;
  double worst = 0;
  double first = -1;
  for (auto _ : state) {
    gFirstAudibleNs.store(-1);
    gSinceIntent.start();
    if (!finishOnLoop(r->build.service->startHls(r->source())) ||
        !spinUntil([] { return gFirstAudibleNs.load() >= 0; }, 20000)) {
      state.SkipWithError("no audible mixed audio within 20 s");
      return;
    }
    const double ms = static_cast<double>(gFirstAudibleNs.load()) / 1e6;
    total += ms;
    worst = std::max(worst, ms);
    if (first < 0) first = ms;
    state.PauseTiming();
    finishOnLoop(r->build.service->stop());
    state.ResumeTiming();
  }
  state.counters["first_mixed_audio_ms"] = total / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
  // The first start also opens the TLS connection.
  state.counters["first_start_ms"] = first;
}
BENCHMARK(BM_ListenIntentToFirstMixedAudio)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  // The DVR folder goes to a private cache home.
  static TempHome home;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The services hold threads of the media library; leave without tearing
  // them down in static destructors.
  std::_Exit(0);
}
