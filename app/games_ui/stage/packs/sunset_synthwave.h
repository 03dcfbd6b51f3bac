// The sunset synthwave pack and its background: a violet-to-coral sky with
// a striped sun, cloud bands, two ridges, a glowing perspective grid on a
// dark floor and palms, tinted by the stage's mood and moved by the tilt.
#pragma once

#include <QImage>
#include <QPainter>
#include <QSizeF>
#include <QTransform>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "base/subscription.h"
#include "games_ui/stage/packs/backdrop_picture.h"
#include "games_ui/stage/packs/catalogue_pack.h"

namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

struct AmbientFrame;

class SunsetSynthwavePack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "sunset_synthwave";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  QWidget* turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const override;
  std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

// What one frame of the sunset is drawn from.
struct SunsetInputs {
  StageQuality quality = StageQuality::full;
  std::optional<double> clock;  // none under reduced motion
  Offset tilt;                  // each axis −1..1
  Argb tint = 0;                // transparent: none
  int seed = 0;
};

// Shapes' anti-aliased coverage as the raster engine rasterises them on
// one device, taken from its own fill of each in opaque white onto a
// transparent image (the alpha it leaves is the coverage) and kept as
// runs along the rows; each frame blends the shapes' colours along them
// with the engine's arithmetic.
class KeptCoverage {
 public:
  using Key = std::tuple<QSize, QTransform, QSizeF, double, StageQuality>;
  // Whether the shapes are kept for `key`, taking them with draw(painter,
  // shape, colour) for each of `count` shapes, each in colour(shape) and
  // within bounds(shape) (the painter's coordinates), on the second frame
  // in a row that asks for the same key: a tilt that keeps moving is never
  // taken.
  template <class Draw, class Colour, class Bounds>
  bool ready(const Key& key, int count, Draw&& draw, Colour&& colour, Bounds&& bounds) {
    if (taken_ && key_ == key) return true;
    if (!(asked_ && asking_ == key)) {
      asking_ = key;
      asked_ = true;
      return false;
    }
    begin(key, count);
    for (int k = 0; k < count; ++k) {
      QPainter p(&mask_);
      p.setTransform(std::get<1>(key));
      p.setRenderHint(QPainter::Antialiasing, true);
      draw(p, k, QColor(Qt::white));
      p.end();
      take(k, colour(k), std::get<1>(key).mapRect(bounds(k)));
    }
    mask_ = QImage();
    taken_ = true;
    return true;
  }
  // Shape k in its colour.
  void blend(QImage& image, int shape) const;
  int takes() const noexcept { return takes_; }

 private:
  struct Run {
    std::uint16_t y, x, length;
    std::uint32_t at;  // its coverage bytes, or kFull
  };
  static constexpr std::uint32_t kFull = 0xFFFFFFFFu;
  void begin(const Key& key, int count);
  void take(int shape, const QColor& colour, const QRectF& bounds);

  Key key_, asking_;
  bool taken_ = false, asked_ = false;
  QImage mask_;
  std::vector<std::uint32_t> starts_;  // each shape's first run, count + 1
  std::vector<Run> runs_;
  std::vector<std::uint8_t> cover_;
  std::vector<quint32> colours_;  // as the engine premultiplies them
  int takes_ = 0;
};

// The sun's glow and the centre shade as pictures made once per stage
// size: the same radial gradients, laid down as images, which the raster
// engine blends several times faster than it fills a radial gradient.
class SunsetSprites {
 public:
  // At the glow's strongest breath (1.05 × 0.4 at its centre).
  const QImage& glow(const QSizeF& size);
  const QImage& shade(const QSizeF& size);
  int builds() const noexcept { return builds_; }

  // The whole picture at minimal quality for a size, ambient strength and
  // tint, drawn by `draw` onto a transparent image when any of them
  // changes; opaque, so it is kept without its alpha and copied.
  template <class Draw>
  const QImage& still(const QSizeF& size, double strength, Argb tint, Draw&& draw) {
    if (still_.isNull() || stillKey_ != std::tuple(size, strength, tint)) {
      stillKey_ = {size, strength, tint};
      ++stillBuilds_;
      still_ = QImage(size.toSize(), QImage::Format_ARGB32_Premultiplied);
      still_.fill(Qt::transparent);
      {
        QPainter p(&still_);
        draw(p);
      }
      still_.reinterpretAsFormat(QImage::Format_RGB32);
    }
    return still_;
  }
  int stillBuilds() const noexcept { return stillBuilds_; }
  // The ridges, the grid's rays and the horizon lines, which move only with
  // the size and the tilt.
  KeptCoverage& fixed() noexcept { return fixed_; }

 private:
  void ensure(const QSizeF& size);
  QSizeF size_;
  QImage glow_, shade_;
  int builds_ = 0;
  QImage still_;
  std::tuple<QSizeF, double, Argb> stillKey_;
  int stillBuilds_ = 0;
  KeptCoverage fixed_;
};

class SunsetPainter {
 public:
  // Without sprites the radial layers are filled as gradients.
  SunsetPainter(const SunsetInputs& inputs, AmbientDrive& drive, SunsetSprites* sprites = nullptr)
      : in_(inputs), drive_(drive), sprites_(sprites) {}
  void paint(QPainter& canvas, const QSizeF& size);

  // round(30.6 × density) within 4..40.
  static int starCount(double density) noexcept;
  // The tint a stage state asks for; transparent when calm.
  static Argb tintOf(const StageState& state) noexcept;

 private:
  void paintScene(QPainter& canvas, const QSizeF& size, const AmbientFrame& frame);

  SunsetInputs in_;
  AmbientDrive& drive_;
  SunsetSprites* sprites_;
};

class SunsetBackdrop final : public QWidget, public StageBackground, public PictureBackground {
 public:
  static constexpr double kTintMs = 1200;

  SunsetBackdrop(const StageBuildCtx& ctx, QWidget* parent = nullptr);
  ~SunsetBackdrop() override;

  void setContext(const StageBuildCtx& ctx) override;
  // The tint painted now, and the one it moves toward.
  Argb tint() const noexcept { return tint_; }
  Argb target() const noexcept { return target_; }
  int renders() const noexcept { return picture_.renders(); }
  SunsetInputs inputs() const;
  // The kept picture its paint lays down (it has no children).
  const QImage* currentPicture(double ratio, std::uint64_t& serial) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void listen();
  void retarget(Argb target);
  void tick(double ms);
  const QImage& prepared();

  StageBuildCtx ctx_;
  std::unique_ptr<AmbientDrive> ownDrive_;
  Argb tint_ = 0, from_ = 0, target_ = 0;
  std::unique_ptr<ui::FrameTicker> ticker_;
  SunsetSprites sprites_;
  base::Subscription clockSub_, tiltSub_;
  BackdropPicture<std::tuple<std::optional<double>, double, double, Argb, StageQuality, int>>
      picture_;
};

}  // namespace qv::stage
