// One memory-match card: turns each state change into motion (a flip in
// three phases shaped by the stage's style, a shake on a mismatch, a pop on
// a match), presses under the pointer, enters from the grid centre and
// breathes while face down. Each side is a cached picture repainted only on
// the pop's ticks and when what it shows changes; the motion moves the
// pictures.
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "games_ui/stage/memory_cards/memory_flip.h"
#include "games_ui/stage/memory_cards/ui/memory_card_painter.h"

namespace qv::base {
class Clock;
}
namespace qv::safety_ui {
class MotionPreference;
}
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class StageScope;

struct MemoryCardConfig {
  int index = 0;
  int columns = 4;
  int rows = 4;
  std::optional<std::string> face;  // none while face down
  MemoryCardState state = MemoryCardState::down;
  bool enabled = false;
  bool ownTurn = true;
};

// What a card animates on when it is not on a stage (on a stage: the
// stage's loop and clock).
struct MemoryCardTime {
  base::Scheduler* scheduler = nullptr;
  const base::Clock* clock = nullptr;
  safety_ui::MotionPreference* motion = nullptr;
};

class MemoryCard final : public QWidget {
 public:
  static constexpr int kReducedFlipMs = 150;
  static constexpr int kPopLeadMs = 120;
  static constexpr int kPressMs = 70;
  static constexpr double kPerspective = 0.0011;

  struct Look {
    LiquidStyle style = LiquidStyle::glass;
    bool reduced = false;
    bool full = false;
    bool onStage = false;
    friend bool operator==(const Look&, const Look&) = default;
  };

  MemoryCard(MemoryCardConfig config, MemoryCardTime offStage = {}, QWidget* parent = nullptr);
  ~MemoryCard() override;

  // The game view's new values for this cell.
  void reconfigure(MemoryCardConfig config);

  const MemoryCardConfig& config() const noexcept { return config_; }
  const Look& look() const noexcept { return look_; }
  // Progress of each motion, 0..1; 1 at rest.
  double flip() const noexcept { return flip_.value; }
  bool flipping() const noexcept { return flip_.running; }
  double shake() const noexcept { return shake_.value; }
  bool shaking() const noexcept { return shake_.running; }
  double pop() const noexcept { return pop_.value; }
  double enter() const noexcept { return enter_.value; }
  double press() const noexcept { return press_; }
  double fromAngle() const noexcept { return fromAngle_; }
  double toAngle() const noexcept { return toAngle_; }
  // The pose drawn now (angle, squash, lift).
  FlipPose pose() const;
  // The angle shown now.
  double shownAngle() const;
  // Breathing scale now; 1 when the card does not breathe.
  double breathing() const;
  bool breathes() const noexcept { return clockSub_.has_value(); }
  // How often a side's picture was painted, by side.
  int backPaints() const noexcept { return sides_[0].paints; }
  int facePaints() const noexcept { return sides_[1].paints; }
  // The face name drawn and its index.
  std::string faceName() const;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Anim {
    std::int64_t startUs = 0;
    double ms = 0;
    double value = 1;
    bool running = false;
  };
  struct SideCache {
    std::optional<MemoryCardPainter> painter;
    double pop = -1;
    QImage base;  // the side without its pop
    QImage image;
    int paints = 0;
  };
  enum class PressMode { idle, in, spring };

  void refreshLook();
  void attach(StageScope* scope);
  base::Scheduler* scheduler() const;
  const base::Clock* clock() const;
  std::int64_t nowUs() const;
  void run(Anim& a, double ms);
  void startPop();
  void startShakeTimer();
  void tick();
  void ensureTicking();
  void syncBreathing();
  double k() const;
  const QImage& side(bool front);
  bool faceUp(MemoryCardState s) const noexcept { return s != MemoryCardState::down; }

  MemoryCardConfig config_;
  MemoryCardTime offStage_;
  Look look_;
  bool started_ = false;
  std::optional<std::string> lastFace_;
  double fromAngle_ = 0, toAngle_ = 0;
  Anim flip_, shake_, pop_, enter_;
  double press_ = 0;
  PressMode pressMode_ = PressMode::idle;
  std::int64_t pressStartUs_ = 0;
  double pressFrom_ = 0;
  base::TimerHandle enterTimer_, shakeTimer_;
  std::vector<base::TimerHandle> popTimers_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  StageScope* scope_ = nullptr;
  base::Subscription scopeSub_, builtSub_;
  std::optional<base::Subscription> clockSub_;
  base::Subscription motionSub_;
  SideCache sides_[2];
};

}  // namespace qv::stage
