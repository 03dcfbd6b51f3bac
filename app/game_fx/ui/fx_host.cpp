/*
 * Draws running effects as a pile of transparent child widgets, one for each effect name the
 * controller keeps. A ticker pumps the controller; its change notices reach sync(), which sets the
 * tick rate and rebuilds the layers, while its tick notices go straight to each layer, which
 * repaints or finds that it need not. A layer asks for its program in resolve(), and paintEvent()
 * then draws through that program or through the CPU painter. The CPU path keeps two kinds of
 * picture, one of all steady instances and one of a lone instance's still part, and both are used
 * only after a request has repeated.
 */
#include "game_fx/ui/fx_host.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/detached_task.h"
#include "base/ui/frame_ticker.h"
#include "base/ui/paint_pool.h"
#include "base/ui/span_canvas.h"
#include "game_fx/fallbacks/fx_fallbacks.h"
#include "game_fx/fallbacks/paint_support.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/host/fx_host_controller.h"
#include "game_fx/programs/fx_programs.h"
#include "game_fx/programs/fx_uniform_writer.h"
#include "game_fx/ui/drawn_span.h"

namespace qv::fx {

namespace {

// Shared by every host layer: a frame allocates nothing per instance.
FxUniformWriter& hostWriter() {
  // One writer serves all layers in turn, so each paint has to start it with begin() and finish
  // with it before another layer paints.
  static FxUniformWriter writer;
  return writer;
}
FxFallbackRequest& hostRequest() {
  // Both reach() and layStill() overwrite this one request, so its contents last only until the
  // next fill. Anything needed at a later paint must be copied out.
  static FxFallbackRequest request;
  return request;
}

// The drawn pixels of `full` (premultiplied), and where they start in
// logical pixels; null when nothing is drawn.
QImage cropToDrawn(const QImage& full, QPointF& at) {
  // The bounds start inside out, so the first drawn row sets all four, and a bottom still at -1
  // means that no row held a drawn pixel.
  int top = full.height(), bottom = -1, left = full.width(), right = -1;
  const int rows = full.height(), columns = full.width();
  for (int y = 0; y < rows; ++y) {
    const auto [x0, x1] = drawnSpan(reinterpret_cast<const QRgb*>(full.constScanLine(y)), columns);
    if (x0 == columns) continue;
    top = std::min(top, y);
    bottom = y;
    left = std::min(left, x0);
    right = std::max(right, x1);
  }
  if (bottom < 0) return {};
  // A rectangle made from two corner points includes both, so columns 3 to 5 give a width of 3.
  const QRect box(QPoint(left, top), QPoint(right, bottom));
  QImage out = full.copy(box);
  out.setDevicePixelRatio(full.devicePixelRatio());
  // The box is in device pixels but painters place pictures in logical ones: a left edge at 30
  // with a ratio of 2 becomes 15.
  at = QPointF(box.topLeft()) / full.devicePixelRatio();
  return out;
}

// `picture` laid at `at` with `mode` by our row loop where the painter
// allows (Qt hands a picture this tall to its pool thread and waits, for
// the same bytes), else by Qt.
void lay(QPainter& painter, const QImage& picture, QPointF at, QPainter::CompositionMode mode) {
  painter.setCompositionMode(mode);
  const QRectF target(at, QSizeF(picture.size()) / picture.devicePixelRatio());
  if (!paint::drawScaled(painter, picture, target)) painter.drawImage(at, picture);
  // The mode is put back because layStill() goes on drawing with the same painter.
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void makeOverlay(QWidget& w) {
  w.setAttribute(Qt::WA_TransparentForMouseEvents);
  w.setAttribute(Qt::WA_NoSystemBackground);
  w.setAttribute(Qt::WA_TranslucentBackground);
  w.setFocusPolicy(Qt::NoFocus);
}

// The layer may be destroyed while the load is awaited, and `apply` holds a bare pointer to it.
// The guard therefore has to be tested after the wait and before the call. The arguments are taken
// by value so that they live as long as the coroutine.
QCoro::Task<> awaitHostProgram(QPointer<FxHostLayer> layer, FxPrograms::Load load,
                               std::function<void(FxProgramRef)> apply) {
  FxProgramRef program = co_await load;
  if (!layer) co_return;
  apply(std::move(program));
}

}  // namespace

FxHost::FxHost(FxHostController& controller, FxSettings settings, std::vector<std::string> preload,
               base::Scheduler& scheduler, const base::Clock& clock, FxPrograms* programs,
               QWidget* parent)
    : QWidget(parent),
      controller_(&controller),
      settings_(std::move(settings)),
      programs_(programs != nullptr ? programs : &FxPrograms::shared()) {
  makeOverlay(*this);
  ticker_ = std::make_unique<ui::FrameTicker>(this, scheduler, clock,
                                              [this](double) { controller_->pump(); });
  // Loaded ahead so the program is cached when the effect first plays.
  for (const std::string& name : preload) {
    if (const FxDescriptor* d = FxCatalog::byName(name)) {
      (void)programs_->load(*d, settings_.quality);
    }
  }
  // This comes after the ticker is made, because it ends in sync(), which uses the ticker.
  setController(controller);
}

FxHost::~FxHost() {
  // Listening ends first so that no notice can run sync() during the teardown. The layers are Qt
  // children as well as owned by the map; deleting them here takes them off the child list, so Qt
  // does not delete them again.
  listening_ = {};
  ticker_->stop();
  layers_.clear();
}

void FxHost::setController(FxHostController& controller) {
  controller_ = &controller;
  controller_->setFallbackLookup(&FxFallbacks::has);
  // Replacing the subscription drops the one to the previous controller. The layers are moved over
  // before sync() runs, so the rebuild does not meet layers still tied to the old one.
  listening_ = controller_->listen([this] { sync(); });
  for (auto& [name, layer] : layers_) layer->setController(controller);
  sync();
}

void FxHost::setSettings(FxSettings settings) {
  if (settings == settings_) return;
  settings_ = std::move(settings);
  // The rebuild hands the new settings to the controller, and resolve() reads the quality from
  // there, so this order matters.
  rebuild();
  for (auto& [name, layer] : layers_) layer->resolve();
}

std::vector<const FxHostLayer*> FxHost::layers() const {
  std::vector<const FxHostLayer*> out;
  for (const auto& [name, layer] : layers_) out.push_back(layer.get());
  return out;
}

void FxHost::setHeldPeriod(std::optional<std::chrono::milliseconds> period) {
  if (period == heldPeriod_) return;
  heldPeriod_ = period;
  sync();
}

void FxHost::sync() {
  if (controller_->disposed()) return;
  const bool busy = controller_->hasAlive() || !controller_->names().empty();
  // The slower period needs every live instance to be held and not yet stopping. With a period of
  // 50 ms and two held effects, one of them with a stop time of 3.2, the flag is cleared and the
  // normal period is used for both.
  bool held = heldPeriod_.has_value();
  for (const FxInstance& i : controller_->pool()) {
    if (i.alive && (!i.held || i.stopAt >= 0)) held = false;
  }
  ticker_->setPeriod(held ? *heldPeriod_ : ui::FrameTicker::kPeriod);
  // Ticking needs a visible host as well as something to run; the layers are still rebuilt below
  // while the host is hidden.
  if (isVisible() && busy) {
    if (!ticker_->running()) ticker_->start();
  } else if (ticker_->running()) {
    ticker_->stop();
  }
  rebuild();
}

void FxHost::rebuild() {
  // Settings go to the controller only when they differ, so a rebuild caused by its own notices
  // does not send them again.
  if (!(controller_->settings() == settings_)) {
    controller_->setSettings(settings_);
    controller_->bumpTick();
  }
  const auto& names = controller_->names();
  // Erasing gives back the next iterator, so the walk goes on correctly past a removed layer.
  for (auto it = layers_.begin(); it != layers_.end();) {
    it = names.contains(it->first) ? std::next(it) : layers_.erase(it);
  }
  for (const std::string& name : names) {
    auto it = layers_.find(name);
    if (it == layers_.end()) {
      auto layer = std::make_unique<FxHostLayer>(name, *controller_, *programs_, this);
      // resizeEvent() only reaches layers that already exist, so a new one takes the host's size
      // here. Qt does not show a child added to a visible parent by itself, hence the show().
      layer->setGeometry(rect());
      layer->show();
      it = layers_.emplace(name, std::move(layer)).first;
      it->second->resolve();
    }
    // Ascending names: later names draw over earlier ones.
    it->second->raise();
  }
}

void FxHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (auto& [name, layer] : layers_) layer->setGeometry(rect());
}

// The ticker stands still while the host is hidden, so a show has to run sync() again to start it
// if effects are alive.
void FxHost::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  sync();
}

