// A cook match in a call, host and guest on one loop on virtual time, each
// with its co-op view. Prints
//  - one frame step of each view without the repaint, mid-match with the
//    partner bots cooking on both chefs: microseconds (median, 99th
//    percentile, worst; target under 50) and the heap allocations of frames
//    that built nothing (target zero), with the frames that rebuilt the
//    screen counted apart;
//  - how long after a key press the guest's own chef is drawn moved, over
//    press times spread across the frame: target at most one frame plus
//    one tick (16.7 + 33.3 ms).
// Allocations are counted by replacing operator new in this binary.
#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "../support/thread_allocations.h"
#include "games_engine_cook/ui/cook_coop_view.h"
#include "games_engine_cook/ui/cook_registration.h"
#include "games_ui/realtime/realtime_session_runner.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/games_ui_localizations.h"

namespace {

using namespace qv;
using namespace qv::games;
using namespace qv::games::cook;

struct Match {
  explicit Match(const char* level)
      : rig({cookDefinition()}, {.minDelayMs = 15, .maxDelayMs = 30}, 11) {
    rig.join();
    host = view(*rig.a.controller);
    guest = view(*rig.b.controller);
    rig.a.controller->invite("cook", false, Json{{"level", level}});
    frames(200);
    rig.b.controller->accept();
    for (int i = 0; i < 1000 && !started(); ++i) frames(16);
  }
  bool started() {
    auto* a = rig.a.controller->realtimeRunner();
    auto* b = rig.b.controller->realtimeRunner();
    return a && b && a->started() && b->started();
  }
  std::unique_ptr<CookCoopView> view(GamesController& controller) {
    CookScreenEnv env;
    env.system = &silent;
    env.manualFrames = true;
    auto v = std::make_unique<CookCoopView>(GameViewContext(controller, texts, {}), env);
    v->resize(1280, 720);
    v->show();
    return v;
  }
  void frames(int ms) {
    for (int t = 0; t < ms; t += 16) {
      rig.scheduler.advance(base::Millis(16));
      const std::int64_t us = rig.clock.monotonicUs();
      host->onTicker(us);
      guest->onTicker(us);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  testing::Rig rig;
  GamesUiLocalizationsEn texts;
  SilentSystemSounds silent;
  std::unique_ptr<CookCoopView> host, guest;
};

struct Figures {
  std::vector<double> us;
  std::size_t allocations = 0;
  int rebuilt = 0;
};

void frameSteps() {
  Match m("festival-04");
  // The partner bots cook on both chefs: a busy kitchen with events.
  auto& drivers = autopilotRealtimeDrivers();
  RealtimeSessionRunner& hostRunner = *m.rig.a.controller->realtimeRunner();
  RealtimeSessionRunner& guestRunner = *m.rig.b.controller->realtimeRunner();
  hostRunner.inputSource = drivers.at("cook")(hostRunner, "alice");
  guestRunner.inputSource = drivers.at("cook")(guestRunner, "bob");
  m.frames(30000);
  Figures sides[2];
  for (int frame = 0; frame < 3000; ++frame) {
    m.rig.scheduler.advance(base::Millis(16));
    const std::int64_t us = m.rig.clock.monotonicUs();
    int side = 0;
    for (CookCoopView* v : {m.host.get(), m.guest.get()}) {
      Figures& f = sides[side++];
      const int builds = v->builds();
      qv::bench::allocations = 0;
      qv::bench::counting = true;
      const auto t0 = std::chrono::steady_clock::now();
      v->frameStep(us);
      const auto t1 = std::chrono::steady_clock::now();
      qv::bench::counting = false;
      if (v->builds() != builds) {
        ++f.rebuilt;
        continue;
      }
      f.allocations += qv::bench::allocations;
      f.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::printf("co-op frame step without repaint, festival-04 mid-match, bots on both chefs\n");
  std::printf("%-6s %8s %10s %10s %10s %14s %9s\n", "side", "frames", "median us", "p99 us",
              "worst us", "allocations", "rebuilt");
  const char* names[] = {"host", "guest"};
  for (int i = 0; i < 2; ++i) {
    auto& us = sides[i].us;
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))]; };
    std::printf("%-6s %8zu %10.2f %10.2f %10.2f %14zu %9d\n", names[i], us.size(), at(0.5),
                at(0.99), us.back(), sides[i].allocations, sides[i].rebuilt);
  }
  const CookSim& kitchen = *cookSimOf(&hostRunner);
  std::printf("kitchen at tick %d: served %d, %d events, guest took %d of them\n",
              kitchen.currentTick(), kitchen.served, kitchen.eventSeq, m.guest->eventsTaken());
  std::printf("target: under 50 us, no allocation\n\n");
}

void ownChefLatency() {
  Match m("tutorial-01");
  m.frames(500);
  CookCoopView& guest = *m.guest;
  double worst = 0;
  double sum = 0;
  int trials = 0;
  constexpr double kFrameUs = 1e6 / 60;
  const struct {
    int qtKey;
    quint32 keysym;
    quint32 scan;
  } keys[] = {{Qt::Key_D, 0x64, 40}, {Qt::Key_A, 0x61, 38}};
  // Presses spread over a frame: 0 to 15 ms after the last frame.
  for (int phase = 0; phase < 16; ++phase) {
    const auto& key = keys[phase % 2];
    m.frames(400);
    const auto before = guest.chefPosition(guest.ownIndex());
    double nextFrameUs = static_cast<double>(m.rig.clock.monotonicUs()) + kFrameUs;
    m.rig.scheduler.advance(base::Millis(phase));
    QKeyEvent press(QEvent::KeyPress, key.qtKey, Qt::NoModifier, key.scan, key.keysym, 0);
    QApplication::sendEvent(&guest, &press);
    const std::int64_t pressedUs = m.rig.clock.monotonicUs();
    double seenUs = -1;
    for (int ms = 0; ms < 500 && seenUs < 0; ++ms) {
      m.rig.scheduler.advance(base::Millis(1));
      const auto now = static_cast<double>(m.rig.clock.monotonicUs());
      if (now < nextFrameUs) continue;
      nextFrameUs += kFrameUs;
      guest.onTicker(m.rig.clock.monotonicUs());
      m.host->onTicker(m.rig.clock.monotonicUs());
      if (guest.chefPosition(guest.ownIndex()) != before) seenUs = now;
    }
    QKeyEvent release(QEvent::KeyRelease, key.qtKey, Qt::NoModifier, key.scan, key.keysym, 0);
    QApplication::sendEvent(&guest, &release);
    if (seenUs < 0) {
      std::printf("a press at +%d ms never moved the chef\n", phase);
      continue;
    }
    const double ms = (seenUs - static_cast<double>(pressedUs)) / 1000;
    worst = std::max(worst, ms);
    sum += ms;
    ++trials;
  }
  std::printf("guest's own chef drawn moved after a key press, %d presses over a frame\n", trials);
  if (trials == 0) return;
  std::printf("mean %.1f ms, worst %.1f ms (target at most 16.7 + 33.3 = 50 ms)\n", sum / trials,
              worst);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  cookViewBuilders();  // the registrations, as the product makes them
  GameSounds::setCueHook({});
  frameSteps();
  ownChefLatency();
  return 0;
}
