/*
 * Runs a game stage: it stacks the effect layers around the board, drives the stage clock and
 * turns pointer input and game events into effects. Changes of the model, director or settings
 * lead to rebuild, which brings the helper objects up to date, publishes the scope and then
 * creates, updates or drops layers. Packs with a liquid spec, called polished here, answer through
 * the liquid and the graphics router, the others through particle bursts. Helpers are created on
 * first use and refer to one another, so the destructor takes layers and helpers down in a fixed
 * order.
 */
#include "games_ui/stage/ui/stage_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <random>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_scheduler.h"
#include "base/ui/frame_ticker.h"
#include "game_fx/flash_governor.h"
#include "game_fx/programs/fx_gpu.h"
#include "game_fx/programs/fx_programs.h"
#include "game_fx/ui/fx_host.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/ambient/ui/ambient_layer.h"
#include "games_ui/stage/choreo/ui/choreo_layer.h"
#include "games_ui/stage/fx/motion_field.h"
#include "games_ui/stage/fx/stage_gfx.h"
#include "games_ui/stage/hero/ui/hero_layer.h"
#include "games_ui/stage/liquid/stage_liquid.h"
#include "games_ui/stage/liquid/ui/liquid_field.h"
#include "games_ui/stage/liquid/ui/liquid_theme.h"
#include "games_ui/stage/model/stage_model.h"
#include "games_ui/stage/particles/particle_controller.h"
#include "games_ui/stage/particles/ui/particle_layer.h"
#include "games_ui/stage/style/style_director.h"
#include "games_ui/stage/style/style_pack.h"
#include "games_ui/stage/style/style_settings.h"
#include "games_ui/stage/style/ui/flat_background.h"
#include "games_ui/stage/style/ui/web_game_theme.h"
#include "games_ui/stage/ui/motion/motion_views.h"
#include "games_ui/stage/ui/placement_fx_layer.h"
#include "games_ui/stage/ui/stage_gfx_layers.h"
#include "games_ui/stage/ui/stage_placement.h"
#include "games_ui/stage/ui/variety.h"
#include "gfx_kit/device.h"