void FxHost::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  sync();
}

FxHostLayer::FxHostLayer(std::string name, FxHostController& controller, FxPrograms& programs,
                         QWidget* parent)
    : QWidget(parent), name_(std::move(name)), controller_(&controller), programs_(&programs) {
  makeOverlay(*this);
  setController(controller);
}

FxHostLayer::~FxHostLayer() = default;

void FxHostLayer::setController(FxHostController& controller) {
  controller_ = &controller;
  // The kept pictures and remembered requests belong to the former controller's instances.
  // Clearing them makes the next tick damage the layer instead of trusting an old picture.
  keptValid_ = false;
  lastSteady_ = false;
  lastLone_.reset();
  stillKey_.reset();
  // steadyRequests() fills `scratch_`, so it has to run before the comparison that reads it.
  ticks_ = controller_->listenTick([this] {
    // A kept picture whose requests still hold needs no repaint.
    if (keptValid_ && steadyRequests(scratch_) && scratch_ == keptKey_ && keptLayer_ == size()) {
      return;
    }
    // Instances that say where they draw damage only there.
    damage_.damage(*this, reach());
  });
}

// An empty region means that nothing draws now, while nullopt means the whole layer may change.
// The program path gives nullopt, since it renders the full size.
std::optional<QRegion> FxHostLayer::reach() {
  const FxDescriptor* d = FxCatalog::byName(name_);
  FxHostController& c = *controller_;
  const bool fallback =
      d != nullptr &&
      (programMissing_ || (c.settings().quality == FxQuality::low && d->fallbackOnLow));
  if (!fallback) return std::nullopt;
  const FxFallbackPainter& cpu = FxFallbacks::forName(name_);
  FxFallbackRequest& request = hostRequest();
  const double now = c.now();
  const QSizeF layer(size());
  std::optional<QRegion> out = QRegion();
  c.forEachAlive(name_, [&](const FxInstance& i) {
    // The walk cannot be broken off, so once one painter cannot tell its reach the remaining
    // instances are passed over. Instances whose start lies ahead draw nothing yet.
    if (!out || i.start > now) return;
    c.fillRequest(request, *d, i, width(), height());
    // Rounding goes outwards so that partly covered edge pixels are included: 10.4 to 20.2 becomes
    // 10 to 21.
    if (const auto r = cpu.reach(layer, request)) {
      *out += r->toAlignedRect();
    } else {
      out.reset();
    }
  });
  return out;
}

