// The drawn packs on the software raster engine, one core: painting runs on
// the one thread of the global pool and is timed as that thread's CPU time;
// the fastest run is reported as best_us / best_ms.
// - a banner frame of each pack's text style (a turn and a finish banner
//   mid-entrance, full quality, full effects) on a 1280 × 200 box
//   (goal: 1 ms);
// - a turn transition frame of neon, glass, paper and candy on the
//   1280 × 96 strip (goal: 1 ms);
// - the cosmic, holo and ink ambient painters on 1280 × 720 with a moving
//   clock, alone and with the calm backdrop under them as the background
//   view draws them (goals: 4 ms full, 2.5 ms lite, 1 ms minimal);
// - one call of each family hook on a raster image, with the heap
//   allocations counted (goal: none of the hooks' own).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <functional>
#include <memory>

#include "../support/thread_allocations.h"
#include "base/value_notifier.h"
#include "game_fx/flash_governor.h"
#include "games_ui/stage/ambient/ui/ambient_painters.h"
#include "games_ui/stage/ambient/ui/ambient_scenes.h"
#include "games_ui/stage/packs/hooks/cosmic_art.h"
#include "games_ui/stage/packs/hooks/holo_art.h"
#include "games_ui/stage/packs/hooks/ink_art.h"
#include "games_ui/stage/packs/motion/candy_motion.h"
#include "games_ui/stage/packs/motion/cosmic_motion.h"
#include "games_ui/stage/packs/motion/glass_motion.h"
#include "games_ui/stage/packs/motion/holo_motion.h"
#include "games_ui/stage/packs/motion/ink_motion.h"
#include "games_ui/stage/packs/motion/neon_motion.h"
#include "games_ui/stage/packs/motion/paper_motion.h"
#include "games_ui/stage/ui/text/stage_type.h"

#include "../support/pool_thread_timing.h"

