// The animated stage a board sits in: the pack background, the board and
// the effect layers stacked over it, the stage clock and its ticker, the
// scope boards find the stage through, and the routing of pointer input,
// game events and hits to the layers.
#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "games_ui/stage/hero/hero_choreo.h"
#include "games_ui/stage/liquid/liquid_controller.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/model/stage_event_bus.h"
#include "games_ui/stage/model/stage_random.h"
#include "games_ui/stage/style/quality_governor.h"
#include "games_ui/stage/style/style_pack.h"
#include "games_ui/stage/ui/stage_env.h"
#include "games_ui/stage/ui/stage_scope.h"

namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class AmbientDrive;
class ChoreoLayer;
class HeroLayer;
class FxController;
class FxLayer;
class LiquidField;
class MotionField;
class MotionFieldOver;
class MotionFieldUnder;
class PlacementFxLayer;
class PushLock;
class PushTimeline;
class StageGfx;
class StageGfxLayer;
class StageLiquid;
class StageModel;
class StagePlacement;
class StageUnderLayer;
class StyleDirector;
class VarietyBackdrop;
class VarietyBody;
class StageFrameEnd;

class StageView final : public QWidget, public HeroTickerProvider {
 public:
  // The stage clock's tick at an effects level: its ambient motion's rate.
  static base::Millis tickPeriod(StageQuality quality, bool softwarePath);
  static constexpr std::int64_t kPointerFreshMs = 1500;
  static constexpr std::int64_t kTrailGapMs = 90;
  static constexpr base::Millis kEncoreDelay{450};

  // Takes the board.
  StageView(StyleDirector& director, StageModel& model, QWidget* board, StageEnv env,
            QWidget* parent = nullptr);
  ~StageView() override;

  // Another model: both bus subscriptions move to its bus.
  void setModel(StageModel& model);
  // The build steps: follows the settings, syncs the layers' inputs and the
  // scope. Runs on every change of the director, the model or the settings.
  void rebuild();

  // Pointer input in stage coordinates; the event filter calls these.
  void pointerDown(QPointF at);
  void pointerMove(QPointF at, bool buttons);
  void pointerHover(QPointF at, bool buttons);
  void pointerUp(QPointF at);
  void pointerCancel();

  // What the stage liquid calls back from its hit handling.
  void onKind(ReactionKind kind, LiquidPoint at, bool remote);
  void onImpact(LiquidPoint at, bool remote, bool push);
  void burstFraction(const std::string& recipe, LiquidPoint at);
  bool heroOwns() const noexcept { return heroOwns_; }

  bool polished() const;
  StyleDirector& director() noexcept { return *director_; }
  StageModel& model() noexcept { return *model_; }
  base::ValueNotifier<double>& clock() noexcept { return clock_; }
  base::ValueNotifier<Offset>& parallax() noexcept { return parallax_; }
  AmbientDrive& ambient() noexcept { return *ambient_; }
  MotionField& field();
  FxController& particles();
  StageLiquid& liquid();
  PushTimeline& push();
  StageGfx& gfx();
  StagePlacement& placement();
  // The stage's hero moments, made once per stage.
  HeroChoreo& hero();
  bool hasGfx() const noexcept { return gfx_ != nullptr; }
  bool hasPlacement() const noexcept { return placement_ != nullptr; }
  StageScope& scope() noexcept { return scope_; }
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  ReportedFrameTimings& frameTimings() noexcept { return timings_; }
  std::int64_t quietUntil() const noexcept { return quietUntil_; }
  const std::optional<std::int64_t>& lastTrailAt() const noexcept { return lastTrailAt_; }
  // Holds the clock for `ms` from now (the hero's hold).
  void hold(std::int64_t ms);

  // The hero choreographer's ticker: muted while the view is hidden.
  std::unique_ptr<ui::FrameTicker> createTicker(ui::FrameTicker::OnTick onTick) override;
  const base::Clock& heroClock() const override { return env_.clock; }
  base::Scheduler& heroScheduler() override { return env_.scheduler; }

