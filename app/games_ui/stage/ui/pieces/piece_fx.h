// Animates one piece of a board on the stage on command: it takes a hit,
// is knocked out, strikes at another piece, turns over, swells, or flies
// in when first shown. Each run moves, scales, tilts and fades the piece's
// own view through a 4 × 4 perspective; under it a painter draws trail
// ghosts, a lift shadow and a glow in the style's outline. Impacts ask the
// placement for a flash with sound (or a wave) and the graphics router for
// a reaction. Off the stage, or on the flat pack, nothing moves.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <QTransform>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/ui/effect_slot.h"
#include "games_ui/stage/fx/easing.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

class PieceFx;
class PieceEffect;
class StageScope;
class Tween;

// What the piece's builder receives.
struct PieceState {
  bool hit = false;
  double glow = 0;
  bool firstHalf = false;
  bool flipping = false;
  friend bool operator==(const PieceState&, const PieceState&) = default;
};

// One arrival.
struct PieceArrive {
  std::function<std::optional<QPointF>()> from;  // global; may give none
  bool mine = true;
  double spin = 0;  // turns
  bool quiet = false;
  base::Millis delay{0};
  std::optional<bool> verdict;
};

enum class PieceBeat { arrive, lunge, hurt, defeat, boost, flip };

// The per-style shape of arrivals and lunges.
struct PieceLook {
  double lift;
  EaseCurve flight;
  double squash, damping, wobble, stretch, arc;
  int ghosts;
  double pullBack;
  static const PieceLook& of(LiquidStyle style);
};

struct PieceGhost {
  QPointF offset;
  double opacity = 0;
};

// A frame of an animation: the transform inputs, the painter's lift, glow
// and ghosts, and the state the builder gets.
struct PieceFrame {
  QPointF offset;
  double rotZ = 0, rotY = 0;
  double sx = 1, sy = 1;
  double opacity = 1;
  double lift = 0, glow = 0;
  std::vector<PieceGhost> ghosts;
  PieceState state;
};

struct PieceFrameInputs {
  PieceBeat beat = PieceBeat::arrive;
  double t = 0;
  LiquidStyle style = LiquidStyle::neon;
  double k = 1;
  bool mine = true;
  double spin = 0;
  QPointF start;      // arrival's start offset
  QPointF direction;  // lunge's unit direction
};

// The closed-form pose of a beat at t.
PieceFrame piecePose(const PieceFrameInputs& in);
// The view's transform about the centre of a box of `size`: perspective
// (0.0016) × rotation about z × rotation about y × scale, then the offset.
QTransform pieceTransform(const PieceFrame& pose, QSizeF size, LiquidStyle style);

// The piece painter: the trail ghosts, the lift shadow and the glow in the
// style's outline of a box of `size`, drawn under the piece.
void paintPieceUnder(QPainter& canvas, QSizeF size, const PieceFrame& pose, LiquidStyle style,
                     bool mine);

class PieceFxController {
 public:
  using Done = std::function<void()>;
  ~PieceFxController();

  void hurt(bool mine, Done done = {});
  void defeat(bool mine, Done onDone = {});
  void lunge(QPointF target, bool mine, Done onImpact = {}, Done done = {});
  void flip(bool mine, Done done = {});
  void boost(bool mine, bool ring = true, Done done = {});
  PieceFx* attached() const noexcept { return piece_; }

 private:
  friend class PieceFx;
  PieceFx* piece_ = nullptr;
};

class PieceFx final : public QWidget {
 public:
  static constexpr std::int64_t kFlashGapMs = 450;
  static constexpr double kPerspective = 0.0016;
  using Builder = std::function<QWidget*(QWidget* parent, const PieceState& state)>;

  // The builder makes the piece's view again whenever the state changes.
  PieceFx(PieceFxController& controller, Builder builder,
          std::optional<PieceArrive> arrive = std::nullopt, QWidget* parent = nullptr);
  ~PieceFx() override;

  void setController(PieceFxController& controller);
  bool active() const;
  bool reduced() const;
  bool hidden() const noexcept { return hidden_; }
  std::optional<PieceBeat> beat() const noexcept { return beat_; }
  double t() const noexcept;
  PieceFrame pose() const;
  QWidget* view() const noexcept { return view_; }
  int impacts() const noexcept { return impacts_; }
  bool mine() const noexcept { return mine_; }
  // The last gate's outcome and the arrival's start offset.
  bool flashAllowed() const noexcept { return flashAllowed_; }
  QPointF startOffset() const noexcept { return start_; }
  // The shared flash gate's last admitted flash (monotonic ms).
  static std::int64_t& lastFlashMs();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class PieceFxController;
  using Done = PieceFxController::Done;

  void attachScope();
  void run(PieceBeat beat, double ms, std::optional<double> impactAt, bool stop, Done done);
  void fireImpact(PieceBeat beat);
  void makeImpact(bool quiet);
  void react(ReactionKind kind, bool remote);
  bool passGate();
  void startArrival();
  void clearBeat();
  void setHidden(bool hidden);
  void sync();
  std::optional<QPointF> stageCentre() const;
  std::optional<QPointF> globalCentre() const;
  double cellSize() const;
  std::optional<LiquidStyle> style() const;

  void hurt(bool mine, bool defeat, Done done);
  void lunge(QPointF target, bool mine, Done onImpact, Done done);
  void flip(bool mine, Done done);
  void boost(bool mine, bool ring, Done done);

  PieceFxController* controller_;
  Builder builder_;
  std::optional<PieceArrive> arrive_;
  StageScope* scope_ = nullptr;
  base::Subscription scopeSub_;
  std::unique_ptr<Tween> timeline_;
  base::TimerHandle wait_, arrivalTimer_;
  std::optional<PieceBeat> beat_;
  bool hidden_ = false;
  bool mine_ = true;
  QPointF start_, direction_;
  double spin_ = 0;
  bool quiet_ = false;
  std::optional<bool> verdict_;
  Done onImpact_;
  int generation_ = 0;
  bool flashAllowed_ = true;
  int impacts_ = 0;
  QWidget* view_ = nullptr;
  PieceState shown_;
  ui::EffectSlot<PieceEffect> effect_{this};
};

}  // namespace qv::stage