// On false the list may be only partly filled, so it counts as a key only when the result is true.
// With the CPU painter in use and nothing started, the result is true with an empty list.
bool FxHostLayer::steadyRequests(std::vector<FxFallbackRequest>& out) const {
  out.clear();
  const FxDescriptor* d = FxCatalog::byName(name_);
  if (d == nullptr) return false;
  FxHostController& c = *controller_;
  const bool fallback =
      programMissing_ || (c.settings().quality == FxQuality::low && d->fallbackOnLow);
  if (!fallback) return false;
  const FxFallbackPainter& cpu = FxFallbacks::forName(name_);
  const double now = c.now();
  bool steady = true;
  std::optional<QPainter::CompositionMode> blend;
  c.forEachAlive(name_, [&](const FxInstance& i) {
    if (!steady || i.start > now) return;
    FxFallbackRequest& r = out.emplace_back();
    c.fillRequest(r, *d, i, width(), height());
    const QPainter::CompositionMode mode = cpu.blend(r);
    // The kept picture is laid down with a single blend mode, so instances that blend differently
    // cannot share it.
    if (!cpu.steady(r) || (blend && *blend != mode)) {
      steady = false;
      return;
    }
    blend = mode;
    // The age grows with each frame; setting it to zero lets the requests of two paints compare
    // equal.
    r.t = 0;  // not read
  });
  return steady;
}

void FxHostLayer::keep(const std::vector<FxFallbackRequest>& requests, QSize layer) {
  ++keptPaints_;
  keptKey_ = requests;
  keptLayer_ = layer;
  keptValid_ = true;
  const FxFallbackPainter& cpu = FxFallbacks::forName(name_);
  // steadyRequests() has made sure that all requests blend alike, so the first one speaks for them
  // all.
  keptBlend_ = requests.empty() ? QPainter::CompositionMode_SourceOver : cpu.blend(requests[0]);
  const qreal dpr = devicePixelRatioF();
  QImage full(layer * dpr, QImage::Format_ARGB32_Premultiplied);
  full.setDevicePixelRatio(dpr);
  // A new image holds undefined pixels, which would show through and spoil the crop.
  full.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has ended before the pixels are read for
    // cropping.
    QPainter p(&full);
    for (const FxFallbackRequest& r : requests) cpu.paint(p, QSizeF(layer), r);
  }
  // Cropped to the pixels drawn: the rest of the layer costs nothing.
  kept_ = cropToDrawn(full, keptAt_);
}

