// The escape room board: the room picture with its lamps and door, the
// puzzle's instruction, the player's own clues, an answer picker of four
// positions, the hint button and the shared hints, and at the end a result
// card. The answer is the board's own until it is sent; it survives new
// views of the same puzzle, and a board built again takes it up from the
// screens' BoardMemory. On a liquid stage a wrong answer counts its
// right positions up on pips, an opened lock flies a key to the room and a
// hint flies a bulb to the shared hints.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/scheduler.h"
#include "games_core/json.h"
#include "games_engine_play/ui/escape_art.h"
#include "games_ui/stage/choreo/choreo_cue.h"
#include "games_ui/stage/choreo/choreo_owner.h"
#include "games_ui/ui/board/following_board.h"

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace qv::stage {
class ChoreoReact;
class LiquidSurface;
}  // namespace qv::stage

namespace qv::games {
class BoardMemory;
class GameButton;
class GameGlyph;
class LiveText;
}  // namespace qv::games

namespace qv::games::play {

// The placeholder for a view without "stageCount", else the board.
QWidget* buildEscapeView(QWidget* parent, const GameViewContext& context);

// The board's fixed tables; every lookup is range-checked (the view comes
// from the peer) and gives the empty text outside it.
namespace escape {
QString stageName(int stage);
QString instruction(int stage);
QString roomName(int variant);
QString slotObject(int variant, int slot);
QString symbolName(int symbol);
QString ordinal(int position);
// The hint's text, or empty for a kind it does not know or a slot or
// symbol outside the tables.
QString hintText(const Json& hint, int variant);
// The clue line of one item of a clue of that kind; empty as above.
QString clueLine(const std::string& kind, const Json& item, int variant);
}  // namespace escape

// What the board reads of one view map, with the defaults of missing keys.
struct EscapeRead {
  int variant = 0;  // 0..2
  bool finished = false;
  bool escaped = false;
  int solved = 0;
  int stage = 0;  // as sent
  int shown = 0;  // clamped to 0..2 for every label and table
  std::int64_t mistakes = 0;
  std::int64_t hintsLeft = 0;
  std::int64_t stageHintsLeft = 0;
  Json hints = Json::array();
  Json clue;  // null: none
  std::optional<std::int64_t> lastCorrect;
  Json solutions;  // null: none
};
EscapeRead readEscapeView(const Json& view);

// One answer option: a 44 × 44 button, checked while selected, with a
// digit or a symbol; on a liquid stage a pressable chip that pops when
// tapped.
class EscapeOption final : public QAbstractButton {
 public:
  // Takes the content.
  EscapeOption(const QString& label, bool selected, QWidget* content, bool liquid,
               std::function<void()> tap, QWidget* parent);
  void setSelected(bool selected);
  bool selected() const noexcept { return selected_; }
  const QString& label() const noexcept { return label_; }
  bool liquid() const noexcept { return liquid_; }
  stage::ChoreoCue& cue() noexcept { return cue_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void tapped();
  void placeCheck();
  void sync();

  std::function<void()> tap_;
  bool liquid_;
  bool selected_ = false;
  QString label_;
  stage::ChoreoCue cue_;
  stage::LiquidSurface* surface_ = nullptr;
  stage::ChoreoReact* react_ = nullptr;
  QWidget* body_ = nullptr;
  GameGlyph* check_ = nullptr;
};

class EscapeView final : public QWidget, public FollowingBoard, public BoardScheme {
 public:
  static constexpr int kWideFrom = 860;
  static constexpr int kShortWideFrom = 640;
  static constexpr int kShortScreen = 460;
  static constexpr int kPipMs = 170;
  static constexpr int kScrollMs = 380;
  static constexpr int kKeyAfterMs = 420;
  static constexpr int kStreakAfterMs = 220;

  EscapeView(const GameViewContext& context, QWidget* parent);
  ~EscapeView() override;
  void refresh() override;

