// The retro handheld pack and its background: a pale green field over a
// darker ground with a dithered horizon, ordered-dither waves toward the
// edges, and a mood tint that changes in four visible steps.
#pragma once

#include <QWidget>

#include "base/subscription.h"
#include "games_ui/stage/packs/catalogue_pack.h"
#include "games_ui/stage/packs/hooks/retro_handheld_art.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

class RetroHandheldPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "retro_handheld";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const override;
  QWidget* turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

class RetroBackdrop final : public QWidget, public StageBackground {
 public:
  static constexpr double kTintSeconds = 0.4;
  static constexpr int kTintSteps = 4;

  RetroBackdrop(const StageBuildCtx& ctx, QWidget* parent = nullptr);
  ~RetroBackdrop() override;

  void setContext(const StageBuildCtx& ctx) override;
  // The tint drawn now and the one it moves to.
  Argb tint() const noexcept { return tint_; }
  Argb targetTint() const noexcept { return target_; }
  const RetroBackdropPainter& painter() const noexcept { return painter_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply(const StageBuildCtx& ctx, bool first);
  void onClock();
  const RetroBackdropPainter::Clock* paintClock() const noexcept;

  StageBuildCtx ctx_;
  std::unique_ptr<AmbientDrive> ownDrive_;
  AmbientDrive* drive_;
  RetroBackdropPainter painter_;
  base::Subscription clockSub_;
  Argb tint_ = kTransparent, from_ = kTransparent, target_ = kTransparent;
  std::optional<double> tweenStart_;  // stage clock seconds; none: no tween runs
};

}  // namespace qv::stage
