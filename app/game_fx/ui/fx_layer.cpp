/*
 * Draws single effects that run on their own clock or on a controller's events, and stacks several
 * of them. Settings, name and controller changes lead to resolve(), which picks the effect and
 * loads its program, or to reevaluateTicker(), which decides whether frames are needed. Each tick
 * advances the time and asks for a repaint, and paintEvent() writes the values, renders the
 * program and draws the image. The stack turns a list of specs into layers, leaves out those too
 * costly for the quality and reuses layers that keep their place.
 */
#include "game_fx/ui/fx_layer.h"

#include <QPainter>
#include <QPointer>

#include <cmath>

#include "base/detached_task.h"
#include "base/ui/frame_ticker.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/fx_controller.h"
#include "game_fx/programs/fx_programs.h"
#include "game_fx/programs/fx_uniform_writer.h"

namespace qv::fx {

namespace {

// Shared by the layers, which paint one after another; each paint begins it anew for its own
// shader.
FxUniformWriter& layerWriter() {
  static FxUniformWriter writer;
  return writer;
}

void makeLayerOverlay(QWidget& w) {
  w.setAttribute(Qt::WA_TransparentForMouseEvents);
  w.setAttribute(Qt::WA_NoSystemBackground);
  w.setAttribute(Qt::WA_TranslucentBackground);
  w.setFocusPolicy(Qt::NoFocus);
}

QCoro::Task<> awaitLayerProgram(QPointer<FxLayer> layer, FxPrograms::Load load,
                                std::function<void(FxProgramRef)> apply) {
  FxProgramRef program = co_await load;
  // The callback holds a bare pointer to the layer, which may have been deleted during the wait,
  // so the guard is tested first.
  if (!layer) co_return;
  apply(std::move(program));
}

}  // namespace

FxLayer::FxLayer(std::string name, FxLayerOptions options, FxSettings settings,
                 base::Scheduler& scheduler, const base::Clock& clock, FxPrograms* programs,
                 QWidget* parent)
    : QWidget(parent),
      name_(std::move(name)),
      options_(std::move(options)),
      settings_(std::move(settings)),
      programs_(programs != nullptr ? programs : &FxPrograms::shared()) {
  makeLayerOverlay(*this);
  ticker_ =
      std::make_unique<ui::FrameTicker>(this, scheduler, clock, [this](double ms) { onTick(ms); });
  // A seed-dependent phase, so layers of different seeds do not pulse in step.
  const double phase = std::fmod(options_.seed * 13.37, 100.0);
  // The remainder can be negative, so it is moved into 0 to 100: a seed of -1 gives -13.37 and so
  // 86.63.
  base_ = phase < 0 ? phase + 100 : phase;
  // No effect is picked yet, so this cannot start the ticker; that happens when the program loaded
  // by resolve() arrives.
  setController(options_.controller);
  resolve();
}

FxLayer::~FxLayer() {
  listening_ = {};
  ticker_->stop();
}

void FxLayer::setController(FxController* controller) {
  options_.controller = controller;
  listening_ = controller != nullptr ? controller->listen([this] { reevaluateTicker(); })
                                     : base::Subscription{};
  reevaluateTicker();
}

void FxLayer::setSettings(FxSettings settings) {
  if (settings == settings_) return;
  settings_ = std::move(settings);
  // Only reduced motion, calm and quality can change the effect or its program. Other changes,
  // such as a new palette, need just the repaint below.
  checkMotion();
  reevaluateTicker();
  update();
}

void FxLayer::setName(std::string name) {
  if (name == name_) return;
  name_ = std::move(name);
  resolve();
  reevaluateTicker();
}

void FxLayer::checkMotion() {
  if (settings_.reduceMotion != resolvedReduce_ || settings_.calm != resolvedCalm_ ||
      settings_.quality != resolvedQuality_) {
    resolve();
  }
}

// A motion-sensitive effect is dropped under calm or reduced motion, before a softer one is
// considered. The softer one is used for reduced motion only: if it is not in the catalogue the
// original stays, and if it is itself motion-sensitive nothing is drawn.
const FxDescriptor* FxLayer::pick() const {
  const FxDescriptor* d = FxCatalog::byName(name_);
  if (d == nullptr) return nullptr;
  if (d->motionSensitive && (settings_.calm || settings_.reduceMotion)) return nullptr;
  if (settings_.reduceMotion && d->soft) {
    const FxDescriptor* sub = FxCatalog::byName(*d->soft);
    if (sub == nullptr) return d;
    return sub->motionSensitive ? nullptr : sub;
  }
  return d;
}

void FxLayer::resolve() {
  resolvedReduce_ = settings_.reduceMotion;
  resolvedCalm_ = settings_.calm;
  resolvedQuality_ = settings_.quality;
  descriptor_ = pick();
  shader_.reset();
  // The number goes up before the early return, so that an answer still on its way is refused even
  // when no effect is wanted now.
  const int generation = ++generation_;
  if (descriptor_ == nullptr) return;
  const FxDescriptor* wanted = descriptor_;
  base::runDetached(
      awaitLayerProgram(this, programs_->load(*wanted, settings_.quality),
                        [this, wanted, generation](FxProgramRef program) {
                          // An answer counts only if no later resolve() has run. Without a program
                          // the layer stays empty, as there is no CPU painter here.
                          if (generation != generation_ || descriptor_ != wanted || !program) {
                            return;
                          }
                          shader_ = std::make_shared<FxShader>(program);
                          update();
                          // The ticker needs a shader, so it can start only once the program is
                          // here.
                          reevaluateTicker();
                        }),
      "fx layer program");
}

void FxLayer::reevaluateTicker() {
  // A continuous effect ticks while it is visible and loaded; an event effect also needs a
  // controller that has events. Effects driven in another way are repainted on changes only.
  const bool wanted = descriptor_ != nullptr && shader_ != nullptr && isVisible() &&
                      (descriptor_->drive == FxDrive::continuous ||
                       (descriptor_->drive == FxDrive::events && options_.controller != nullptr &&
                        options_.controller->hasEvents()));
  if (wanted && !ticker_->running()) {
    ticker_->start();
  } else if (!wanted && ticker_->running()) {
    stopTicker();
  }
  ++repaint_;
  update();
}

void FxLayer::stopTicker() {
  ticker_->stop();
  // The time run so far is folded into the base so that the sum survives the stop: stopping after
  // 3 seconds leaves the base 3 higher and the elapsed part at 0.
  base_ += elapsed_;
  elapsed_ = 0;
}

void FxLayer::onTick(double elapsedMs) {
  elapsed_ = elapsedMs / 1000.0;
  if (descriptor_ != nullptr && descriptor_->drive == FxDrive::events) {
    if (options_.controller == nullptr) {
      stopTicker();
    } else if (!options_.controller->prune(descriptor_->life > 0 ? descriptor_->life : 1.0)) {
      stopTicker();
    }
  }
  ++repaint_;
  update();
}

void FxLayer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  reevaluateTicker();
}

