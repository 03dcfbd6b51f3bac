// The stained glass pack and its background: a dark nave of tall arched
// windows whose jewel panes glow brighter toward the stage's edges and
// breathe slowly.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "base/subscription.h"
#include "games_ui/stage/ambient/ambient_drive.h"
#include "games_ui/stage/packs/backdrop_picture.h"
#include "games_ui/stage/packs/catalogue_pack.h"

namespace qv::stage {

class StainedGlassPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "stained_glass";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

// The parts of a nave that do not change with the light, drawn once per
// size, mood and quality: under the glass the nave's gradient and every
// window's outer frame; over it the leading, the roses, the cames and the
// floor haze.
class NaveLayers {
 public:
  void ensure(const QSizeF& size, StageMood mood, StageQuality quality);
  const QImage& under() const noexcept { return under_; }
  const QImage& over() const noexcept { return over_; }
  int builds() const noexcept { return builds_; }

 private:
  QSizeF size_;
  StageMood mood_ = StageMood::calm;
  StageQuality quality_ = StageQuality::full;
  QImage under_, over_;
  int builds_ = 0;
};

class NavePainter {
 public:
  // `clock` is none under reduced motion. Without layers every part is
  // drawn on each paint.
  NavePainter(StageMood mood, std::optional<double> clock, StageQuality quality,
              AmbientDrive& drive, NaveLayers* layers = nullptr)
      : mood_(mood), clock_(clock), quality_(quality), drive_(drive), layers_(layers) {}

  void paint(QPainter& canvas, const QSizeF& size);
  // The same at a frame of light the caller has stepped the drive to.
  void paint(QPainter& canvas, const QSizeF& size, const AmbientFrame& frame);

  // 3, 5 or 7 windows for a width; each at most 150 px wide.
  static int windowCount(double width) noexcept;
  static double windowWidth(double width) noexcept;
  // The light of window i of a nave this wide, at ambient time and gain.
  static double windowGlow(double width, int i, double time, double gain) noexcept;
  // The tint of the nave under a mood; none when calm.
  static std::optional<Argb> moodLight(StageMood mood) noexcept;
  // The colours of every window's glass at a frame of light, in drawing
  // order: what a nave of this size and quality draws differently from
  // one frame to another.
  static void glassLook(const QSizeF& size, const AmbientFrame& frame, StageQuality quality,
                        std::vector<Argb>& look);

 private:
  StageMood mood_;
  std::optional<double> clock_;
  StageQuality quality_;
  AmbientDrive& drive_;
  NaveLayers* layers_;
};

class StainedNave final : public QWidget, public StageBackground, public PictureBackground {
 public:
  StainedNave(const StageBuildCtx& ctx, QWidget* parent = nullptr);
  ~StainedNave() override;

  void setContext(const StageBuildCtx& ctx) override;
  // Its kept picture, brought up to date.
  const QImage* currentPicture(double ratio, std::uint64_t& serial) override;
  int renders() const noexcept { return picture_.renders(); }
  int restyles() const noexcept { return restyles_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void listenToClock();
  std::optional<double> clockValue() const;
  const QImage& prepared();

  StageBuildCtx ctx_;
  std::unique_ptr<AmbientDrive> ownDrive_;
  base::Subscription clockSub_;
  NaveLayers layers_;
  // The frame of light and the glass's colours, for the clock value, mood,
  // quality, size and pixel ratio they were taken at.
  std::optional<std::tuple<std::optional<double>, StageMood, StageQuality, QSizeF, qreal>> frameAt_;
  AmbientFrame frame_;
  std::vector<Argb> look_;
  BackdropPicture<std::tuple<std::vector<Argb>, StageMood, StageQuality>> picture_;
  int restyles_ = 0;
};

}  // namespace qv::stage
