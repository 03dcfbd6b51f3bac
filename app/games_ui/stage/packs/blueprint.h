// The blueprint pack: a technical drawing of the stage. Its background is
// a navy sheet under a slowly drifting grid of hairlines with registration
// crosses, ruler ticks along the edges, a title block in the lower right
// corner and a dimension line along the bottom edge that shows whose turn
// it is; its banners, turn transition and particle tuning come from its
// motion module.
#pragma once

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <optional>

#include "base/subscription.h"
#include "games_ui/stage/packs/catalogue_pack.h"

class QPainter;

namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class AmbientDrive;

namespace blueprint {

inline constexpr Argb kSheetTop = 0xFF0A2347;
inline constexpr Argb kSheetBottom = 0xFF0E3166;
inline constexpr Argb kLine = 0xFF8FE3FF;
inline constexpr Argb kCross = 0xFFEAF6FF;
inline constexpr Argb kTheirTurn = 0xFFFFD166;

// The mood tint over the sheet; calm is fully transparent.
Argb moodTint(StageMood mood) noexcept;

// Paints the whole sheet for one frame.
struct BackgroundPainter {
  const base::ValueNotifier<double>* clock = nullptr;  // none under reduced motion
  StageQuality quality = StageQuality::full;
  Argb tint = 0;
  bool playing = false;
  bool myTurn = false;
  double turnChangedAt = -100;
  AmbientDrive* drive = nullptr;

  // Where the grid stands at ambient time T: the drift of the vertical
  // lines and the breathing factor of their opacity (before the gain).
  static double drift(double T);
  static double breath(double T);

  // What a frame draws that moves: the drift, snapped to a quarter pixel
  // (it creeps 0.02 px a frame, so most frames draw the picture before),
  // the opacities of the three grid classes and the turn line's growth.
  struct Frame {
    double drift = 0;
    int minor = 0, major = 0, crosses = 0;  // alphas, 0..255
    double turn = 1;
    friend bool operator==(const Frame&, const Frame&) = default;
  };
  // Steps the ambient drive (once per clock value) for the frame.
  Frame frame() const;

  void paint(QPainter& canvas, QSizeF size) const;
  void paint(QPainter& canvas, QSizeF size, const Frame& frame) const;
  bool shouldRepaint(const BackgroundPainter& old) const noexcept;

 private:
  void drawSheet(QPainter& canvas, QSizeF size, const Frame& frame, qreal ratio) const;
};

}  // namespace blueprint

// The background view: follows the stage in place, tweening the mood tint
// and noting the stage clock at each change of turn during play.
class BlueprintBackground final : public QWidget, public StageBackground {
 public:
  static constexpr double kTintMs = 700;

  explicit BlueprintBackground(const StageBuildCtx& ctx, QWidget* parent = nullptr);
  ~BlueprintBackground() override;

  void setContext(const StageBuildCtx& ctx) override;
  // The painter the next paint uses.
  blueprint::BackgroundPainter painter() const;
  double turnChangedAt() const noexcept { return turnChangedAt_; }
  Argb tint() const noexcept { return shown_; }
  ui::FrameTicker* tintTicker() const noexcept { return ticker_.get(); }
  // How often the sheet was painted rather than laid down from the last
  // picture.
  int renders() const noexcept { return renders_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void listenToClock();
  void tintTo(Argb target);
  void tick(double ms);

  StageBuildCtx ctx_;
  double turnChangedAt_ = -100;
  Argb shown_ = 0, from_ = 0, to_ = 0;
  std::unique_ptr<ui::FrameTicker> ticker_;
  base::Subscription clockSub_;
  const base::ValueNotifier<double>* listened_ = nullptr;
  // The last picture and what it was painted from.
  QImage picture_;
  std::optional<blueprint::BackgroundPainter> pictured_;
  std::optional<blueprint::BackgroundPainter::Frame> picturedFrame_;
  int renders_ = 0;
};

class BlueprintPack final : public CataloguePack {
 public:
  static constexpr std::string_view kId = "blueprint";
  GameTheme themeFor(const GameTheme& base) const override;
  QWidget* buildBackground(QWidget* parent, const StageBuildCtx& ctx) const override;
  std::optional<FxRecipe> fxRecipe(std::string_view name, const StageFxCtx& ctx) const override;
  QWidget* turnTransition(QWidget* parent, const StageTurnSpec& spec, double t) const override;
  const StageTextStyle* bannerStyle() const override;

 protected:
  const PackRow& row() const override { return *packRow(kId); }
};

}  // namespace qv::stage