void FxLayer::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  reevaluateTicker();
}

bool FxLayer::halfResolution() const noexcept {
  return descriptor_ != nullptr && settings_.quality == FxQuality::low && descriptor_->cost > 2;
}

void FxLayer::paintEvent(QPaintEvent*) {
  // Cleared first, so that it stays empty whenever the paint ends without drawing.
  lastDrawSize_ = {};
  const FxDescriptor* d = descriptor_;
  const int w = width();
  const int h = height();
  if (d == nullptr || !shader_ || w <= 0 || h <= 0 || options_.intensity <= 0) return;
  const bool half = halfResolution();
  // Halves are rounded up, so 101 becomes 51 and a width of 1 stays 1 instead of turning into 0.
  const int dw = half ? (w + 1) / 2 : w;
  const int dh = half ? (h + 1) / 2 : h;
  FxUniformWriter& writer = layerWriter();
  writer.begin(*shader_);
  const double rate = settings_.reduceMotion ? FxHostController::kReducedRate : 1.0;
  writer.header(
      {.width = double(dw),
       .height = double(dh),
       .time = time() * rate,
       .seed = options_.seed,
       .intensity = options_.intensity,
       .quality = settings_.quality,
       .reduceMotion = settings_.reduceMotion,
       .flashCap = settings_.flashCap(),
       .primary = FxRgb::of(options_.primary.value_or(settings_.palette.primaryFor(name_))),
       .light = settings_.light,
       .secondary = FxRgb::of(options_.secondary.value_or(settings_.palette.secondaryFor(name_)))});
  // Values go out in the descriptor's order, not the caller's. A missing one takes its default,
  // each is clamped to its range, and places past the last parameter are filled with 0.
  for (int i = 0; i < FxUniformWriter::paddedParamCount(*d); ++i) {
    double value = 0;
    if (i < static_cast<int>(d->params.size())) {
      const FxParam& p = d->params[static_cast<std::size_t>(i)];
      const auto it = options_.params.find(p.name);
      value = p.clamp(it != options_.params.end() ? it->second : p.defaultValue);
    }
    writer.f(value);
  }
  if (d->slotKind != FxSlotKind::none) {
    const FxController* c = options_.controller;
    const std::size_t count = c != nullptr ? c->events().size() : 0;
    for (int j = 0; j < d->slots; ++j) {
      if (static_cast<std::size_t>(j) < count) {
        // Slots are filled from the newest event backwards: with 3 events, slot 0 reads index 2
        // and slot 2 reads index 0. When there are more events than slots, the oldest are left
        // out.
        const FxEvent& e = c->events()[count - 1 - static_cast<std::size_t>(j)];
        writer.vec4(e.x, e.y, c->now() - e.at,
                    d->slotKind == FxSlotKind::points ? 1.0 : e.intensity);
      } else {
        // An age of -1 sets an unused slot apart from an event that has just happened, whose age
        // is 0.
        writer.vec4(0, 0, -1, 0);
      }
    }
  }
  shader_->setSamplerUnits({});  // layers bind no images
  const QImage* image = shader_->render(dw, dh);
  if (image == nullptr) return;
  QPainter painter(this);
  painter.setCompositionMode(d->blend == FxBlend::add && !settings_.light
                                 ? QPainter::CompositionMode_Plus
                                 : QPainter::CompositionMode_SourceOver);
  if (half) {
    // The smaller image is stretched over the whole layer without smoothing.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), *image);
  } else {
    painter.drawImage(0, 0, *image);
  }
  lastDrawSize_ = QSize(dw, dh);
}

