// The flat pack's background: a vertical gradient from the surface colour
// to a tint of the stage mood, changing over 600 ms (at once under reduced
// motion).
#pragma once

#include <QColor>
#include <QWidget>

#include <memory>

#include "games_ui/stage/style/game_theme.h"
#include "games_ui/stage/style/style_pack.h"

namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class FlatBackground final : public QWidget {
 public:
  static constexpr double kFadeMs = 600;
  static constexpr int kTintAlpha = 90;

  FlatBackground(const GameTheme& theme, const StageBuildCtx& ctx, QWidget* parent = nullptr);
  ~FlatBackground() override;

  // The tint of a mood in this scheme.
  static QColor tintOf(const GameColorScheme& scheme, StageMood mood);
  // The bottom colour: the tint at alpha 90 over the surface.
  static QColor bottomOf(const GameColorScheme& scheme, const QColor& tint);

  void setContext(const StageBuildCtx& ctx);
  QColor bottomColour() const { return current_; }
  ui::FrameTicker& ticker() { return *ticker_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void tick(double elapsedMs);

  GameTheme theme_;
  QColor from_;
  QColor to_;
  QColor current_;
  std::unique_ptr<ui::FrameTicker> ticker_;
};

// Registers the flat background with the flat pack.
void installFlatBackground();

}  // namespace qv::stage