namespace qv::stage {

// The top of the stack: painted last in every repaint of the stage, it
// closes the frame the ticker opened for the quality governor.
class StageFrameEnd final : public QWidget {
 public:
  StageFrameEnd(std::function<void()> ended, QWidget* parent)
      : QWidget(parent), ended_(std::move(ended)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override { ended_(); }

 private:
  std::function<void()> ended_;
};

namespace {
base::Scheduler* gTestScheduler = nullptr;
const base::Clock* gTestClock = nullptr;
}  // namespace

// The loop, the clock and the answer about the GPU are made on the first call and kept for the
// process. A missing device counts as software. The test time applies when both its scheduler and
// its clock are set.
StageEnv StageEnv::process() {
  static base::QtScheduler scheduler;
  static const base::RealClock clock;
  static const bool software = [] {
    const gfx::Device* device = fx::fxMainDevice();
    return device == nullptr || device->software();
  }();
  if (gTestScheduler != nullptr && gTestClock != nullptr)
    return StageEnv{.scheduler = *gTestScheduler, .clock = *gTestClock, .softwarePath = software};
  return StageEnv{.scheduler = scheduler, .clock = clock, .softwarePath = software};
}

base::Millis StageView::tickPeriod(StageQuality quality, bool softwarePath) {
  // Every tick repaints what the clock moves (glows, motes, the backdrop's
  // scene): on a CPU that is the whole stage, turned and blended, so a
  // software path runs the slow ambient motion at five frames a second
  // and lite at two. What a move or a touch sets going ticks at its own
  // layer's rate.
  if (quality == StageQuality::lite) return base::Millis(softwarePath ? 500 : 33);
  // Quality levels other than lite end up here, minimal included. For minimal the period matters
  // just to held effects, since updateTicker keeps the clock stopped.
  return softwarePath ? base::Millis(200) : ui::FrameTicker::kPeriod;
}

void StageEnv::setProcessTime(base::Scheduler* scheduler, const base::Clock* clock) {
  gTestScheduler = scheduler;
  gTestClock = clock;
}

namespace {

// Joins two draws, one for the upper 32 bits and one for the lower. The constructor passes the
// result to value_or, so this runs even when the environment brings a seed.
std::uint64_t freshSeed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

bool isOneOf(StageEvent e, std::initializer_list<StageEvent> set) {
  return std::find(set.begin(), set.end(), e) != set.end();
}

// 0.5 has an exact binary form, so the plain comparison finds points that were set to the centre.
// A point a hair beside it counts as a place of its own.
bool isCentre(LiquidPoint at) {
  return at.x == 0.5 && at.y == 0.5;
}

}  // namespace

// Sets up time, subscriptions and the fixed widgets, then calls rebuild for the rest. backdrop_,
// body_ and frameEnd_ must exist before that call, because the layer code uses them without a null
// test.
StageView::StageView(StyleDirector& director, StageModel& model, QWidget* board, StageEnv env,
                     QWidget* parent)
    : QWidget(parent),
      director_(&director),
      model_(&model),
      env_(std::move(env)),
      ambient_(std::make_unique<AmbientDrive>(env_.flashes)),
      quietUntil_(std::numeric_limits<std::int64_t>::min()),
      random_(env_.seed.value_or(freshSeed())) {
  setMouseTracking(true);
  installFlatBackground();
  scope_.attach(this);
  // Start-up: the governor reads this view's frames; the ticker runs the
  // clock; both buses are heard.
  director_->governor().attach(timings_);
  originUs_ = env_.clock.monotonicUs();
  ticker_ = std::make_unique<ui::FrameTicker>(this, env_.scheduler, env_.clock,
                                              [this](double) { onTick(); });
  subscribe();
  directorSub_ = director_->listen([this] { rebuild(); });
  StyleSettings& settings = env_.settings != nullptr ? *env_.settings : StyleSettings::shared();
  settingsSub_ = settings.listen([this] { rebuild(); });

  backdrop_ = new VarietyBackdrop(director_->variant(), director_->quality(), this);
  body_ = new VarietyBody(board, director_->variant(), reduced(), env_.scheduler, env_.clock, this);
  frameEnd_ = new StageFrameEnd([this] { frameEnded(); }, this);
  // The filter sits on the application because mouse events go to the board's inner widgets, which
  // may accept them before the stage would hear of them.
  qApp->installEventFilter(this);
  rebuild();
}

// Stops callbacks first, then deletes the layers, then disposes of the helpers from users to used:
// the hero before the placement, the placement before the router and the push.
StageView::~StageView() {
  disposed_ = true;
  qApp->removeEventFilter(this);
  eventSub_ = {};
  hitSub_ = {};
  directorSub_ = {};
  modelSub_ = {};
  settingsSub_ = {};
  timers_.clear();
  // The layers hold the objects below: they go first, the board with them.
  for (QWidget* w : layers()) delete w;
  delete frameEnd_;
  if (liquid_) liquid_->dispose();
  if (hero_) hero_->dispose();
  if (placement_) placement_->dispose();
  if (gfx_) gfx_->dispose();
  if (push_) push_->dispose();
  ticker_->stop();
  // The governor was given timings_, a member of this view, and has to let go of it here.
  director_->governor().detach();
  if (particles_) particles_->dispose();
  if (field_) field_->dispose();
}

// One builder for the process, kept in a function-local static so it exists whenever it is first
// asked for. While it is empty, stages get no top layer.
StageView::TopLayerBuilder& StageView::topLayerBuilder() {
  static TopLayerBuilder builder;
  return builder;
}

// Lists the existing layers from bottom to top. The same list sets stacking, geometry and
// deletion, so a new layer has to be added here at its right height. Layers that the current pack
// doesn't use are null and left out.
std::vector<QWidget*> StageView::layers() const {
  std::vector<QWidget*> out;
  for (QWidget* w : {static_cast<QWidget*>(backdrop_), static_cast<QWidget*>(under_),
                     static_cast<QWidget*>(motionUnder_), static_cast<QWidget*>(body_),
                     static_cast<QWidget*>(motionOver_), static_cast<QWidget*>(gfxLock_),
                     static_cast<QWidget*>(placementLock_), static_cast<QWidget*>(choreoLock_),
                     static_cast<QWidget*>(liquidField_), static_cast<QWidget*>(heroLayer_),
                     static_cast<QWidget*>(particleLayer_), top_}) {
    if (w != nullptr) out.push_back(w);
  }
  return out;
}

// The new handles replace the old ones, which ends the subscriptions to a former model's buses
// when setModel calls this.
void StageView::subscribe() {
  StageEventBus& bus = model_->bus();
  eventSub_ = bus.onEvent([this](const StageEvent& e) { onEvent(e); });
  hitSub_ = bus.onHit([this](const StageHit& h) { onHit(h); });
  modelSub_ = model_->listen([this] { rebuild(); });
}

void StageView::setModel(StageModel& model) {
  if (&model == model_) return;
  model_ = &model;
  subscribe();
  rebuild();
}

bool StageView::polished() const {
  return director_->pack().liquid().has_value();
}

bool StageView::reduced() const {
  return director_->reducedMotion();
}

std::int64_t StageView::nowMs() const {
  return env_.clock.monotonicMs();
}

MotionField& StageView::field() {
  if (!field_) {
    field_ = std::make_unique<MotionField>(clock_, parallax_, env_.clock, env_.flashes);
  }
  return *field_;
}

// Quality is read through a callback, so a later change reaches the controller without a rebuild.
// The scatter seed is drawn from random_, which makes it repeatable when the environment fixes the
// seed. The draw also shifts the later numbers of random_, so the moment of creation matters to
// them.
FxController& StageView::particles() {
  if (!particles_) {
    particles_ = std::make_unique<FxController>([this] { return director_->quality(); }, env_.clock,
                                                random_.nextU64());
  }
  return *particles_;
}

// The liquid reports back through these callbacks: bursts go to the particles, kinds to the router
// and impacts to the placement. The ownership callback reads heroOwns_ when it is called, so onHit
// has to set that flag beforehand.
StageLiquid& StageView::liquid() {
  if (!liquid_) {
    liquid_ = std::make_unique<StageLiquid>(
        *director_,
        [this](const std::string& recipe, LiquidPoint at) { burstFraction(recipe, at); },
        [this](ReactionKind kind, LiquidPoint at, bool remote) { onKind(kind, at, remote); },
        [this](LiquidPoint at, bool remote, bool push) { onImpact(at, remote, push); },
        [this] { return heroOwns_; }, model_->sounds(), env_.clock, &env_.scheduler);
    // The counts are asked for at each use, because boards mount and unmount while the liquid
    // lives on.
    liquid_->placementClaims = [] { return PlacementBoards::active(); };
    liquid_->reactionClaims = [] { return PlacementBoards::reacting(); };
  }
  return *liquid_;
}

PushTimeline& StageView::push() {
  if (!push_) push_ = std::make_unique<PushTimeline>(this, env_.scheduler, env_.clock);
  return *push_;
}

StageGfx& StageView::gfx() {
  if (!gfx_) {
    StageGfxEnv genv{.scheduler = env_.scheduler,
                     .clock = env_.clock,
                     .flashes = env_.flashes,
                     .flashTime = env_.flashTime,
                     .afterFrame = {},
                     .preloadPrograms = {},
                     .loadDecisions = env_.loadDecisions};
    // Puts the action on a zero-delay timer. The router may ask for one when the view is already
    // gone, so the weak token is tested before this is touched.
    genv.afterFrame = [this, alive = std::weak_ptr<bool>(alive_)](std::function<void()> action) {
      if (alive.expired()) return;
      later(base::Millis(0), std::move(action));
    };
    // Copied to a local so that the preload callback doesn't need the view.
    fx::FxPrograms* programs = env_.programs;
    genv.preloadPrograms = [programs] {
      fx::FxPrograms& cache = programs != nullptr ? *programs : fx::FxPrograms::shared();
      base::runDetached(cache.preload(), "stage effect programs");
    };
    gfx_ = std::make_unique<StageGfx>(*director_, std::move(genv));
  }
  return *gfx_;
}

// Creates the router and the push as well if they aren't there yet, since the placement keeps
// pointers to both.
StagePlacement& StageView::placement() {
  if (!placement_) {
    placement_ = std::make_unique<StagePlacement>(*director_, &gfx(), &push(), model_->sounds(),
                                                  this, env_.scheduler, env_.clock);
  }
  return *placement_;
}

HeroChoreo& StageView::hero() {
  if (!hero_) {
    hero_ = std::make_unique<HeroChoreo>(
        *director_, [this](base::Millis length) { hold(length.count()); }, &placement(), *this);
  }
  return *hero_;
}

std::unique_ptr<ui::FrameTicker> StageView::createTicker(ui::FrameTicker::OnTick onTick) {
  return std::make_unique<ui::FrameTicker>(this, env_.scheduler, env_.clock, std::move(onTick));
}

// Keeps the stage clock still for ms from now. A later call replaces the end, even with an earlier
// one. The ticker goes on meanwhile, and onTick skips the clock update.
void StageView::hold(std::int64_t ms) {
  quietUntil_ = nowMs() + ms;
}

void StageView::later(base::Millis delay, std::function<void()> action) {
  // Drops the handles of finished timers, or the list would grow with each delayed action. The
  // live ones stay so that the destructor can clear them.
  std::erase_if(timers_, [](const base::TimerHandle& t) { return !t.active(); });
  timers_.push_back(env_.scheduler.after(delay, std::move(action)));
}

// Called before each burst as well as on rebuild, so that a burst follows the director's present
// limits.
void StageView::syncParticles() {
  FxController& p = particles();
  p.reduced = reduced();
  p.maxBursts = director_->maxFlashesPerSecond();
}

// Brings everything derived from the director, model and settings up to date. The order matters:
// settings come first because the rest reads the director, the theme is set before the full
// publish that carries it over, and the built signal comes last, when the layers are in place.
void StageView::rebuild() {
  if (disposed_) return;
  StyleSettings& settings = env_.settings != nullptr ? *env_.settings : StyleSettings::shared();
  director_->syncSettings(settings);
  const bool calmed = reduced();
  if (calmed && !(parallax_.value() == Offset{})) parallax_.set(Offset{});
  syncParticles();
  const auto spec = director_->pack().liquid();
  field().configure(spec ? std::optional<LiquidStyle>(spec->style) : std::nullopt,
                    director_->quality(), calmed, director_->seed());
  field().sync(*model_);
  resetTransient();
  if (polished()) gfx().syncVariety(model_->myTurn, model_->phase == StagePhase::playing);
  applyTheme();
  // The size goes in before the sync, so the liquid syncs against the stage's present size.
  liquid().setSize(width(), height());
  liquid().sync();
  scope_.publish({.director = director_,
                  .model = model_,
                  .clock = &clock_,
                  .particles = &particles(),
                  .placement = &placement(),
                  .hero = &hero(),
                  .theme = scope_.theme(),
                  .scheduler = &env_.scheduler,
                  .time = &env_.clock,
                  .softwarePath = env_.softwarePath});
  buildLayers();
  updateTicker();
  scope_.built();
}

// Clears the trail, the pointer and the ghost once the turn, round, phase or outcome has changed.
// The first call just records the key, as there is nothing to compare it with. The clearing waits
// for a zero-delay timer, so it doesn't run in the middle of the rebuild.
void StageView::resetTransient() {
  const TransientKey key{model_->myTurn, model_->round, model_->phase, model_->outcome};
  const bool changed = lastKey_ && !(*lastKey_ == key);
  lastKey_ = key;
  if (!changed) return;
  later(base::Millis(0), [this] {
    if (!isVisible()) return;
    if (gfx_) gfx_->endTrail();
    field().pointer(std::nullopt);
    if (placement_) placement_->clearGhost();
  });
}

// Builds the theme from the surrounding one, then the pack, then its liquid spec. The board's
// palette is overridden when the pack's brightness differs from the surroundings, such as a dark
// pack on a light page, where inherited text would be hard to read.
void StageView::applyTheme() {
  const GameTheme& surrounding = env_.surrounding != nullptr ? *env_.surrounding : webGameTheme();
  const StylePack& pack = director_->pack();
  GameTheme theme = pack.themeFor(surrounding);
  if (const auto spec = pack.liquid()) theme = liquidTheme(theme, *spec);
  if (theme.scheme.brightness != surrounding.scheme.brightness) {
    const QColor text = QColor::fromRgba(theme.scheme.onSurface);
    theme.text.colour = theme.scheme.onSurface;
    QPalette palette = body_->palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      palette.setColor(role, text);
    }
    body_->setPalette(palette);
    themed_ = true;
  } else if (themed_) {
    // A default palette removes the override, so the board inherits its colours again. themed_
    // keeps this to the builds that follow an override.
    body_->setPalette(QPalette());
    themed_ = false;
  }
  // Just the theme differs from the published values, so this publish doesn't notify dependants.
  StageScope::Values values = scope_.values();
  values.theme = std::move(theme);
  scope_.publish(std::move(values));
}

void StageView::buildLayers() {
  const StyleVariant& variant = director_->variant();
  const StageQuality quality = director_->quality();
  const bool calmed = reduced();
  const StylePack& pack = director_->pack();
  const auto spec = pack.liquid();
  const bool shiny = spec.has_value();

  backdrop_->setVariant(variant, quality);
  const StageBuildCtx ctx{.state = model_->state(),
                          .styleSeed = static_cast<int>(director_->seed()),
                          .reducedMotion = calmed,
                          .quality = quality,
                          .clock = &clock_,
                          .parallax = &parallax_,
                          .ambient = ambient_.get()};
  // Leaves out the clock, parallax and ambient pointers, which point to the same objects of this
  // view in each build.
  auto sameCtx = [](const StageBuildCtx& a, const StageBuildCtx& b) {
    return a.state == b.state && a.styleSeed == b.styleSeed && a.reducedMotion == b.reducedMotion &&
           a.quality == b.quality;
  };
  // Picks how the background follows a build. A new pack gets a new background. The known kinds
  // take the new context in place and keep their state. A background of another kind is rebuilt,
  // and then just when the state, seed, reduced motion or quality differs.
  auto* flat = dynamic_cast<FlatBackground*>(backdrop_->background());
  auto* calm = dynamic_cast<CalmBackdrop*>(backdrop_->background());
  if (backgroundPack_ != pack.id()) {
    backgroundPack_ = std::string(pack.id());
    backdrop_->setBackground(pack.buildBackground(backdrop_, ctx));
  } else if (flat != nullptr) {
    flat->setContext(ctx);
  } else if (calm != nullptr) {
    // The calm backdrop keeps its scene and picture across builds.
    calm->setContext(ctx);
  } else if (auto* following = dynamic_cast<StageBackground*>(backdrop_->background())) {
    following->setContext(ctx);
  } else if (!backgroundCtx_ || !sameCtx(*backgroundCtx_, ctx)) {
    backdrop_->setBackground(pack.buildBackground(backdrop_, ctx));
  }
  backgroundCtx_ = ctx;
  body_->setVariant(variant, calmed);

  // Takes the pointer by reference and nulls it, so layers() skips the dropped widget and a later
  // polished pack creates it afresh.
  auto drop = [](auto*& w) {
    delete w;
    w = nullptr;
  };
  // Layers are created once and then fed new inputs, so effects under way survive a rebuild.
  // Changing between two polished packs keeps them too, while a pack without a liquid spec drops
  // them.
  if (shiny) {
    if (under_ == nullptr) {
      under_ = new StageUnderLayer(gfx(), env_.scheduler, env_.clock, env_.programs, this);
    }
    if (motionUnder_ == nullptr) motionUnder_ = new MotionFieldUnder(field(), this);
    if (motionOver_ == nullptr) motionOver_ = new MotionFieldOver(field(), this);
    if (gfxLock_ == nullptr) {
      gfxLock_ = new PushLock(
          push(), [] { return 1.0; },
          new StageGfxLayer(gfx(), env_.scheduler, env_.clock, env_.programs), this);
    }
    if (placementLock_ == nullptr) {
      placementLayer_ = new PlacementFxLayer(placement().fx(), spec->style, calmed,
                                             !director_->fullEffects(), env_.scheduler, env_.clock);
      placementLock_ = new PushLock(
          push(), [] { return 1.0; }, placementLayer_, this);
    } else {
      placementLayer_->setInputs(spec->style, calmed, !director_->fullEffects());
    }
    if (choreoLock_ == nullptr) {
      choreoLayer_ = new ChoreoLayer(placement(), *director_, env_.scheduler, env_.clock);
      choreoLock_ = new PushLock(
          push(), [] { return 1.0; }, choreoLayer_, this);
    }
    if (heroLayer_ == nullptr) heroLayer_ = new HeroLayer(hero(), this);
    motionUnder_->update();
    motionOver_->update();
  } else {
    drop(liquidField_);
    drop(under_);
    drop(motionUnder_);
    drop(motionOver_);
    drop(gfxLock_);
    // This layer was handed to the lock, so its pointer is cleared here and not deleted. The
    // choreography layer below is treated the same way.
    placementLayer_ = nullptr;
    drop(placementLock_);
    choreoLayer_ = nullptr;
    drop(choreoLock_);
    drop(heroLayer_);
  }
  // The liquid layer of a pack with a liquid spec, every polished pack.
  if (spec) {
    const double intensity = director_->fullEffects() ? 1.0 : 0.85;
    if (liquidField_ == nullptr) {
      liquidField_ = new LiquidField(liquid().controller(), *spec, intensity, env_.scheduler,
                                     env_.clock, env_.liquidShader, this);
    } else {
      liquidField_->setInputs(*spec, intensity);
    }
  }
  if (particleLayer_ == nullptr) {
    particleLayer_ = new FxLayer(particles(), env_.scheduler, env_.clock, this);
  }
  if (top_ == nullptr && topLayerBuilder()) {
    top_ = topLayerBuilder()(*this);
    if (top_ != nullptr) top_->setParent(this);
  }
  // Raising the layers one by one from the bottom up gives the order of the list. It is done in
  // each build because a newly created child starts on top, whatever its place in the list.
  for (QWidget* w : layers()) {
    w->show();
    w->raise();
  }
  // It has to paint last, since its paint marks the end of the frame.
  frameEnd_->raise();
  layOut();
}

void StageView::layOut() {
  for (QWidget* w : layers()) w->setGeometry(rect());
  frameEnd_->setGeometry(rect());
}

void StageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOut();
  // Tested rather than fetched through liquid(), so that a resize doesn't create the liquid. The
  // first rebuild passes the size itself.
  if (liquid_) {
    liquid_->setSize(width(), height());
    liquid_->sync();
  }
}

