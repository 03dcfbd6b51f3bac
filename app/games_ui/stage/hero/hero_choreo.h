// The hero moments of one stage: the plates and charges on screen, the hero
// clock that animates them and the frame ticker that drives it only while
// something is on screen, the hit-stop freeze, the streak and the memory of
// the last pointer press. The stage view makes one per stage.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/ui/frame_ticker.h"
#include "base/value_notifier.h"
#include "games_ui/stage/hero/hero_moment.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/model/stage_event_bus.h"

class QWidget;

namespace qv::base {
class Clock;
}

namespace qv::stage {

class ChoreoStage;
class StyleDirector;

// What the choreographer needs of its stage view: a frame ticker that is
// muted with the view, and the view's clocks.
class HeroTickerProvider {
 public:
  virtual ~HeroTickerProvider() = default;
  virtual std::unique_ptr<ui::FrameTicker> createTicker(ui::FrameTicker::OnTick onTick) = 0;
  virtual const base::Clock& heroClock() const = 0;
  virtual base::Scheduler& heroScheduler() = 0;
};

class HeroChoreo {
 public:
  using OnHitStop = std::function<void(base::Millis)>;
  static constexpr double kLife = 1.5;
  static constexpr double kReducedLife = 0.9;
  static constexpr double kChargeLinger = 0.05;
  static constexpr std::int64_t kPointerFreshMs = 1500;

  // The ticker is made here and left stopped.
  HeroChoreo(StyleDirector& director, OnHitStop onHitStop, ChoreoStage* placement,
             HeroTickerProvider& view);
  ~HeroChoreo();
  HeroChoreo(const HeroChoreo&) = delete;
  HeroChoreo& operator=(const HeroChoreo&) = delete;

  void notePointer(QPointF position);
  // The last press when it is younger than kPointerFreshMs; none before
  // the first press.
  std::optional<QPointF> recentPointer() const;
  // The pack's liquid style; none for the flat pack.
  std::optional<LiquidStyle> style() const;
  // A plate's life in seconds, read at every tick.
  double life() const;
  // Raises the revision; a stopped ticker starts again from zero.
  void kick();
  // The ticker's callback.
  void tick(std::int64_t elapsedUs);
  void dispose();

  // The pack has a liquid look.
  bool active() const;
  // The game has a beat for this moment; the stage's own reactions leave
  // it to the hero then.
  bool owns(StageEvent event) const;
  void onHit(const StageHit& hit);
  void anchor(const std::string& name, QWidget* key);
  void unanchor(const std::string& name, QWidget* key);

  // The staging's steps, exposed for tests.
  QPointF spotFor(const StageHit& hit, const HeroBeat& beat, QSizeF size) const;
  std::optional<QPointF> anchorPoint(const std::string& name) const;
  double plateSize(const HeroBeat& beat) const;
  // The delay of a beat's impact, ms.
  int delayOf(const HeroBeat& beat) const;
  // The hero hit-stop of a good strong beat, ms; 0 for none.
  static int hitStopMs(LiquidStyle style, double k);
  std::size_t pendingTimers();

  StyleDirector& director;
  ChoreoStage* placement;
  HeroTickerProvider& view;
  OnHitStop onHitStop;
  std::unique_ptr<ui::FrameTicker> ticker;  // calls tick once per frame while started
  base::ValueNotifier<double> clock{0.0};   // hero clock, seconds
  base::ValueNotifier<int> revision{0};
  std::vector<HeroPlate> plates;    // oldest first
  std::vector<HeroCharge> charges;  // oldest first
  std::map<std::string, std::vector<QPointer<QWidget>>> anchors;
  std::vector<base::TimerHandle> timers;  // pending impacts
  std::int64_t lastElapsed = 0;           // µs
  double freeze = 0;                      // seconds of hit-stop left
  int streak = 0;
  int nextSerial = 1;
  std::optional<QPointF> pointer;  // stage coordinates
  // Monotonic µs: a wall clock set back would keep a stale press fresh.
  std::optional<std::int64_t> pointerAt;
  std::map<StageEvent, std::int64_t> lastEventAt;  // monotonic µs
  bool disposed = false;

 private:
  void stage(const StageHit& hit, const HeroBeat& beat);
  void impact(const HeroBeat& beat, QPointF spot, bool remote, StageEvent event, int streakNow);
  bool admitFlash();
  bool reduced() const;
  QSizeF stageSize() const;
  void later(base::Millis delay, std::function<void()> fn);
};

}  // namespace qv::stage
