// Stand-alone effect layers: one named effect drawn with its program,
// continuously or while its event controller holds events; and the stack
// that places several and leaves out those too costly for the quality. A
// layer has no CPU painter: without its program it draws nothing.
#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/subscription.h"
#include "game_fx/fx_palette.h"
#include "game_fx/host/fx_host_controller.h"

namespace qv::base {
class Clock;
class Scheduler;
}  // namespace qv::base
namespace qv::ui {
class FrameTicker;
}

namespace qv::fx {

class FxController;
class FxPrograms;
class FxShader;

struct FxLayerOptions {
  FxParamValues params;
  double intensity = 1.0;
  std::optional<Argb> primary;
  std::optional<Argb> secondary;
  FxController* controller = nullptr;
  double seed = 1.0;
};

class FxLayer : public QWidget {
 public:
  FxLayer(std::string name, FxLayerOptions options, FxSettings settings, base::Scheduler& scheduler,
          const base::Clock& clock, FxPrograms* programs = nullptr, QWidget* parent = nullptr);
  ~FxLayer() override;

  void setSettings(FxSettings settings);
  void setName(std::string name);
  void setController(FxController* controller);

  const std::string& name() const noexcept { return name_; }
  const FxDescriptor* descriptor() const noexcept { return descriptor_; }
  bool hasShader() const noexcept { return shader_ != nullptr; }
  // The layer's time in seconds: the seed's phase plus every run of the ticker.
  double time() const noexcept { return base_ + elapsed_; }
  bool halfResolution() const noexcept;
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  int repaints() const noexcept { return repaint_; }
  // The area the last paint drew at (half of it at half resolution); empty
  // when it drew nothing.
  QSize lastDrawSize() const noexcept { return lastDrawSize_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void checkMotion();
  void resolve();
  void reevaluateTicker();
  void onTick(double elapsedMs);
  void stopTicker();
  const FxDescriptor* pick() const;

  std::string name_;
  FxLayerOptions options_;
  FxSettings settings_;
  FxPrograms* programs_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  base::Subscription listening_;
  const FxDescriptor* descriptor_ = nullptr;
  std::shared_ptr<FxShader> shader_;
  double elapsed_ = 0;
  double base_ = 0;
  bool resolvedReduce_ = false;
  bool resolvedCalm_ = false;
  FxQuality resolvedQuality_ = FxQuality::high;
  int repaint_ = 0;
  int generation_ = 0;  // of the current resolve
  QSize lastDrawSize_;
};

struct FxSpec {
  std::string name;
  FxParamValues params;
  double intensity = 1.0;
  std::optional<Argb> primary;
  std::optional<Argb> secondary;
  std::optional<std::string> controller;
  double seed = 1.0;
};

class FxStack : public QWidget {
 public:
  FxStack(std::vector<FxSpec> specs, std::map<std::string, FxController*> controllers,
          FxSettings settings, base::Scheduler& scheduler, const base::Clock& clock,
          FxPrograms* programs = nullptr, QWidget* parent = nullptr);
  ~FxStack() override;

  // Rebuilds the layers; one keeps its state while its place holds the same effect.
  void setSpecs(std::vector<FxSpec> specs, std::map<std::string, FxController*> controllers,
                FxSettings settings);
  static int costAllowance(FxQuality quality) noexcept;
  std::vector<FxLayer*> layers() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  base::Scheduler* scheduler_;
  const base::Clock* clock_;
  FxPrograms* programs_;
  std::vector<std::unique_ptr<FxLayer>> layers_;
};

}  // namespace qv::fx