  // The layers, bottom to top; null where the stage builds none.
  VarietyBackdrop* backdropLayer() const noexcept { return backdrop_; }
  StageUnderLayer* underLayer() const noexcept { return under_; }
  MotionFieldUnder* motionUnderLayer() const noexcept { return motionUnder_; }
  VarietyBody* bodyLayer() const noexcept { return body_; }
  MotionFieldOver* motionOverLayer() const noexcept { return motionOver_; }
  PushLock* gfxLock() const noexcept { return gfxLock_; }
  PushLock* placementLock() const noexcept { return placementLock_; }
  PlacementFxLayer* placementLayer() const noexcept { return placementLayer_; }
  PushLock* choreoLock() const noexcept { return choreoLock_; }
  ChoreoLayer* choreoLayer() const noexcept { return choreoLayer_; }
  HeroLayer* heroLayer() const noexcept { return heroLayer_; }
  LiquidField* liquidLayer() const noexcept { return liquidField_; }
  FxLayer* particleLayer() const noexcept { return particleLayer_; }
  std::vector<QWidget*> layers() const;
  // The topmost layer (the overlays, with the turn cues), made by the
  // builder that the turn library installs; none without one.
  using TopLayerBuilder = std::function<QWidget*(StageView&)>;
  static TopLayerBuilder& topLayerBuilder();
  QWidget* topLayer() const noexcept { return top_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TransientKey {
    bool myTurn;
    int round;
    StagePhase phase;
    StageOutcome outcome;
    friend bool operator==(const TransientKey&, const TransientKey&) = default;
  };

  void subscribe();
  void onTick();
  void onEvent(StageEvent event);
  void onHit(const StageHit& hit);
  void syncParticles();
  void resetTransient();
  void applyTheme();
  void buildLayers();
  void layOut();
  void updateTicker();
  void frameEnded();
  bool reduced() const;
  std::int64_t nowMs() const;
  const FxRecipe* stockRecipe(std::string_view name) const;
  std::optional<FxRecipe> packRecipe(const std::string& name) const;
  QSizeF particleSize() const;
  std::optional<QPointF> fractionOf(QPointF at) const;
  void later(base::Millis delay, std::function<void()> action);

  StyleDirector* director_;
  StageModel* model_;
  StageEnv env_;
  base::ValueNotifier<double> clock_{0.0};
  base::ValueNotifier<Offset> parallax_{};
  std::unique_ptr<AmbientDrive> ambient_;
  std::unique_ptr<MotionField> field_;
  std::unique_ptr<FxController> particles_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  std::unique_ptr<StageLiquid> liquid_;
  std::unique_ptr<PushTimeline> push_;
  std::unique_ptr<StageGfx> gfx_;
  std::unique_ptr<StagePlacement> placement_;
  std::unique_ptr<HeroChoreo> hero_;
  std::int64_t originUs_ = 0;
  std::int64_t quietUntil_;  // monotonic ms
  bool heroOwns_ = false;
  base::Subscription eventSub_, hitSub_, directorSub_, modelSub_, settingsSub_;
  std::optional<QPointF> lastPointer_;
  std::int64_t lastPointerAt_ = 0;  // monotonic ms
  std::optional<std::int64_t> lastTrailAt_;
  StageRandom random_;
  std::optional<TransientKey> lastKey_;
  ReportedFrameTimings timings_;
  std::optional<std::int64_t> frameStartUs_;
  StageScope scope_;
  std::vector<base::TimerHandle> timers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  VarietyBackdrop* backdrop_ = nullptr;
  StageUnderLayer* under_ = nullptr;
  MotionFieldUnder* motionUnder_ = nullptr;
  VarietyBody* body_ = nullptr;
  MotionFieldOver* motionOver_ = nullptr;
  PushLock* gfxLock_ = nullptr;
  PushLock* placementLock_ = nullptr;
  PlacementFxLayer* placementLayer_ = nullptr;
  PushLock* choreoLock_ = nullptr;
  ChoreoLayer* choreoLayer_ = nullptr;
  LiquidField* liquidField_ = nullptr;
  HeroLayer* heroLayer_ = nullptr;
  FxLayer* particleLayer_ = nullptr;
  QWidget* top_ = nullptr;
  StageFrameEnd* frameEnd_ = nullptr;
  std::string backgroundPack_;
  std::optional<StageBuildCtx> backgroundCtx_;
  bool themed_ = false;
  // Pointer events reach the filter once per widget they propagate to.
  struct SeenPointer {
    int type = 0;
    QPointF global;
    quint64 timestamp = 0;
    QPointer<QObject> receiver;
  } seen_;
  bool disposed_ = false;
};

}  // namespace qv::stage
