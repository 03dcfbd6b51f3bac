// The ambient views of a styled stage: the layer that draws a style's
// ambient scene, and the calm backdrop (the gradient with its drifting glow,
// then the ambient scene) that most packs put behind their boards. Each
// keeps its scene per (style, seed) and its last picture, drawn again only
// when the stage clock, the size or an input moves: under reduced motion
// it is painted once. Both ignore the pointer.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/subscription.h"
#include "games_ui/stage/ambient/ui/ambient_painters.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::stage {

// A style's scene made for a seed, kept until either changes.
class AmbientSceneSlot {
 public:
  AmbientScene& sceneFor(LiquidStyle style, std::int64_t seed);
  AmbientScene* scene() const noexcept { return scene_.get(); }
  int builds() const noexcept { return builds_; }

 private:
  std::unique_ptr<AmbientScene> scene_;
  LiquidStyle style_ = LiquidStyle::neon;
  std::int64_t seed_ = 0;
  int builds_ = 0;
};

// The last picture of a layer and what it was drawn for.
class LayerPicture {
 public:
  // Draws through `draw` into the kept picture when the key moved, then
  // lays the picture down.
  template <class Draw>
  void paint(QPainter& canvas, const QWidget& widget, std::optional<double> clock,
             std::uint64_t generation, Draw&& draw);
  // The same picture brought up to date without laying it down; with
  // `covered`, `draw` sets every pixel of the widget's size whatever lay
  // there, and the picture is not cleared first. With `reads` (device
  // pixels), only they need be up to date: the wash and glow walk no
  // further, and pixels elsewhere may be left from before.
  template <class Draw>
  const QImage& prepare(const QWidget& widget, std::optional<double> clock,
                        std::uint64_t generation, Draw&& draw, bool covered = false,
                        const QRect& reads = {});
  void invalidate() noexcept { valid_ = false; }
  int renders() const noexcept { return renders_; }
  const QImage& image() const noexcept { return image_; }

 private:
  QImage image_;
  std::optional<double> clock_;
  std::uint64_t generation_ = 0;
  QRect within_;  // where image_ is up to date
  bool valid_ = false;
  int renders_ = 0;
};

class AmbientLayer final : public QWidget {
 public:
  AmbientLayer(LiquidStyle style, const StageBuildCtx& ctx, AmbientDrive& drive,
               QWidget* parent = nullptr);

  // New inputs from the stage's build; the scene is made again only for
  // another style or seed.
  void setContext(LiquidStyle style, const StageBuildCtx& ctx);
  // No scene for this style: the layer draws nothing.
  bool empty() const noexcept;
  AmbientScene* scene() const noexcept { return scenes_.scene(); }
  int sceneBuilds() const noexcept { return scenes_.builds(); }
  const LayerPicture& picture() const noexcept { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply(LiquidStyle style, const StageBuildCtx& ctx);

  AmbientDrive& drive_;
  LiquidStyle style_;
  StageBuildCtx ctx_;
  AmbientSceneSlot scenes_;
  base::Subscription clockSub_;
  LayerPicture picture_;
  std::uint64_t generation_ = 0;
};

class CalmBackdrop final : public QWidget, public PictureBackground {
 public:
  // Steps the context's ambient drive (its own when the context has none).
  CalmBackdrop(const StageBuildCtx& ctx, LiquidStyle style, QWidget* parent = nullptr);
  ~CalmBackdrop() override;

  void setContext(const StageBuildCtx& ctx);
  LiquidStyle style() const noexcept { return style_; }
  AmbientScene* scene() const noexcept { return scenes_.scene(); }
  int sceneBuilds() const noexcept { return scenes_.builds(); }
  const LayerPicture& picture() const noexcept { return picture_; }
  AmbientDrive& drive() noexcept { return *drive_; }
  // Its paint is its kept picture (at the widget's own pixel ratio).
  const QImage* currentPicture(double ratio, std::uint64_t& serial) override;
  const QImage* currentPictureFor(double ratio, std::uint64_t& serial, const QRect& reads) override;
  // What its picture depends on beyond the size: the clock's value and a
  // count of new inputs.
  std::pair<std::optional<double>, std::uint64_t> pictureInputs() const;
  // Its picture drawn into `into`, made its size at its pixel ratio, over
  // what it held (cleared first unless the wash covers it): for a layer
  // drawn over it there without a copy. Its kept picture is not touched.
  // With `reads` (device pixels), only they need be its picture.
  void drawPictureInto(QImage& into, const QRect& reads = {});

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void apply(const StageBuildCtx& ctx);
  const QImage& prepared(const QRect& reads = {});
  template <class Use>
  decltype(auto) withDrawing(Use&& use);

  LiquidStyle style_;
  StageBuildCtx ctx_;
  std::unique_ptr<AmbientDrive> ownDrive_;
  AmbientDrive* drive_;
  AmbientSceneSlot scenes_;
  base::Subscription clockSub_;
  LayerPicture picture_;
  std::uint64_t generation_ = 0;
};

}  // namespace qv::stage
