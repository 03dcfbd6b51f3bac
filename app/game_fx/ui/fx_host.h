// The effect host view: one layer per effect name its controller keeps,
// each drawing every instance of its effect through the effect's program,
// or through a CPU painter where the program is missing (or at low quality
// for effects that ask for it). Transparent to the pointer, clipped.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "base/ui/layer_damage.h"
#include "game_fx/fx_fallback_request.h"
#include "game_fx/fx_palette.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::ui {
class FrameTicker;
}

namespace qv::fx {

class FxHostController;
class FxPrograms;
class FxHostLayer;

class FxHost : public QWidget {
 public:
  // `programs` defaults to the process's cache. The ticker runs on
  // `scheduler` and `clock` every 16 ms while something runs.
  FxHost(FxHostController& controller, FxSettings settings, std::vector<std::string> preload,
         base::Scheduler& scheduler, const base::Clock& clock, FxPrograms* programs = nullptr,
         QWidget* parent = nullptr);
  ~FxHost() override;

  void setController(FxHostController& controller);
  void setSettings(FxSettings settings);
  const FxSettings& settings() const noexcept { return settings_; }
  // While every live effect is held (shown until stopped, none fading),
  // what moves is those effects' own slow motion: the ticker runs at
  // `period` then, where one is set (a stage drawn on the processor), and
  // every 16 ms otherwise.
  void setHeldPeriod(std::optional<std::chrono::milliseconds> period);

  // For tests and the stage's tests: the ticker (manual ticks) and layers.
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  std::vector<const FxHostLayer*> layers() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void sync();
  void rebuild();

  FxHostController* controller_;
  FxSettings settings_;
  FxPrograms* programs_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  std::optional<std::chrono::milliseconds> heldPeriod_;
  base::Subscription listening_;
  std::map<std::string, std::unique_ptr<FxHostLayer>, std::less<>> layers_;
};

// One effect name's layer in a host.
class FxHostLayer : public QWidget {
 public:
  FxHostLayer(std::string name, FxHostController& controller, FxPrograms& programs,
              QWidget* parent);
  ~FxHostLayer() override;

  const std::string& name() const noexcept { return name_; }
  bool programMissing() const noexcept { return programMissing_; }
  bool hasShader() const noexcept { return shader_ != nullptr; }
  // Whether the last paint went through the CPU painter.
  bool paintedWithFallback() const noexcept { return paintedWithFallback_; }
  // How often the kept picture of steady instances was drawn anew.
  int keptPaints() const noexcept { return keptPaints_; }
  // How often a lone instance's still part was drawn anew.
  int stillPaints() const noexcept { return stillPaints_; }
  void resolve();
  void setController(FxHostController& controller);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string name_;
  FxHostController* controller_;
  FxPrograms* programs_;
  std::shared_ptr<class FxShader> shader_;
  bool programMissing_ = false;
  std::optional<FxQuality> requested_;
  bool paintedWithFallback_ = false;
  base::Subscription ticks_;

  // Steady instances (whose drawing does not move with their age) are
  // drawn once into a picture cropped to what they cover, and that picture
  // is laid down while their requests stay as they were.
  bool steadyRequests(std::vector<FxFallbackRequest>& out) const;
  // Where the live instances draw now, when every painter can say
  // (nullopt: the whole layer).
  std::optional<QRegion> reach();
  void keep(const std::vector<FxFallbackRequest>& requests, QSize layer);
  // A lone live instance whose painter begins with a still part: that part
  // kept as a picture once its request held for a paint, laid down, and
  // the rest drawn over it. False, drawing nothing, otherwise.
  bool layStill(QPainter& painter, const FxDescriptor& descriptor, QSize layer);
  std::optional<FxFallbackRequest> lastLone_;  // the previous paint's, its age left out
  std::optional<FxFallbackRequest> stillKey_;
  QSize stillLayer_;
  double stillScale_ = 1;
  QImage still_;
  QPointF stillAt_;
  int stillPaints_ = 0;
  std::vector<FxFallbackRequest> scratch_;
  std::vector<FxFallbackRequest> painting_;  // this paint's requests
  std::vector<FxFallbackRequest> lastKey_;   // the previous paint's requests
  bool lastSteady_ = false;
  std::vector<FxFallbackRequest> keptKey_;
  bool keptValid_ = false;
  QSize keptLayer_;
  QImage kept_;
  QPointF keptAt_;
  QPainter::CompositionMode keptBlend_ = QPainter::CompositionMode_SourceOver;
  int keptPaints_ = 0;
  ui::LayerDamage damage_;
};

// An effect host that reaches bleedFor(size) past every edge of its area
// and is clipped to it.
class FxTransitionStage : public QWidget {
 public:
  FxTransitionStage(FxHostController& controller, FxSettings settings, base::Scheduler& scheduler,
                    const base::Clock& clock, FxPrograms* programs = nullptr,
                    QWidget* parent = nullptr);
  static double bleedFor(QSizeF size);
  FxHost& host() noexcept { return *host_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  FxHost* host_;
};

}  // namespace qv::fx
