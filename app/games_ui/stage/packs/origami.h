// The origami pack and its background: warm paper under faint breathing
// facets and creases, with a paper crane in the corner.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "base/subscription.h"
#include "games_ui/stage/packs/backdrop_picture.h"
#include "games_ui/stage/packs/catalogue_pack.h"
#include "games_ui/stage/packs/hooks/origami_art.h"

namespace qv::stage {

class OrigamiPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "origami";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  QWidget* turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const override;
  std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

// Keeps one painter, and with it the mesh, for as long as it lives: a new
// context only swaps the painter's inputs.
class OrigamiBackdrop final : public QWidget, public StageBackground, public PictureBackground {
 public:
  OrigamiBackdrop(const StageBuildCtx& ctx, QWidget* parent = nullptr);
  ~OrigamiBackdrop() override;

  void setContext(const StageBuildCtx& ctx) override;
  // Its kept picture, drawn first where it is out of date.
  const QImage* currentPicture(double ratio, std::uint64_t& serial) override;
  const OrigamiBackdropPainter& painter() const noexcept { return painter_; }
  int renders() const noexcept { return picture_.renders(); }
  int restyles() const noexcept { return restyles_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void listenToClock();
  const QImage& prepared();
  std::optional<double> clockValue() const;
  AmbientDrive& drive();

  StageBuildCtx ctx_;
  std::unique_ptr<AmbientDrive> ownDrive_;
  OrigamiBackdropPainter painter_;
  base::Subscription clockSub_;
  BackdropPicture<std::tuple<std::optional<double>, StageMood, StageQuality, int>> picture_;
  int restyles_ = 0;
};

}  // namespace qv::stage
