// The clay felt pack and its background: the calm backdrop of the clay
// style with the felt layer over it (woven texture, drifting buttons, pills
// and discs, a stitched border).
#pragma once

#include <QWidget>

#include "base/subscription.h"
#include "games_ui/stage/packs/catalogue_pack.h"
#include "games_ui/stage/packs/hooks/clay_felt_art.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

class CalmBackdrop;

class ClayFeltPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "clay_felt";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const override;
  QWidget* turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

// The felt layer alone: repaints from the stage clock while it moves.
class ClayAmbient final : public QWidget {
 public:
  explicit ClayAmbient(const StageBuildCtx& ctx, QWidget* parent = nullptr);
  ~ClayAmbient() override;
  void setContext(const StageBuildCtx& ctx);
  int paints() const noexcept { return paints_; }
  const ClayAmbientLayers& layers() const noexcept { return layers_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply(const StageBuildCtx& ctx);

  StageBuildCtx ctx_;
  std::unique_ptr<AmbientDrive> ownDrive_;
  base::Subscription clockSub_;
  ClayAmbientLayers layers_;
  int paints_ = 0;
};

// The stack the pack builds: the calm backdrop, then the felt layer.
class ClayFeltBackdrop final : public QWidget, public StageBackground {
 public:
  explicit ClayFeltBackdrop(const StageBuildCtx& ctx, QWidget* parent = nullptr);
  void setContext(const StageBuildCtx& ctx) override;
  CalmBackdrop* calm() const noexcept { return calm_; }
  ClayAmbient* felt() const noexcept { return felt_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CalmBackdrop* calm_;
  ClayAmbient* felt_;
};

}  // namespace qv::stage
