// Banners of the stage: what one announcement is (kind, words, lettering,
// colours, how much motion), the text style that animates its entrance
// (packs supply their own through their banner style), the view that runs
// it, and what a pack's turn transition is given.
#pragma once

#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/style/game_theme.h"
#include "games_ui/stage/ui/text/stage_type.h"

class QPainter;

namespace qv::base {
class Clock;
}
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

struct StageBannerSpec {
  StageBannerKind kind = StageBannerKind::yourTurn;
  std::string text;
  StageTypeStyle style;
  GameColorScheme scheme;
  bool reduced = false;
  bool fullEffects = false;
  StageQuality quality = StageQuality::full;
};

// How the words stand at a moment of the entrance.
struct BannerPose {
  double scale = 1;
  double opacity = 1;
};

class StageTextStyle {
 public:
  virtual ~StageTextStyle() = default;
  // The plain style: a pack without a banner style of its own, and every
  // banner under reduced motion.
  static const StageTextStyle& plain();

  // How long the entrance runs.
  virtual base::Millis entry(const StageBannerSpec& spec) const;
  // The banner at entrance progress t (0 to 1) in `box`.
  virtual void build(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                     double t) const;

  // The plain style's pose at t.
  static BannerPose pose(const StageBannerSpec& spec, double t);
  // The words centred in the box in the banner's lettering, scaled about the
  // centre and at the opacity of the pose.
  static void paintWords(QPainter& canvas, const QRectF& box, const StageBannerSpec& spec,
                         BannerPose pose);
};

struct StageTurnSpec {
  bool myTurn = false;
  std::string text;
  GameColorScheme scheme;
  bool fullEffects = false;
  StageQuality quality = StageQuality::full;

  // The banner the label draws: a turn banner of the words, weight 900 at
  // 28 px in `color` (the scheme's on-surface colour when none), never
  // reduced.
  StageBannerSpec labelSpec(std::optional<Argb> color = std::nullopt) const;
  // The words drawn by `style` at t (clamped to 0..1); the caller drives t.
  void label(QPainter& canvas, const QRectF& box, const StageTextStyle& style, double t,
             std::optional<Argb> color = std::nullopt) const;
};

// Runs a banner's entrance once per new banner (another kind or other
// words) and shows the style's build at every frame.
class StageBannerText final : public QWidget {
 public:
  // `style` null: the plain style.
  StageBannerText(StageBannerSpec spec, const StageTextStyle* style, base::Scheduler& scheduler,
                  const base::Clock& clock, QWidget* parent = nullptr);
  ~StageBannerText() override;

  void setBanner(StageBannerSpec spec, const StageTextStyle* style);
  const StageBannerSpec& spec() const noexcept { return spec_; }
  // The style in force: the plain one under reduced motion.
  const StageTextStyle& style() const noexcept;
  double progress() const noexcept { return t_; }
  int entrances() const noexcept { return entrances_; }
  ui::FrameTicker& ticker() noexcept { return *ticker_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restart();
  void tick(double ms);

  StageBannerSpec spec_;
  const StageTextStyle* style_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  double t_ = 0;
  int entrances_ = 0;
};

}  // namespace qv::stage