void StageView::updateTicker() {
  // The clock only moves where something is drawn from it; elsewhere the
  // stage keeps no timer running.
  const bool wanted = polished() && !reduced() && director_->quality() != StageQuality::minimal;
  // Set before a start, so that the first interval already has the length for the present quality.
  ticker_->setPeriod(tickPeriod(director_->quality(), env_.softwarePath));
  // Effects shown until stopped (a held ring turning) are ambient motion
  // too: on a software path they move at the clock's rate.
  const std::optional<base::Millis> held =
      env_.softwarePath ? std::optional(tickPeriod(director_->quality(), true)) : std::nullopt;
  if (under_ != nullptr) under_->host().setHeldPeriod(held);
  // The cast relies on buildLayers, which puts a StageGfxLayer into this lock.
  if (gfxLock_ != nullptr)
    static_cast<StageGfxLayer*>(gfxLock_->child())->host().setHeldPeriod(held);
  if (wanted && !ticker_->running()) {
    ticker_->start();
  } else if (!wanted && ticker_->running()) {
    ticker_->stop();
  }
}

// Advances the stage clock unless motion is off, a hit stop is running or the hero asked for
// quiet. The value is the time since construction and not a sum of ticks, so after a pause it
// jumps: stopped at 2.00 s for 80 ms, it goes on near 2.08 s.
void StageView::onTick() {
  const std::int64_t nowUs = env_.clock.monotonicUs();
  // Noted before the early returns, so that a frame painted during a freeze still gets measured.
  frameStartUs_ = nowUs;
  if (reduced() || director_->quality() == StageQuality::minimal) return;
  if (placement_ && placement_->frozen()) return;
  // quietUntil_ is in milliseconds, hence the division. It starts at the lowest value, so a new
  // stage isn't quiet.
  if (nowUs / 1000 < quietUntil_) return;
  clock_.set(static_cast<double>(nowUs - originUs_) / 1e6);
}

