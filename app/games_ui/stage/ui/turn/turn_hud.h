// The stage's turn display: whose turn it is, the turn timer counting down
// and the lives left, in the turn display variant the style director
// chooses (classic, banner, panels, bars, ring; duel is the panels on the
// flat pack), or on a short window one compact bar carrying the shell's
// actions at its end. It dims while the overlays play a turn transition.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/ui/effect_slot.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class StageModel;
class StageScope;
class LiquidSurface;
class LiquidDuelHud;
class LiquidProgress;

// The window is less than 460 high.
bool compactHud(const QWidget* context);
inline constexpr int kCompactBelow = 460;
// Whole seconds left on the turn timer, rounded up.
int turnSecs(const StageModel& model);
int turnSecs(std::int64_t remainingMs);

// Up to five hearts, else one heart and "x" with the count.
class LivesHearts final : public QWidget {
 public:
  static constexpr QRgb kHeart = 0xFFEF5350;
  LivesHearts(int lives, int maximum, bool reduced, Qt::Alignment alignment,
              QWidget* parent = nullptr);
  void set(int lives, int maximum, bool reduced);
  int count() const noexcept { return lives_ < 0 ? 0 : lives_; }
  // Hearts drawn, and how many of them filled; 1 and 1 past five lives.
  int hearts() const noexcept;
  int filled() const noexcept;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int lives_, maximum_;
  bool reduced_;
  Qt::Alignment alignment_;
};

// The ring of the ring variant: a track and the remaining arc on one's own
// turn, 16 dashes on the other player's.
class RingPainter {
 public:
  static constexpr int kDashes = 16;
  RingPainter(double fraction, bool myTurn, QColor accent, QColor track)
      : fraction_(fraction), myTurn_(myTurn), accent_(accent), track_(track) {}
  void paint(QPainter& canvas, const QSizeF& size) const;
  bool shouldRepaint(const RingPainter& old) const {
    return fraction_ != old.fraction_ || myTurn_ != old.myTurn_ || accent_ != old.accent_;
  }

 private:
  double fraction_;
  bool myTurn_;
  QColor accent_, track_;
};

class TurnDisplay;

class TurnHud final : public QWidget {
 public:
  static constexpr double kDimMs = 120;
  static constexpr double kDimmed = 0.1;
  enum class Mode { hidden, trailingOnly, compact, classic, banner, panels, bars, ring, duel };

  // Takes the trailing row (may be null), shown in compact mode only.
  explicit TurnHud(QWidget* trailing = nullptr, QWidget* parent = nullptr);
  ~TurnHud() override;

  Mode mode() const noexcept { return mode_; }
  // The opacity aimed at and the one drawn now.
  double targetOpacity() const noexcept { return target_; }
  double opacity() const noexcept { return opacity_; }
  const std::string& turnText() const noexcept { return text_; }
  TurnDisplay* display() const noexcept { return display_; }
  // The duel display on a liquid pack (the display is null then).
  LiquidDuelHud* duel() const noexcept { return duel_; }
  LivesHearts* lives(int i) const noexcept { return i == 0 ? lives0_ : lives1_; }
  QWidget* trailing() const noexcept { return trailing_; }
  void rebuild();

 protected:
  bool event(QEvent* event) override;

 private:
  void attach();
  void dimTick(double ms);
  std::string duelCaption() const;

  QWidget* trailing_;
  StageScope* scope_ = nullptr;
  StageModel* model_ = nullptr;
  base::Subscription scopeSub_, builtSub_, modelSub_, shiftSub_;
  Mode mode_ = Mode::hidden;
  std::string text_;
  TurnDisplay* display_ = nullptr;
  LiquidDuelHud* duel_ = nullptr;
  QWidget* plate_ = nullptr;  // the display, or the liquid surface holding it
  QWidget* livesRow_ = nullptr;
  LivesHearts* lives0_ = nullptr;
  LivesHearts* lives1_ = nullptr;
  ui::EffectSlot<class DimEffect> dim_{this};
  std::unique_ptr<ui::FrameTicker> dimTicker_;
  double target_ = 1, opacity_ = 1, dimFrom_ = 1;
};

// One variant's content, painted; it ticks at 10 Hz only while the turn
// timer runs.
class TurnDisplay final : public QWidget {
 public:
  static constexpr base::Millis kTick{100};
  static constexpr double kBannerMs = 700;
  static constexpr double kBannerReducedMs = 150;
  static constexpr double kBarsMs = 1800;

  TurnDisplay(TurnHud::Mode mode, StageScope& scope, QWidget* parent = nullptr);
  ~TurnDisplay() override;
  void sync(const std::string& text);
  TurnHud::Mode mode() const noexcept { return mode_; }
  bool ticking() const noexcept { return tick_.active(); }
  // The bars' breath runs only where it shows: no turn clock, motion allowed.
  bool breathing() const noexcept;
  int ticks() const noexcept { return ticks_; }
  // The banner's entrance progress and the bars' breathing value.
  double entrance() const noexcept { return entrance_; }
  double breath() const noexcept { return breath_; }
  // The bars' active value (remaining fraction, or the breathing).
  double barValue() const;
  // The bars display's two liquid bars (null off a liquid stage).
  LiquidProgress* bar(int side) const noexcept { return bars_[side == 0 ? 0 : 1]; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void paintClassic(QPainter& p);
  void paintBanner(QPainter& p);
  void paintPanels(QPainter& p);
  void paintBars(QPainter& p);
  void paintRing(QPainter& p);
  void paintCompact(QPainter& p);
  void placeBars();
  void describe();
  bool reduced() const;
  double remaining() const;

  TurnHud::Mode mode_;
  StageScope& scope_;
  std::string text_;
  base::TimerHandle tick_;
  int ticks_ = 0;
  std::optional<bool> bannerTurn_;
  double entrance_ = 1, breath_ = 0;
  std::unique_ptr<ui::FrameTicker> entranceTicker_, barsTicker_;
  LiquidProgress* bars_[2] = {nullptr, nullptr};
};

}  // namespace qv::stage
