// The hangman board: the gallows, one slot per letter, the status and
// result lines and 26 letter keys. On a liquid stage a guessed letter flies
// from its key into the slots it reveals, a wrong one into the gallows, and
// the next part of the figure is drawn stroke by stroke; elsewhere the same
// board shows everything at once.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "games_core/json.h"
#include "games_engine_word/ui/word_board_kit.h"
#include "games_ui/stage/choreo/choreo_cue.h"
#include "games_ui/stage/choreo/choreo_owner.h"
#include "games_ui/ui/board/following_board.h"
#include "games_ui/ui/board/game_view_context.h"

class QScrollArea;

namespace qv::ui {
class FrameTicker;
}
namespace qv::stage {
class ChoreoReact;
class LiquidSurface;
}  // namespace qv::stage
namespace qv::games {
class LiveText;
}

namespace qv::games::word {

QWidget* buildHangmanView(QWidget* parent, const GameViewContext& context);
// The view has a non-empty "letters" list the board can lay out.
bool hangmanCanShow(const Json& view);

// What the board reads of one view map, with the defaults of a missing key.
struct HangmanRead {
  int maxLives = 7;
  int lives = 0;
  std::vector<char> guessed;
  std::vector<std::optional<char>> letters;
  std::string theme;
  std::string word;
  bool solved = false;
  Json wins = Json::object();
  int parts() const { return maxLives - lives; }
};
HangmanRead readHangmanView(const Json& view);

inline constexpr int kHangmanParts = 7;
inline constexpr int kPartMs = 380;
inline constexpr int kFlightGapMs = 90;
inline constexpr int kStreakAfterMs = 220;

// Slot width for the width the slots are given and n letters.
double hangmanSlotWidth(double given, int n);
// Where a wrong letter lands in the gallows, as fractions of its box.
QPointF gallowsTarget(int part);

struct GallowsInputs {
  int parts = 0;
  int drawing = -1;
  double progress = 0;
  QColor ink;
  QColor accent;
  double weight = 3;
  bool glow = false;
  friend bool operator==(const GallowsInputs&, const GallowsInputs&) = default;
};
void paintGallows(QPainter& canvas, QSizeF size, const GallowsInputs& in);

// Stroke weight, ink and glow of the stage look per liquid style.
double gallowsWeight(stage::LiquidStyle style);
stage::Argb gallowsInk(stage::LiquidStyle style);
bool gallowsGlow(stage::LiquidStyle style);

class GallowsCanvas final : public QWidget {
 public:
  explicit GallowsCanvas(QWidget* parent = nullptr);
  void setInputs(const GallowsInputs& in);
  const GallowsInputs& inputs() const noexcept { return in_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  GallowsInputs in_;
};

// One letter key: "A", "A✓" or a struck "A✗".
class LetterKey final : public QAbstractButton {
 public:
  struct Inputs {
    char letter = 'a';
    int size = 52;
    bool guessed = false;
    bool inWord = false;
    bool enabled = false;
    bool stage = false;
    std::optional<stage::LiquidStyle> style;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };
  LetterKey(Inputs in, std::function<void(char)> tap, QWidget* parent = nullptr);
  void setInputs(const Inputs& in);
  const Inputs& inputs() const noexcept { return in_; }
  QString shownText() const;
  stage::LiquidSurface* surface() const noexcept { return surface_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();
  Inputs in_;
  std::function<void(char)> tap_;
  stage::LiquidSurface* surface_ = nullptr;
  QLabel* label_ = nullptr;
};

// One letter of the word.
class HangmanSlot final : public QWidget {
 public:
  struct Inputs {
    std::optional<char> letter;  // shown
    bool revealed = false;
    bool win = false;
    bool stage = false;
    double width = 28;
    std::optional<stage::LiquidStyle> style;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };
  explicit HangmanSlot(QWidget* parent = nullptr);
  void setInputs(const Inputs& in);
  const Inputs& inputs() const noexcept { return in_; }
  stage::LiquidSurface* surface() const noexcept { return surface_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs in_;
  stage::LiquidSurface* surface_ = nullptr;
  QLabel* label_ = nullptr;
};

class HangmanView final : public QWidget, public FollowingBoard {
 public:
  HangmanView(const GameViewContext& context, QWidget* parent);
  ~HangmanView() override;
  void refresh() override;
  QSize sizeHint() const override;

  const std::vector<PlayedStreak>& streaks() const noexcept { return streaks_; }

  bool wide() const noexcept { return wide_; }
  int keySize() const noexcept { return keySize_; }
  double slotWidth() const noexcept { return slotWidth_; }
  int gallowsSize() const noexcept { return gallowsSize_; }
  int drawnParts() const noexcept { return drawn_; }
  int targetParts() const noexcept { return target_; }
  int partDrawing() const noexcept { return drawing_; }
  const std::set<char>& pending() const noexcept { return pending_; }
  const std::set<int>& inFlight() const noexcept { return inFlight_; }
  LiveText* status() const noexcept { return status_; }
  LiveText* result() const noexcept { return result_; }
  QWidget* slotRow() const noexcept { return slotRow_; }
  QWidget* gallows() const;
  GallowsCanvas* gallowsCanvas() const noexcept { return canvas_; }
  LetterKey* key(char letter) const;
  QWidget* keyAnchor(char letter) const;
  HangmanSlot* slot(int index) const;
  QWidget* slotAnchor(int index) const;
  stage::ChoreoCue& keyCue(char letter) { return keyCues_[letter - 'a']; }
  stage::ChoreoCue& slotCue(int index);
  stage::ChoreoCue& gallowsCue() noexcept { return gallowsCue_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool onStage() const;
  bool mayGuess() const;
  void guess(char letter);
  void arrange();
  void sync();
  void syncSlots();
  void syncGallows();
  void hit(char letter, std::vector<int> slots, bool own);
  void miss(char letter, bool final);
  void drawPart(int index);
  void partDone(int index);
  void onPartTick(double ms);

  GameViewContext context_;
  stage::ChoreoOwned owned_;
  std::vector<PlayedStreak> streaks_;
  HangmanRead last_;
  std::array<stage::ChoreoCue, 26> keyCues_;
  std::map<int, std::unique_ptr<stage::ChoreoCue>> slotCues_;
  stage::ChoreoCue gallowsCue_;
  std::set<char> pending_;
  std::set<int> inFlight_;
  int drawn_ = 0;
  int drawing_ = -1;
  int target_ = 0;
  double partValue_ = 0;
  double partMs_ = kPartMs;
  std::unique_ptr<ui::FrameTicker> partTicker_;
  base::TimerHandle partTimer_;

  bool wide_ = false;
  bool arranged_ = false;
  int keySize_ = 52;
  int gallowsSize_ = 180;
  double slotWidth_ = 24;

  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
  LiveText* status_;
  LiveText* result_;
  stage::ChoreoReact* gallows_;
  stage::LiquidSurface* gallowsPanel_;
  GallowsCanvas* canvas_;
  QWidget* slotRow_;
  std::vector<stage::ChoreoReact*> slotReacts_;
  std::vector<HangmanSlot*> slots_;
  QWidget* keyboard_;
  std::array<stage::ChoreoReact*, 26> keyReacts_{};
  std::array<LetterKey*, 26> keys_{};
};

}  // namespace qv::games::word