FxStack::FxStack(std::vector<FxSpec> specs, std::map<std::string, FxController*> controllers,
                 FxSettings settings, base::Scheduler& scheduler, const base::Clock& clock,
                 FxPrograms* programs, QWidget* parent)
    : QWidget(parent), scheduler_(&scheduler), clock_(&clock), programs_(programs) {
  makeLayerOverlay(*this);
  setSpecs(std::move(specs), std::move(controllers), std::move(settings));
}

FxStack::~FxStack() = default;

int FxStack::costAllowance(FxQuality quality) noexcept {
  return quality == FxQuality::high ? 3 : quality == FxQuality::medium ? 2 : 1;
}

void FxStack::setSpecs(std::vector<FxSpec> specs, std::map<std::string, FxController*> controllers,
                       FxSettings settings) {
  const int allowance = costAllowance(settings.quality);
  std::vector<std::unique_ptr<FxLayer>> next;
  for (FxSpec& spec : specs) {
    const FxDescriptor* d = FxCatalog::byName(spec.name);
    // A spec left out takes no place, so those after it move down by one.
    if (d == nullptr || d->cost > allowance) continue;
    FxController* controller = nullptr;
    if (spec.controller) {
      if (auto it = controllers.find(*spec.controller); it != controllers.end()) {
        controller = it->second;
      }
    }
    const std::size_t place = next.size();
    // A layer is reused only if the same name stands at the same place. If the second of three
    // specs is left out, the third looks at place 1. A reused layer keeps its running clock.
    if (place < layers_.size() && layers_[place] && layers_[place]->name() == spec.name) {
      std::unique_ptr<FxLayer> kept = std::move(layers_[place]);
      kept->setSettings(settings);
      kept->setController(controller);
      next.push_back(std::move(kept));
      continue;
    }
    FxLayerOptions options{std::move(spec.params), spec.intensity, spec.primary,
                           spec.secondary,         controller,     spec.seed};
    auto layer = std::make_unique<FxLayer>(spec.name, std::move(options), settings, *scheduler_,
                                           *clock_, programs_, this);
    layer->setGeometry(rect());
    layer->show();
    next.push_back(std::move(layer));
  }
  // Layers that were not moved into the new list are destroyed here, so pointers handed out by
  // layers() do not outlast this call for them.
  layers_ = std::move(next);
  // Later specs draw over earlier ones.
  for (auto& layer : layers_) layer->raise();
}

std::vector<FxLayer*> FxStack::layers() const {
  std::vector<FxLayer*> out;
  for (const auto& l : layers_) out.push_back(l.get());
  return out;
}

void FxStack::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto& layer : layers_) layer->setGeometry(rect());
}

}  // namespace qv::fx
