/*
 * Builds the stage's two overlay widgets on top of the graphics router and keeps them in step with
 * it. Each constructor creates its effect widgets from the router's specs, controllers and
 * settings. After that, a change heard from the router or its director pushes fresh values into
 * those same children, so a change of settings doesn't replace a widget. The children get their
 * geometry from the overlay's resize, and each one fills it.
 */
#include "games_ui/stage/ui/stage_gfx_layers.h"

#include <QResizeEvent>

#include <map>
#include <string>

#include "game_fx/ui/fx_host.h"
#include "game_fx/ui/fx_layer.h"
#include "games_ui/stage/fx/stage_gfx.h"
#include "games_ui/stage/style/style_director.h"

namespace qv::stage {

namespace {

void makeOverlay(QWidget& w) {
  w.setAttribute(Qt::WA_TransparentForMouseEvents);
  w.setAttribute(Qt::WA_NoSystemBackground);
  w.setAttribute(Qt::WA_TranslucentBackground);
  w.setFocusPolicy(Qt::NoFocus);
}

// The braces fill FxSpec by position, so the order here has to follow the order of that struct's
// fields.
std::vector<fx::FxSpec> toSpecs(const std::vector<GfxLayerSpec>& specs) {
  std::vector<fx::FxSpec> out;
  out.reserve(specs.size());
  for (const GfxLayerSpec& s : specs) {
    out.push_back({s.name, s.params, s.intensity, s.primary, s.secondary, s.controller, s.seed});
  }
  return out;
}

// Should a key come up twice, emplace keeps the first controller.
std::map<std::string, fx::FxController*> controllerMap(StageGfx& gfx) {
  std::map<std::string, fx::FxController*> out;
  for (auto& [key, c] : gfx.controllers()) out.emplace(key, c);
  return out;
}

}  // namespace

StageGfxLayer::StageGfxLayer(StageGfx& gfx, base::Scheduler& scheduler, const base::Clock& clock,
                             fx::FxPrograms* programs, QWidget* parent)
    : QWidget(parent), gfx_(gfx) {
  makeOverlay(*this);
  const fx::FxSettings settings = gfx_.settings();
  stack_ = new fx::FxStack(toSpecs(gfx_.specs()), controllerMap(gfx_), settings, scheduler, clock,
                           programs, this);
  host_ = new fx::FxHost(gfx_.host(), settings, gfx_.preload(), scheduler, clock, programs, this);
  transition_ =
      new fx::FxTransitionStage(gfx_.transitionHost(), settings, scheduler, clock, programs, this);
  // Both listeners run rebuild, which uses all three children, so they are made after the
  // children.
  stateSub_ = gfx_.listenState([this] { rebuild(); });
  directorSub_ = gfx_.director().listen([this] { rebuild(); });
}

StageGfxLayer::~StageGfxLayer() = default;

void StageGfxLayer::rebuild() {
  ++rebuilds_;
  const fx::FxSettings settings = gfx_.settings();
  stack_->setSpecs(toSpecs(gfx_.specs()), controllerMap(gfx_), settings);
  host_->setSettings(settings);
  transition_->host().setSettings(settings);
}

void StageGfxLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The list sets sizes only. Stacking comes from the order of creation, since Qt paints later
  // siblings over earlier ones.
  for (QWidget* w : {static_cast<QWidget*>(stack_), static_cast<QWidget*>(host_),
                     static_cast<QWidget*>(transition_)}) {
    w->setGeometry(rect());
  }
}

StageUnderLayer::StageUnderLayer(StageGfx& gfx, base::Scheduler& scheduler,
                                 const base::Clock& clock, fx::FxPrograms* programs,
                                 QWidget* parent)
    : QWidget(parent), gfx_(gfx) {
  makeOverlay(*this);
  host_ = new fx::FxHost(gfx_.underHost(), gfx_.settings(), gfx_.preloadUnder(), scheduler, clock,
                         programs, this);
  directorSub_ = gfx_.director().listen([this] { host_->setSettings(gfx_.settings()); });
}

StageUnderLayer::~StageUnderLayer() = default;

void StageUnderLayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  host_->setGeometry(rect());
}

}  // namespace qv::stage