// Reports the time from tick to last paint. A repaint without a tick before it is ignored, and the
// reset keeps a second repaint after the same tick from being counted.
void StageView::frameEnded() {
  if (!frameStartUs_) return;
  const FrameTiming timing{*frameStartUs_, env_.clock.monotonicUs()};
  frameStartUs_.reset();
  timings_.report(std::span<const FrameTiming>(&timing, 1));
}

// Gives 0.25 for x = 200 on a stage 800 wide. Values outside 0 to 1 are possible, because a drag
// can leave the stage.
std::optional<QPointF> StageView::fractionOf(QPointF at) const {
  if (width() <= 0 || height() <= 0) return std::nullopt;
  return QPointF(at.x() / width(), at.y() / height());
}

QSizeF StageView::particleSize() const {
  if (particleLayer_ == nullptr) return {};
  return QSizeF(particleLayer_->size());
}

const FxRecipe* StageView::stockRecipe(std::string_view name) const {
  return FxRecipes::byName(name);
}

// A pack's own recipe wins over the stock one of the same name. Nullopt means that neither has it,
// and callers then skip the burst.
std::optional<FxRecipe> StageView::packRecipe(const std::string& name) const {
  if (auto own = director_->pack().fxRecipe(name, StageFxCtx{director_->fullEffects()})) {
    return own;
  }
  if (const FxRecipe* stock = FxRecipes::byName(name)) return *stock;
  return std::nullopt;
}

