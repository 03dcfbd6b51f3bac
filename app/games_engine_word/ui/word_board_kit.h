// What both word boards stage their moments with: work after the next
// frame and on the stage's timers that is dropped once the board is gone
// or hidden, the pack's display lettering, and the small flying chips.
#pragma once

#include <QLabel>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/scheduler.h"
#include "games_ui/stage/choreo/stage_choreo.h"
#include "games_ui/stage/liquid/ui/liquid_surface.h"
#include "games_ui/stage/paint/colour.h"

namespace qv::base {
class Clock;
}

namespace qv::games {
class GameViewContext;
}

namespace qv::games::word {

// The board still stands and is shown.
bool boardShown(const QWidget* board);

// Runs `fn` after the next drawn frame (the loop's next turn without a
// frame source) while the board is shown.
void afterFrame(QWidget* board, std::function<void()> fn);

// Bound to the board: `fn` runs only while it is shown.
std::function<void()> boundTo(QWidget* board, std::function<void()> fn);

// The clock and loop the board animates on: the stage's, else the games
// controller's.
base::Scheduler& animationScheduler(const QWidget* board, const GameViewContext& context);
const base::Clock& animationClock(const QWidget* board, const GameViewContext& context);

// A label in the pack's display lettering (a plain heavy face without a
// style); peer texts stay plain text.
QLabel* displayLabel(const QString& text, std::optional<stage::LiquidStyle> style,
                     stage::Argb colour, double size, QWidget* parent = nullptr);
// The board scrolls inside a style-sheeted area, where a label's palette
// is not what draws it: the colour goes in as a style rule as well.
void setTextColour(QLabel* label, const QColor& colour);
// The on-surface colour of the stage's theme (or the surrounding one).
void setThemeText(QLabel* label, const QWidget* board);
void setDisplayStyle(QLabel* label, std::optional<stage::LiquidStyle> style, stage::Argb colour,
                     double size);

// A chip tinted in a pack colour and the ink of its text. The glass draws
// the tint lighter than it is (its top, the ground through it), so the ink
// is the one that reads better on the tint as drawn, and the tint moves
// away from the ink until the text reads 4.5:1 on both: white on paper's
// good read 4.47:1 as drawn, and on neon's secondary 3.3:1 flat.
struct ChipColours {
  stage::Argb tint;
  stage::Argb ink;
};
ChipColours chipColours(stage::Argb tint);

// A selected chip or tile of `colour` (none: the palette's own) holding
// `text` centred in the display lettering, made to fly: hidden, laid out at
// `size`, and deleted once it has landed (or with the board).
QWidget* flightChip(QWidget* board, const QString& text, stage::LiquidRole role,
                    std::optional<stage::Argb> colour, stage::Argb ink, double textSize,
                    QSizeF size);

// A streak the board played: its level and the stage clock's time (ms).
struct PlayedStreak {
  int level;
  std::int64_t atMs;
};
// Plays a streak at `at` on the board's stage and notes it in `log`.
void playStreak(QWidget* board, const GameViewContext& context, QPointF at, int level,
                std::vector<PlayedStreak>& log);

}  // namespace qv::games::word