bool FxHostLayer::layStill(QPainter& painter, const FxDescriptor& descriptor, QSize layer) {
  FxHostController& c = *controller_;
  const double now = c.now();
  const FxInstance* lone = nullptr;
  int live = 0;
  c.forEachAlive(name_, [&](const FxInstance& i) {
    if (i.start > now) return;
    ++live;
    lone = &i;
  });
  const FxFallbackPainter& cpu = FxFallbacks::forName(name_);
  FxFallbackRequest& request = hostRequest();
  // The request is filled only for a lone instance. The test below checks the count first, so
  // hasStill() is not asked about an older request.
  if (live == 1) c.fillRequest(request, descriptor, *lone, layer.width(), layer.height());
  // The still part is drawn by our loops onto its picture: laid where Qt
  // would draw the shapes instead, it could differ from Qt's by a level.
  if (live != 1 || !cpu.hasStill(request) || !ui::SpanCanvas::of(painter)) {
    lastLone_.reset();
    return false;
  }
  // The key is a copy because paintRest() still needs the real age in `request`.
  FxFallbackRequest key = request;
  key.t = 0;  // not read by the still part
  const bool held = lastLone_ == key;
  lastLone_ = key;
  // A request seen for the first time is left to the full paint; the picture is made at the second
  // equal one. Instances that change at each paint thus do not cost a picture each time.
  if (!held) return false;
  // The picture is made at the painter's own scale, and a change of scale, layer size or key makes
  // a new one.
  const double scale = painter.deviceTransform().m11();
  if (stillKey_ != key || stillLayer_ != layer || stillScale_ != scale) {
    ++stillPaints_;
    stillKey_ = key;
    stillLayer_ = layer;
    stillScale_ = scale;
    QImage full((QSizeF(layer) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    full.setDevicePixelRatio(scale);
    full.fill(Qt::transparent);
    {
      QPainter p(&full);
      cpu.paintStill(p, QSizeF(layer), request);
    }
    still_ = cropToDrawn(full, stillAt_);
  }
  // The still part has to go down first, as the rest is drawn over it. A null picture means that
  // it had no visible pixels.
  if (!still_.isNull()) lay(painter, still_, stillAt_, cpu.blend(request));
  cpu.paintRest(painter, QSizeF(layer), request);
  return true;
}

void FxHostLayer::resolve() {
  const FxDescriptor* d = FxCatalog::byName(name_);
  if (d == nullptr) return;
  const FxQuality quality = controller_->settings().quality;
  // The same quality needs no second load once it has been answered, be it with a program or with
  // none. Until a new answer comes, the earlier shader stays in use.
  if (requested_ == quality && (shader_ || programMissing_)) return;
  requested_ = quality;
  base::runDetached(awaitHostProgram(this, programs_->load(*d, quality),
                                     [this, quality](FxProgramRef program) {
                                       // If the quality goes from high to low during a load, the
                                       // late answer for high finds low requested and is dropped.
                                       if (requested_ != quality) return;
                                       shader_ =
                                           program ? std::make_shared<FxShader>(program) : nullptr;
                                       programMissing_ = program == nullptr;
                                       update();
                                     }),
                    "fx host program");
}

void FxHostLayer::paintEvent(QPaintEvent* event) {
  damage_.painting(*event, *this, reach());
  paintedWithFallback_ = false;
  const FxDescriptor* d = FxCatalog::byName(name_);
  const int w = width();
  const int h = height();
  if (d == nullptr || w <= 0 || h <= 0) return;
  FxHostController& c = *controller_;
  const FxSettings& settings = c.settings();
  const bool fallback = programMissing_ || (settings.quality == FxQuality::low && d->fallbackOnLow);
  if (!fallback && !shader_) return;  // still loading
  QPainter painter(this);
  if (fallback) {
    paintedWithFallback_ = true;
    // On the raster engine, requests that held since the last paint are
    // laid down as one picture; other engines get the painter's calls.
    if (painter.paintEngine()->type() == QPaintEngine::Raster) {
      const bool steady = steadyRequests(scratch_);
      // This must be worked out before the swap, which makes this paint's requests the previous
      // ones and reuses the old storage. For unchanging requests the first paint is drawn in full,
      // the second makes the picture and the third only lays it down.
      const bool held = steady && lastSteady_ && scratch_ == lastKey_;
      lastSteady_ = steady;
      lastKey_.swap(scratch_);
      if (held) {
        if (!keptValid_ || keptKey_ != lastKey_ || keptLayer_ != QSize(w, h)) {
          keep(lastKey_, QSize(w, h));
        }
        if (!kept_.isNull()) lay(painter, kept_, keptAt_, keptBlend_);
        return;
      }
      if (layStill(painter, *d, QSize(w, h))) {
        // The screen now shows something other than the kept picture, so the tick handler must not
        // skip repaints on its account.
        keptValid_ = false;
        return;
      }
    } else {
      lastLone_.reset();
    }
    keptValid_ = false;
    const FxFallbackPainter& cpu = FxFallbacks::forName(name_);
    const double now = c.now();
    // All requests are gathered before the drawing is handed over, so the drawing callback reads
    // only this list and does not call the controller.
    painting_.clear();
    c.forEachAlive(name_, [&](const FxInstance& i) {
      if (i.start > now) return;
      c.fillRequest(painting_.emplace_back(), *d, i, w, h);
    });
    // On a pool thread Qt keeps each large fill on the thread that paints:
    // one hand-off for the whole layer instead of one per such fill.
    ui::drawUnsplit(painter, [&](QPainter& p) {
      for (const FxFallbackRequest& r : painting_) cpu.paint(p, QSizeF(w, h), r);
    });
    return;
  }
  // One program run covers the whole layer, so its seed and palette come from the newest instance.
  const FxInstance* newest = c.newest(name_);
  if (newest == nullptr) return;
  const double intensity = d->slotKind == FxSlotKind::none ? c.layerIntensity(*d) : 1.0;
  if (intensity <= 0) return;
  const FxPalette& palette = newest->palette ? *newest->palette : settings.palette;
  // The remainder keeps the sign of its input, so a negative one is lifted by 100 below. A seed of
  // 10 gives 133.7 and so a phase of 33.7.
  const double phase = std::fmod(static_cast<double>(newest->seed) * 13.37, 100.0);
  FxUniformWriter& writer = hostWriter();
  writer.begin(*shader_);
  writer.header({.width = double(w),
                 .height = double(h),
                 .time = c.now() * c.rate() + (phase < 0 ? phase + 100 : phase),
                 .seed = static_cast<double>(newest->seed),
                 .intensity = intensity,
                 .quality = settings.quality,
                 .reduceMotion = settings.reduceMotion,
                 .flashCap = settings.flashCap(),
                 .primary = FxRgb::of(palette.primaryFor(name_, d->roles)),
                 .light = settings.light,
                 .secondary = FxRgb::of(palette.secondaryFor(name_, d->roles))});
  writer.params(*d, c.paramsFor(*d));
  if (d->slotKind != FxSlotKind::none) c.writeSlots(writer, *d);
  writer.samplers(*d);
  const QImage* image = shader_->render(w, h);
  if (image == nullptr) return;
  // Adding light soon saturates to white on a bright background, so light settings use normal
  // blending.
  painter.setCompositionMode(d->blend == FxBlend::add && !settings.light
                                 ? QPainter::CompositionMode_Plus
                                 : QPainter::CompositionMode_SourceOver);
  painter.drawImage(0, 0, *image);
}

// The host is a child of the stage, so Qt deletes it together with the stage.
FxTransitionStage::FxTransitionStage(FxHostController& controller, FxSettings settings,
                                     base::Scheduler& scheduler, const base::Clock& clock,
                                     FxPrograms* programs, QWidget* parent)
    : QWidget(parent),
      host_(new FxHost(controller, std::move(settings), {}, scheduler, clock, programs, this)) {
  makeOverlay(*this);
}

// The margin is 7% of the shorter side of the area with the margin already added, so it depends on
// itself and is closed in on by repeated rounds. A side of 1000 gives 72.2, 80.1, 81.2 and 81.4,
// then 83.4 with the last 2 added. For 200 by 100 the floor of 16 holds, giving 18.
double FxTransitionStage::bleedFor(QSizeF size) {
  double b = 16;
  for (int i = 0; i < 4; ++i) {
    b = std::max(16.0, 0.07 * std::min(size.width() + 2 * b, size.height() + 2 * b));
  }
  return b + 2;
}

void FxTransitionStage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Children are clipped to this widget: the host reaches past its edges.
  const int b = static_cast<int>(std::ceil(bleedFor(size())));
  // With a margin of 18, a 200 by 100 stage has its host at -18, -18 with a size of 236 by 136.
  host_->setGeometry(-b, -b, width() + 2 * b, height() + 2 * b);
}

}  // namespace qv::fx