// A press goes to the liquid, the hero and the motion field for every pack. Then a polished pack
// answers with the router's touch and another one with a particle burst. Both paths note the place
// and time, which onEvent uses to set off a burst where the player just pressed.
void StageView::pointerDown(QPointF at) {
  liquid().pointerDown({at.x(), at.y(), true});
  hero().notePointer(at);
  if (const auto f = placement().stageSize().isEmpty() ? std::nullopt : fractionOf(at)) {
    field().pointer(Offset{f->x(), f->y()}, true);
  }
  if (polished()) {
    if (const auto f = fractionOf(at)) gfx().touch({f->x(), f->y()});
    lastPointer_ = at;
    lastPointerAt_ = nowMs();
    return;
  }
  lastPointer_ = at;
  lastPointerAt_ = nowMs();
  const StylePack& pack = director_->pack();
  if (pack.id() == "flat") return;
  if (const FxRecipe* recipe = stockRecipe(pack.pointerFx())) {
    syncParticles();
    particles().burst(*recipe, at.x(), at.y(), pack.fxColors());
  }
}

void StageView::pointerMove(QPointF at, bool buttons) {
  liquid().pointerMove({at.x(), at.y(), buttons});
  if (buttons && polished()) {
    if (const auto f = fractionOf(at)) gfx().drag({f->x(), f->y()});
  }
  pointerHover(at, buttons);
}

