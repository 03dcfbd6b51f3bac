// The clay felt pack and its background: the calm backdrop of the clay
// style with the felt layer over it (woven texture, drifting buttons, pills
// and discs, a stitched border).
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <tuple>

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
  // Draws the felt as its paint would, onto `canvas`.
  void paintOn(QPainter& canvas);
  // What its picture depends on beyond the size: the clock's value where
  // the felt moves with it, and a count of new inputs.
  std::tuple<std::optional<double>, std::uint64_t> inputs() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply(const StageBuildCtx& ctx);

  StageBuildCtx ctx_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<AmbientDrive> ownDrive_;
  base::Subscription clockSub_;
  ClayAmbientLayers layers_;
  int paints_ = 0;
};

// The stack the pack builds: the calm backdrop, then the felt layer.
class ClayFeltBackdrop final : public QWidget, public StageBackground, public PictureBackground {
 public:
  explicit ClayFeltBackdrop(const StageBuildCtx& ctx, QWidget* parent = nullptr);
  void setContext(const StageBuildCtx& ctx) override;
  CalmBackdrop* calm() const noexcept { return calm_; }
  ClayAmbient* felt() const noexcept { return felt_; }
  // The backdrop's picture with the felt drawn over it, composed again
  // only when either moved.
  const QImage* currentPicture(double ratio, std::uint64_t& serial) override;
  const QImage* currentPictureFor(double ratio, std::uint64_t& serial, const QRect& reads) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CalmBackdrop* calm_;
  ClayAmbient* felt_;
  QImage picture_;
  // The backdrop's inputs and the felt's it was composed from.
  std::optional<
      std::tuple<std::optional<double>, std::uint64_t, std::optional<double>, std::uint64_t>>
      pictureOf_;
  QRect within_;  // where picture_ is up to date
  std::uint64_t pictures_ = 0;
};

}  // namespace qv::stage
