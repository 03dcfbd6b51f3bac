/*
 * Holds back delayed work behind a check made at the moment it fires, so a callback queued by a
 * board that has since gone or been hidden does nothing. Time and timers are looked up through the
 * stage scope first and the controller second, on each call. Lettering and colours meet in the
 * chips: contrast picks an ink, the label is dressed in it, and the label is wrapped in a surface
 * parented to the board.
 */
#include "games_engine_word/ui/word_board_kit.h"

#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/ui/frames.h"
#include "base/ui/kept_text.h"
#include "games_ui/session/games_controller.h"
#include "games_ui/stage/liquid/pack_palette.h"
#include "games_ui/stage/ui/stage_scope.h"
#include "games_ui/stage/ui/text/stage_type.h"
#include "games_ui/ui/board/game_view_context.h"
#include "games_ui/ui/board/game_widgets.h"

namespace qv::games::word {

bool boardShown(const QWidget* board) {
  return board != nullptr && board->isVisible();
}

std::function<void()> boundTo(QWidget* board, std::function<void()> fn) {
  return [self = QPointer<QWidget>(board), fn = std::move(fn)] {
    // The pointer turns null when the board is deleted. A call that finds the board hidden is
    // dropped for good, not kept until it shows again.
    if (boardShown(self)) fn();
  };
}

void afterFrame(QWidget* board, std::function<void()> fn) {
  auto bound = boundTo(board, std::move(fn));
  if (ui::FrameSource* frames = ui::frameSourceOf(board)) {
    frames->afterNextFrame(std::move(bound));
  } else {
    QTimer::singleShot(0, board, std::move(bound));
  }
}

base::Scheduler& animationScheduler(const QWidget* board, const GameViewContext& context) {
  stage::StageScope* scope = stage::StageScope::maybeOf(board);
  // A scope may stand without a scheduler, so both are tested. The clock below is chosen on its
  // own in the same way.
  if (scope != nullptr && scope->values().scheduler != nullptr) return *scope->values().scheduler;
  return context.controller().scheduler();
}

const base::Clock& animationClock(const QWidget* board, const GameViewContext& context) {
  stage::StageScope* scope = stage::StageScope::maybeOf(board);
  if (scope != nullptr && scope->values().time != nullptr) return *scope->values().time;
  return context.controller().clock();
}

void setDisplayStyle(QLabel* label, std::optional<stage::LiquidStyle> style, stage::Argb colour,
                     double size) {
  const stage::StageTypeStyle type = stage::StageType::display(style, colour, size);
  // The font takes whole pixels and needs at least 1: a size of 0.4 rounds to 0 and is raised to
  // 1.
  label->setFont(type.font(std::max(1, static_cast<int>(std::lround(size)))));
  setTextColour(label, QColor::fromRgba(colour));
}

void setThemeText(QLabel* label, const QWidget* board) {
  setTextColour(label, argbColor(gameThemeOf(board).scheme.onSurface));
}

void setTextColour(QLabel* label, const QColor& colour) {
  // A matching palette is not enough, since a new label can inherit the colour without having the
  // style rule yet.
  if (label->palette().color(QPalette::WindowText) == colour && !label->styleSheet().isEmpty()) {
    return;
  }
  if (auto* kept = dynamic_cast<ui::KeptLabel*>(label)) {
    kept->setInk(colour);
    return;
  }
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setStyleSheet(ui::inkStyleSheet(colour));
}

QLabel* displayLabel(const QString& text, std::optional<stage::LiquidStyle> style,
                     stage::Argb colour, double size, QWidget* parent) {
  auto* label = new ui::KeptLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignCenter);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  setDisplayStyle(label, style, colour, size);
  return label;
}

void playStreak(QWidget* board, const GameViewContext& context, QPointF at, int level,
                std::vector<PlayedStreak>& log) {
  const auto choreo = stage::StageChoreo::of(board);
  if (!choreo) return;
  // Without a stage the function has returned, so the log holds just the streaks handed on to be
  // played.
  log.push_back({level, animationClock(board, context).monotonicMs()});
  choreo->streak(at, level);
}

namespace {

// How much lighter the glass may draw a tint: its top is 6 % lighter, and
// the stage shows through it.
constexpr double kGlassLift = 0.12;
constexpr double kTextRatio = 4.5;

// The order of the arguments does not matter. Black against white gives 1.05 / 0.05 = 21.
double ratio(stage::Argb a, stage::Argb b) {
  const double la = stage::relativeLuminance(a);
  const double lb = stage::relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The weaker of the ink's ratios to the tint and to the tint as drawn.
double worst(stage::Argb tint, stage::Argb ink) {
  return std::min(ratio(tint, ink), ratio(stage::lighten(tint, kGlassLift), ink));
}

}  // namespace

ChipColours chipColours(stage::Argb tint) {
  const stage::Argb dark = stage::PackPalette::kDarkText;
  const stage::Argb ink = worst(tint, stage::kWhite) >= worst(tint, dark) ? stage::kWhite : dark;
  // The ink is fixed before the loop, so the tint moves one way only. A tint that already passes
  // comes back unchanged, and the step limit ends the loop even if the ratio is never reached.
  for (int step = 0; step < 20 && worst(tint, ink) < kTextRatio; ++step) {
    tint = ink == stage::kWhite ? stage::darken(tint, 0.06) : stage::lighten(tint, 0.06);
  }
  return {tint, ink};
}

QWidget* flightChip(QWidget* board, const QString& text, stage::LiquidRole role,
                    std::optional<stage::Argb> colour, stage::Argb ink, double textSize,
                    QSizeF size) {
  const auto choreo = stage::StageChoreo::of(board);
  const std::optional<stage::LiquidStyle> style =
      choreo ? std::optional(choreo->style()) : std::nullopt;
  auto* label = displayLabel(text, style, ink, textSize);
  stage::LiquidSurfaceOptions o;
  o.role = role;
  o.color = colour;
  o.selected = true;
  o.padding = QMargins(2, 2, 2, 2);
  auto* chip = new stage::LiquidSurface(label, o, board);
  chip->hide();
  chip->resize(std::max(1, static_cast<int>(std::lround(size.width()))),
               std::max(1, static_cast<int>(std::lround(size.height()))));
  // A hidden widget gets no layout pass by itself until it is shown, so the label is placed now.
  // The board is the parent; deleting the chip on landing is left to the caller's onLand.
  chip->layout()->activate();
  return chip;
}

}  // namespace qv::games::word