// Moves the parallax and leaves a trail of bursts. The pointer fraction becomes an offset from -1
// to 1 with 0 in the middle, so 0.75 of the width gives 0.5, and the clamp holds drags outside the
// stage at the edge.
void StageView::pointerHover(QPointF at, bool buttons) {
  lastPointer_ = at;
  lastPointerAt_ = nowMs();
  const auto f = fractionOf(at);
  if (!f) return;
  field().pointer(Offset{f->x(), f->y()}, buttons);
  if (reduced()) {
    if (!(parallax_.value() == Offset{})) parallax_.set(Offset{});
  } else {
    parallax_.set(
        Offset{std::clamp(2 * f->x() - 1, -1.0, 1.0), std::clamp(2 * f->y() - 1, -1.0, 1.0)});
  }
  const StylePack& pack = director_->pack();
  const auto trail = pack.pointerTrailFx();
  const FxRecipe* recipe = trail ? stockRecipe(*trail) : nullptr;
  if (recipe == nullptr || reduced() || director_->quality() == StageQuality::minimal) return;
  const std::int64_t now = nowMs();
  // Mouse moves can come far more often than bursts are wanted, so one within kTrailGapMs of the
  // last burst adds none.
  if (lastTrailAt_ && now - *lastTrailAt_ <= kTrailGapMs) return;
  lastTrailAt_ = now;
  syncParticles();
  particles().burst(*recipe, at.x(), at.y(), pack.fxColors());
}

