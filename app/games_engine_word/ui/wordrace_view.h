// The word race board: round and scores, the word being spelt, a feedback
// line about the last submission, the nine tiles, four commands and the
// words found in the round. The word is the board's own until submitted.
// On a liquid stage letters fly between the tiles and the word row, found
// words fly into the list and refusals jolt the word row; elsewhere the
// same board changes at once.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "games_core/json.h"
#include "games_engine_word/ui/word_board_kit.h"
#include "games_ui/stage/choreo/choreo_cue.h"
#include "games_ui/stage/choreo/choreo_owner.h"
#include "games_ui/ui/board/following_board.h"
#include "games_ui/ui/board/game_view_context.h"

class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qv::stage {
class ChoreoReact;
class LiquidSurface;
}  // namespace qv::stage
namespace qv::games {
class GameButton;
class LiveText;
}  // namespace qv::games

namespace qv::games::word {

inline constexpr int kRaceTileKeys = 12;
inline constexpr int kMaxPicked = 9;
inline constexpr int kStreakWindowS = 12;
inline constexpr int kFlyBackGapMs = 30;

QWidget* buildWordraceView(QWidget* parent, const GameViewContext& context);
// A non-empty list of at most twelve single letters.
bool wordraceCanShow(const Json& view);

// The feedback text of a refusal reason.
QString wordraceRefusal(const std::string& reason);

struct RaceLayout {
  bool wide = false;
  bool shortScreen = false;
  double column = 0;
  double tile = 40;
  int maxWidth = 560;
  int padding = 12;
};
RaceLayout raceLayout(double width, double screenHeight);
// The width of one of n word-row slots in a board column.
double raceSlotWidth(double column, int n);

// One letter tile: a button over its art.
class RaceTile final : public QAbstractButton {
 public:
  struct Inputs {
    int index = 0;
    QString letter;
    int size = 60;
    std::optional<int> place;  // 1-based, when picked
    bool live = true;
    bool stage = false;
    std::optional<stage::LiquidStyle> style;
    friend bool operator==(const Inputs&, const Inputs&) = default;
  };
  RaceTile(std::function<void(int)> tap, QWidget* parent = nullptr);
  void setInputs(const Inputs& in);
  const Inputs& inputs() const noexcept { return in_; }

 protected:
  void paintEvent(QPaintEvent*) override {}

 private:
  Inputs in_;
  bool built_ = false;
  std::function<void(int)> tap_;
  QWidget* face_ = nullptr;
  QLabel* letter_ = nullptr;
  QLabel* place_ = nullptr;
};

class WordraceView final : public QWidget, public FollowingBoard {
 public:
  WordraceView(const GameViewContext& context, QWidget* parent);
  ~WordraceView() override;
  void refresh() override;
  QSize sizeHint() const override;

  const std::vector<PlayedStreak>& streaks() const noexcept { return streaks_; }

  // The word spelt so far, lower case.
  QString word() const;
  const std::vector<int>& picked() const noexcept { return picked_; }
  const std::vector<int>& order() const noexcept { return order_; }
  const std::set<int>& landed() const noexcept { return landed_; }
  const std::set<int>& arriving() const noexcept { return arriving_; }
  const RaceLayout& layoutNow() const noexcept { return layout_; }
  RaceTile* tile(int index) const;
  QWidget* slotBox(int position) const;
  QWidget* wordRow() const;
  QWidget* chip(int index) const;
  LiveText* feedback() const noexcept { return feedback_; }
  LiveText* roundLine() const noexcept { return round_; }
  LiveText* lastRoundLine() const noexcept { return lastRound_; }
  QLabel* foundTitle() const noexcept { return foundTitle_; }
  GameButton* button(int i) const noexcept { return buttons_[i]; }
  stage::ChoreoCue& wordRowCue() noexcept { return wordCue_; }
  stage::ChoreoCue& slotCue(int position) { return slotCues_[position]; }
  stage::ChoreoCue& chipCue(int index);

  void toggle(int tile);
  void removeLast();
  void clear();
  void shuffle();
  void submit();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Found {
    std::string word;
    std::string by;
  };
  std::vector<std::string> tiles() const;
  std::vector<Found> found() const;
  bool live() const;
  bool onStage() const;
  void syncWithView();
  void rejected();
  void newWord(int index, Found entry);
  void flyIn(int tile, int position);
  void arrange();
  void sync();
  void syncWordRow();
  void syncTiles();
  void syncFound();
  QWidget* tileGlyph(int tile, QSizeF size);
  QSizeF glyphSize(int position) const;

  GameViewContext context_;
  stage::ChoreoOwned owned_;
  std::vector<PlayedStreak> streaks_;
  Json last_;
  std::vector<int> picked_;
  std::vector<int> order_;
  std::string tilesKey_;
  std::int64_t lastNotice_ = 0;
  std::set<int> landed_;
  std::set<int> arriving_;
  std::vector<std::int64_t> recentOwn_;
  int seenFound_ = -1;
  RaceLayout layout_;
  bool arranged_ = false;

  std::array<stage::ChoreoCue, kRaceTileKeys> slotCues_;
  stage::ChoreoCue wordCue_;
  std::map<int, std::unique_ptr<stage::ChoreoCue>> chipCues_;

  QScrollArea* scroll_;
  QWidget* header_;
  LiveText* round_;
  LiveText* scores_[2];
  LiveText* lastRound_;
  stage::ChoreoReact* wordReact_;
  stage::LiquidSurface* wordSurface_;
  QWidget* slotRow_;
  QLabel* wordText_;
  std::array<stage::LiquidSurface*, kRaceTileKeys> slots_{};
  std::array<stage::ChoreoReact*, kRaceTileKeys> slotReacts_{};
  std::array<QLabel*, kRaceTileKeys> slotLabels_{};
  LiveText* feedback_;
  QWidget* tileGrid_;
  QGridLayout* tileLayout_;
  std::array<RaceTile*, kRaceTileKeys> tiles_{};
  QWidget* buttonRow_;
  std::array<GameButton*, 4> buttons_{};
  QWidget* foundBox_;
  QLabel* foundTitle_;
  QLabel* noWords_;
  QWidget* chipArea_;
  std::vector<stage::ChoreoReact*> chips_;
  std::vector<std::string> chipTexts_;
};

}  // namespace qv::games::word