namespace {

using namespace qv::stage;
using qv::bench::inPool;

struct Banner {
  const char* name;
  LiquidStyle style;
  const StageTextStyle* text;
};

const Banner kBanners[] = {
    {"neon", LiquidStyle::neon, &NeonText::instance()},
    {"glass", LiquidStyle::glass, &GlassText::instance()},
    {"paper", LiquidStyle::paper, &PaperText::instance()},
    {"candy", LiquidStyle::candy, &CandyText::instance()},
    {"cosmic", LiquidStyle::cosmic, &CosmicText::instance()},
    {"holo", LiquidStyle::holo, &HoloText::instance()},
    {"ink", LiquidStyle::ink, &InkText::instance()},
};

void BM_BannerFrame(benchmark::State& state) {
  const Banner& b = kBanners[state.range(0)];
  const bool finish = state.range(1) != 0;
  const PackPalette& pal = PackPalette::of(b.style);
  StageBannerSpec spec;
  spec.kind = finish ? StageBannerKind::win : StageBannerKind::yourTurn;
  spec.text = finish ? "YOU WIN" : "YOUR TURN";
  spec.style = StageType::display(b.style, pal.text, finish ? 30 : 28);
  spec.fullEffects = true;
  spec.quality = StageQuality::full;
  QImage image(1280, 200, QImage::Format_ARGB32_Premultiplied);
  double t = 0.25;
  inPool(state, [&] {
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Mid-entrance, where every layer of the style is on.
    b.text->build(p, QRectF(0, 0, 1280, 200), spec, t);
    t = t >= 0.6 ? 0.25 : t + 0.05;
  });
  state.SetLabel(std::string(b.name) + (finish ? " win" : " turn"));
}
BENCHMARK(BM_BannerFrame)
    ->UseManualTime()
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

struct Transition {
  const char* name;
  LiquidStyle style;
  void (*paint)(QPainter&, QSizeF, const StageTurnSpec&, double);
};

const Transition kTransitions[] = {
    {"neon", LiquidStyle::neon, &paintNeonTransition},
    {"glass", LiquidStyle::glass, &paintGlassTransition},
    {"paper", LiquidStyle::paper, &paintPaperTransition},
    {"candy", LiquidStyle::candy, &paintCandyTransition},
};

void BM_TransitionFrame(benchmark::State& state) {
  const Transition& tr = kTransitions[state.range(0)];
  StageTurnSpec spec;
  spec.myTurn = true;
  spec.text = "YOUR TURN";
  spec.scheme = schemeOf(PackPalette::of(tr.style));
  spec.fullEffects = true;
  spec.quality = StageQuality::full;
  QImage image(1280, 96, QImage::Format_ARGB32_Premultiplied);
  double t = 0.3;
  inPool(state, [&] {
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    tr.paint(p, QSizeF(1280, 96), spec, t);
    t = t >= 0.6 ? 0.3 : t + 0.05;
  });
  state.SetLabel(tr.name);
}
BENCHMARK(BM_TransitionFrame)->UseManualTime()->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

struct Family {
  const char* name;
  LiquidStyle style;
  LgAmbientMaker make;
};

const Family kFamily[] = {{"cosmic", LiquidStyle::cosmic, &CosmicArt::ambient},
                          {"holo", LiquidStyle::holo, &HoloArt::ambient},
                          {"ink", LiquidStyle::ink, &InkArt::ambient}};
const char* kQualityNames[] = {"full", "lite", "minimal"};

// range(0): pack; range(1): quality; range(2): 1 with the calm backdrop
// under the painter, as the background view paints a frame (both layers
// drawn again, then laid down).
void BM_FamilyBackground(benchmark::State& state) {
  const Family& f = kFamily[state.range(0)];
  const auto quality = StageQuality(state.range(1));
  const bool whole = state.range(2) != 0;
  const PackPalette& pal = PackPalette::of(f.style);
  qv::fx::FlashGovernor flashes;
  AmbientDrive drive(&flashes);
  qv::base::ValueNotifier<double> clock(1);
  const auto painter = f.make(pal, &clock, quality, drive);
  const auto scene = sceneFor(f.style, 7);
  QImage calm(1280, 720, QImage::Format_ARGB32_Premultiplied);
  QImage sky(1280, 720, QImage::Format_ARGB32_Premultiplied);
  QImage frame(1280, 720, QImage::Format_ARGB32_Premultiplied);
  inPool(
      state,
      [&] {
        clock.set(clock.value() + 0.016);
        if (whole) {
          QPainter p(&calm);
          p.setRenderHint(QPainter::Antialiasing);
          BackdropPainter(pal, f.style, StageMood::calm, &clock, quality, drive)
              .paint(p, QSizeF(1280, 720));
          if (scene)
            AmbientPainter(*scene, drive, pal, &clock, quality).paint(p, QSizeF(1280, 720));
        }
        sky.fill(Qt::transparent);
        {
          QPainter p(&sky);
          p.setRenderHint(QPainter::Antialiasing);
          painter->paint(p, QSizeF(1280, 720));
        }
        if (whole) {
          QPainter p(&frame);
          p.drawImage(0, 0, calm);
          p.drawImage(0, 0, sky);
        }
      },
      1e3);
  state.SetLabel(std::string(f.name) + " " + kQualityNames[state.range(1)] +
                 (whole ? " with backdrop" : ""));
}
BENCHMARK(BM_FamilyBackground)
    ->UseManualTime()
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// One call of a hook; its allocations (the painter's own state changes
// included) counted over the iterations.
void BM_HookCall(benchmark::State& state) {
  const PackPalette& cosmic = PackPalette::of(LiquidStyle::cosmic);
  const PackPalette& holo = PackPalette::of(LiquidStyle::holo);
  const PackPalette& ink = PackPalette::of(LiquidStyle::ink);
  const Argb colours[4] = {cosmic.good, cosmic.primary, cosmic.secondary, kWhite};
  const std::function<double(int)> rnd = [](int k) { return (k * 37 % 100) / 100.0; };
  auto burst = [&](const PackPalette& pal) {
    LgBurst b;
    b.center = {200, 200};
    b.size = 40;
    b.age = 0.3;
    b.palette = pal;
    b.rnd = rnd;
    return b;
  };
  const LgBurst cosmicBurst = burst(cosmic), holoBurst = burst(holo), inkBurst = burst(ink);
  // A memory card's side of the card painter: its pen through the hooks'
  // kept pens, its glyph left out (the card painter's own drawing).
  const QRectF cardRect(140, 120, 120, 160);
  const QPointF cardCentre = cardRect.center();
  const QRectF iconRect(170, 170, 60, 60);
  QPainter* cardCanvas = nullptr;
  const auto card = [&](const PackPalette& pal) {
    LgCard c;
    c.rect = &cardRect;
    c.centre = &cardCentre;
    c.iconRect = &iconRect;
    c.side = 120;
    c.iconSide = 60;
    c.palette = &pal;
    c.main = pal.primary;
    c.second = pal.secondary;
    c.icon = [](const QRectF&, Argb, Argb, double) {};
    c.line = [&cardCanvas](Argb colour, double width, double alpha) {
      lg::pen(*cardCanvas, colour, alpha, width);
    };
    return c;
  };
  LgCard cosmicCard = card(cosmic), holoCard = card(holo), inkCard = card(ink);
  const auto onCard = [&cardCanvas](LgCard& c, QPainter& p) -> const LgCard& {
    cardCanvas = &p;
    c.canvas = &p;
    return c;
  };
  QPainterPath outline, round;
  outline.addRect(QRectF(170, 170, 60, 60));
  round.addEllipse(QPointF(200, 200), 34, 34);
  const std::pair<const char*, std::function<void(QPainter&)>> hooks[] = {
      {"cosmic trail",
       [&](QPainter& p) {
         CosmicArt::trail(p, {10, 10}, {30, 20}, 3, cosmic.good, cosmic, 0.5, 48);
       }},
      {"cosmic particle",
       [&](QPainter& p) {
         CosmicArt::particle(p, {200, 200}, colours, 5, 1.0, 0.8, 48, 200, 0.4);
       }},
      {"cosmic charge",
       [&](QPainter& p) {
         CosmicArt::charge(p, {200, 200}, cosmic.good, 80, 0.5, 0.6, 1.5);
       }},
      {"cosmic burst", [&](QPainter& p) { CosmicArt::burst(p, cosmicBurst); }},
      {"holo trail",
       [&](QPainter& p) {
         HoloArt::trail(p, {10, 10}, {30, 20}, 4, holo.good, holo, 0.5);
       }},
      {"holo particle",
       [&](QPainter& p) {
         HoloArt::particle(p, {200, 200}, colours, 5, 1.0, 0.8, 48, 200, 0.4);
       }},
      {"holo charge",
       [&](QPainter& p) {
         HoloArt::charge(p, {200, 200}, holo.good, outline, 60, 0.6, 1.5);
       }},
      {"holo burst", [&](QPainter& p) { HoloArt::burst(p, holoBurst); }},
      {"ink particle",
       [&](QPainter& p) {
         InkArt::particle(p, {200, 200}, colours, 5, 1.0, 0.8, 48, 200, 0.4);
       }},
      {"ink charge",
       [&](QPainter& p) {
         InkArt::charge(p, {200, 200}, ink.good, 80, 0.5, 0.6, 1.5);
       }},
      {"ink burst", [&](QPainter& p) { InkArt::burst(p, inkBurst); }},
      {"holo charge, round outline",
       [&](QPainter& p) {
         HoloArt::charge(p, {200, 200}, holo.good, round, 68, 0.6, 1.5);
       }},
      {"cosmic card back", [&](QPainter& p) { CosmicArt::back(onCard(cosmicCard, p)); }},
      {"cosmic card face",
       [&](QPainter& p) {
         CosmicArt::face(onCard(cosmicCard, p), cosmic.primary, cosmic.secondary, iconRect, 60);
       }},
      {"holo card back", [&](QPainter& p) { HoloArt::back(onCard(holoCard, p)); }},
      {"holo card face",
       [&](QPainter& p) {
         HoloArt::face(onCard(holoCard, p), holo.primary, holo.secondary, iconRect, 60);
       }},
      {"ink card back", [&](QPainter& p) { InkArt::back(onCard(inkCard, p)); }},
      {"ink card face",
       [&](QPainter& p) {
         InkArt::face(onCard(inkCard, p), ink.primary, ink.secondary, iconRect, 60);
       }},
  };
  // Plain references: clang 14 cannot capture structured bindings.
  const std::string name = hooks[state.range(0)].first;
  const auto& hook = hooks[state.range(0)].second;
  QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  hook(p);  // warm
  const bool onPool = state.range(1) != 0;
  if (onPool) {
    // The pool's thread keeps its own scratch: warm it there too.
    QSemaphore warmed;
    QThreadPool::globalInstance()->start([&] {
      QImage other(400, 400, QImage::Format_ARGB32_Premultiplied);
      other.fill(Qt::transparent);
      QPainter q(&other);
      q.setRenderHint(QPainter::Antialiasing);
      hook(q);
      warmed.release();
    });
    warmed.acquire();
  }
  std::int64_t calls = 0;
  std::size_t allocations = 0;
  // On the calling thread the raster engine hands each fill of 96 spans
  // or more to its pool, and each hand-off allocates its task; on the
  // pool's own thread (where the other rows paint) fills run in place.
  const auto count = [&] {
    qv::bench::allocations = 0;
    qv::bench::counting = true;
    hook(p);
    qv::bench::counting = false;
    allocations += qv::bench::allocations;
    ++calls;
  };
  for (auto _ : state) {
    if (!onPool) {
      count();
      continue;
    }
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
      count();
      done.release();
    });
    done.acquire();
  }
  state.counters["allocations_per_call"] = calls > 0 ? double(allocations) / double(calls) : 0;
  state.SetLabel(name + (onPool ? " on the pool" : ""));
}
BENCHMARK(BM_HookCall)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 17, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