void StageView::pointerUp(QPointF at) {
  liquid().pointerUp({at.x(), at.y(), false});
  field().pointer(std::nullopt);
  // The members are tested directly here, as their accessors would create them just to clear
  // nothing.
  if (gfx_) gfx_->endTrail();
  if (placement_) placement_->clearGhost();
}

void StageView::pointerCancel() {
  if (gfx_) gfx_->endTrail();
  if (placement_) placement_->clearGhost();
  field().pointer(std::nullopt);
}

void StageView::onHit(const StageHit& hit) {
  if (disposed_) return;
  field().onHit(hit);
  // While the hero owns a moment the stage leaves its own kind effect and
  // centre impact to it.
  heroOwns_ = hero().owns(hit.event);
  liquid().onHit(hit);
  hero().onHit(hit);
}

// Passes a reaction to the router unless someone else shows it: the hero, or a mounted board that
// runs its own impacts. The kinds listed first are let through when they sit at the exact centre,
// the others from any place.
void StageView::onKind(ReactionKind kind, LiquidPoint at, bool remote) {
  if (!polished() || heroOwns_) return;
  switch (kind) {
    case ReactionKind::good:
    case ReactionKind::bad:
    case ReactionKind::nearMiss:
    case ReactionKind::opponentMove:
    case ReactionKind::neutral:
    case ReactionKind::touch:
      if (!isCentre(at)) return;
      break;
    default:
      break;
  }
  if (PlacementBoards::active() >= 1 &&
      (kind == ReactionKind::opponentMove || kind == ReactionKind::neutral ||
       kind == ReactionKind::touch)) {
    return;
  }
  gfx().kind(kind, {at.x, at.y}, remote);
}

// Stands in for the board when no mounted one runs its own impacts. The wave takes a sixth of the
// shorter side as its cell, so a stage of 600 by 480 gives 80. Audio is off for this impact.
void StageView::onImpact(LiquidPoint at, bool remote, bool push) {
  if (!polished() || PlacementBoards::active() != 0 || heroOwns_ || !isCentre(at)) return;
  const QSizeF size = placement().stageSize();
  if (size.isEmpty()) return;
  placement().impact(QPointF(at.x * size.width(), at.y * size.height()), !remote, push,
                     std::min(size.width(), size.height()) / 6, false);
}