  bool wide() const noexcept { return wide_; }
  const std::array<std::optional<int>, 4>& answer() const noexcept { return answer_; }
  int shownCount() const noexcept { return shown_; }
  int litCount() const noexcept { return lit_; }
  QWidget* heading() const noexcept { return heading_; }
  QLabel* title() const noexcept { return title_; }
  QLabel* status() const noexcept { return status_; }
  QWidget* room() const noexcept { return room_; }
  EscapeRoomPicture* picture() const noexcept { return picture_; }
  QWidget* clueCard() const noexcept { return clueCard_; }
  // The picker of the current puzzle.
  QWidget* picker() const noexcept { return pickers_[static_cast<std::size_t>(kind_)].widget; }
  // Position 0..3, the option's value.
  EscapeOption* option(int position, int value) const;
  QWidget* pips() const noexcept { return pips_; }
  LiveText* notQuite() const noexcept { return notQuite_; }
  GameButton* submitButton() const noexcept { return submit_; }
  GameButton* hintButton() const noexcept { return hint_; }
  // The shared hints, while there are some.
  QWidget* hintsCard() const noexcept { return hintsShown_.empty() ? nullptr : hintsCard_; }
  QWidget* resultCard() const noexcept { return resultCard_; }
  stage::ChoreoCue& roomCue() noexcept { return roomCue_; }
  stage::ChoreoCue& pipsCue() noexcept { return pipsCue_; }
  stage::ChoreoCue& pipCue(int i) noexcept { return pipCues_[static_cast<std::size_t>(i)]; }
  const stage::ChoreoOwned& owned() const noexcept { return owned_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool isWideFor(int width) const;
  int paddingNow() const;
  int contentWidthFor(int width) const;
  void arrange();
  // Asks the frames above for the height the board needs at its width.
  void fitHeight();
  void choose(int position, int value);
  void submit();
  void react(const Json& before, const Json& now);
  void afterFrame(std::function<void()> fn);
  // Holds a timer of the board; cancelled with it.
  void keep(base::TimerHandle timer);
  bool mounted() const;
  void wrong(int n);
  void unlocked(int m);
  void hinted();
  void scrollToRoom();
  void syncHeading(const EscapeRead& r);
  void syncRoom(const EscapeRead& r);
  void syncPicker(const EscapeRead& r);
  void syncPips();
  void syncButtons(const EscapeRead& r);
  struct ClueLine;
  void setClueMarker(ClueLine& line, const std::string& kind, const Json& item);
  void rebuildClues(const EscapeRead& r);
  void rebuildHints(const EscapeRead& r);
  void rebuildResult(const EscapeRead& r);
  struct Picker;
  void buildPicker(Picker& picker, int kind);
  void fillHeaders(Picker& picker, int stage, int variant);

  void rememberAnswer(int stage);

  GameViewContext context_;
  BoardMemory* memory_ = nullptr;
  Json last_;
  bool wide_ = false;
  std::array<std::optional<int>, 4> answer_{};
  int shown_ = -1;
  int lit_ = 0;
  base::TimerHandle countUp_;
  base::TimerHandle scroll_;
  std::vector<base::TimerHandle> later_;
  stage::ChoreoOwned owned_;
  stage::ChoreoCue roomCue_;
  stage::ChoreoCue pipsCue_;
  std::array<stage::ChoreoCue, 4> pipCues_;

  QWidget* content_;
  QGridLayout* columns_;
  QWidget* left_;
  QWidget* right_;
  QVBoxLayout* rightLayout_;
  QWidget* heading_;
  QLabel* title_;
  QLabel* status_;
  QWidget* room_;
  stage::LiquidSurface* roomSurface_;
  EscapeRoomPicture* picture_;
  QLabel* caption_;
  QLabel* instruction_;
  QWidget* clueCard_ = nullptr;
  struct ClueLine {
    QWidget* row;
    QWidget* marker;
    QLabel* digit;
    QWidget* swatch;
    EscapeSymbol* symbol;
    QLabel* text;
  };
  std::vector<ClueLine> clueLines_;
  QLabel* watching_ = nullptr;
  Json clueShown_;
  int clueVariant_ = -1;
  struct Picker {
    QWidget* widget = nullptr;
    std::vector<std::vector<EscapeOption*>> options;  // by position
    std::array<QWidget*, 4> headers{};
    std::array<QWidget*, 4> swatches{};
    std::array<QLabel*, 4> headerTexts{};
    int headerStage = -1;
    int headerVariant = -1;
    bool liquid = false;
  };
  // Digits, symbols.
  std::array<Picker, 2> pickers_;
  int kind_ = 0;
  QWidget* pips_;
  std::array<stage::LiquidSurface*, 4> pipChips_{};
  LiveText* notQuite_;
  GameButton* submit_;
  GameButton* hint_;
  QWidget* hintsCard_ = nullptr;
  struct HintLine {
    QWidget* row;
    EscapeSymbol* symbol;
    QLabel* text;
  };
  std::vector<HintLine> hintLines_;
  Json hintsShown_ = Json::array();
  QWidget* resultCard_ = nullptr;
  Json resultShown_;
};

}  // namespace qv::games::play