// Fractions are scaled by the particle layer's size. Before that layer exists the size is empty
// and the burst is skipped.
void StageView::burstFraction(const std::string& name, LiquidPoint at) {
  const auto recipe = packRecipe(name);
  const QSizeF size = particleSize();
  if (!recipe || size.isEmpty()) return;
  syncParticles();
  particles().burst(*recipe, at.x * size.width(), at.y * size.height(),
                    director_->pack().fxColors());
}

// The ambient scene hears the event for every pack, unless motion is reduced. The burst that
// follows is for packs without a liquid spec, since polished ones react through onHit.
void StageView::onEvent(StageEvent event) {
  if (disposed_) return;
  if (!reduced()) ambient_->onEvent(event, clock_.value());
  if (polished()) return;
  // A mounted board already shows these moves itself, and a burst here would double them.
  if (PlacementBoards::active() >= 1 &&
      isOneOf(event, {StageEvent::move, StageEvent::hit, StageEvent::miss, StageEvent::nearMiss,
                      StageEvent::combo, StageEvent::match})) {
    return;
  }
  const auto name = director_->recipeFor(event);
  if (!name) return;
  const auto recipe = packRecipe(*name);
  const QSizeF size = particleSize();
  if (!recipe || size.isEmpty()) return;
  QPointF at;
  const bool gameLevel = isOneOf(event, {StageEvent::win, StageEvent::lose, StageEvent::draw,
                                         StageEvent::roundStart, StageEvent::timeoutWarning});
  // A recent pointer position marks where the event came from. Events about the whole game, such
  // as a win or a new round, don't belong to a cell and take a scattered place.
  if (lastPointer_ && nowMs() - lastPointerAt_ < kPointerFreshMs && !gameLevel) {
    at = *lastPointer_;
  } else {
    const double r1 = random_.nextDouble(), r2 = random_.nextDouble();
    // Keeps the burst off the edges: on a stage of 800 by 600, x falls between 240 and 560 and y
    // between 180 and 360.
    at = QPointF(size.width() * (0.3 + 0.4 * r1), size.height() * (0.3 + 0.3 * r2));
  }
  syncParticles();
  const std::vector<Argb> colours = director_->pack().fxColors();
  particles().burst(*recipe, at.x(), at.y(), colours);
  if (event == StageEvent::win && recipe->name == "fireworks") {
    // The recipe is copied into the callback, because the local one is gone when the timer fires.
    // Size and colours are read again then, as the stage may have been resized or restyled.
    later(kEncoreDelay, [this, r = *recipe] {
      if (!isVisible()) return;
      const QSizeF s = particleSize();
      const double r3 = random_.nextDouble();
      particles().burst(r, s.width() * (0.25 + 0.5 * r3), s.height() * 0.35,
                        director_->pack().fxColors());
    });
  }
}

// Watches the application's mouse events for those aimed at this stage or a widget inside it. It
// returns false throughout, so the board still receives its input.
bool StageView::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease && type != QEvent::TouchCancel) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || (widget != this && !isAncestorOf(widget))) return false;
  if (type == QEvent::TouchCancel) {
    pointerCancel();
    return false;
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  // The same press or move again on its way up to the parents.
  const bool again = seen_.type == type && seen_.global == mouse->globalPosition() &&
                     seen_.timestamp == mouse->timestamp() && seen_.receiver &&
                     widget->isAncestorOf(qobject_cast<QWidget*>(seen_.receiver.data()));
  // Stored for a repeat too, so that each further parent is compared with the receiver just before
  // it. A press on a button in the board comes first to the button and is handled, then the same
  // event at the board is recognised, as the board is the button's ancestor.
  seen_ = {type, mouse->globalPosition(), mouse->timestamp(), watched};
  if (again) return false;
  // Receivers have their own coordinates, so the global position is mapped to the stage.
  const QPointF at = mapFromGlobal(mouse->globalPosition());
  switch (type) {
    case QEvent::MouseButtonPress:
      pointerDown(at);
      break;
    case QEvent::MouseMove:
      pointerMove(at, mouse->buttons() != Qt::NoButton);
      break;
    default:
      pointerUp(at);
      break;
  }
  return false;
}

}  // namespace qv::stage
