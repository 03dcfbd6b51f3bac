// The rhythm board: the run's streak, best and length, a line that tells
// each player what to do, the pattern as chips while it may be seen, and
// four pads. In the show phase it plays the pattern back by lighting the
// pads one after the other (held while the stage's round intro covers the
// board); the player at the turn presses "Start repeating" and taps the
// pads from memory. It records the pair's best streak on both peers.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <QWidget>

#include <array>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "games_core/json.h"
#include "games_ui/ui/board/following_board.h"

class QLabel;
class QGridLayout;
class QVBoxLayout;

namespace qv::stage {
class LiquidSurface;
class ObservableFlag;
class StageScope;
}  // namespace qv::stage

namespace qv::games_art {
class ArtPad;
}

namespace qv::games {
class GameButton;
class LiveText;
}  // namespace qv::games

namespace qv::games::play {

// The placeholder for a view without "phase", else the board.
QWidget* buildRhythmView(QWidget* parent, const GameViewContext& context);

namespace rhythm {
// "Red", "Blue", "Green", "Yellow"; empty outside 0..3.
QString padName(int pad);
// "▲", "●", "■", "◆"; empty outside 0..3.
QString padSymbol(int pad);
// "Red pad, ▲".
QString padLabel(int pad);
// The art skin whose colours match the pad's name.
int padSkin(int pad);
// The highest streak a run can reach: a pattern grows from 2 to 24 steps.
inline constexpr std::int64_t kMaxStreak = 23;
}  // namespace rhythm

// One pad: a button over the pad art with its symbol above its name.
class RhythmPad final : public QAbstractButton {
 public:
  RhythmPad(int pad, QWidget* parent);
  void setLit(bool lit);
  bool lit() const noexcept { return lit_; }
  games_art::ArtPad* art() const noexcept { return art_; }
  // The largest side; a pad is as high as it is wide.
  void setSide(int side);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width; }
  QSize sizeHint() const override { return {side_, side_}; }
  QSize minimumSizeHint() const override { return {64, 64}; }

 protected:
  void paintEvent(QPaintEvent*) override {}
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
  void keepArt();
  int pad_;
  int side_ = 140;
  bool lit_ = false;
  games_art::ArtPad* art_;
  QImage litArt_, darkArt_;
  QWidget* face_;
  QLabel* symbol_;
  QLabel* name_;
};

class RhythmView final : public QWidget, public FollowingBoard {
 public:
  static constexpr int kStepMs = 650;
  static constexpr int kTapMs = 200;

  RhythmView(const GameViewContext& context, QWidget* parent);
  ~RhythmView() override;
  void refresh() override;

  // The view's pattern (entries as sent; out-of-range ones are never shown
  // or lit).
  std::vector<int> pattern() const;
  // While the stage's intro covers the board.
  bool hidden() const;
  int playbackStep() const noexcept { return step_; }
  int tappedPad() const noexcept { return tapped_; }
  int litPad() const;
  bool playing() const { return playback_.active(); }
  const std::string& signature() const noexcept { return signature_; }

  LiveText* stats() const noexcept { return stats_; }
  LiveText* status() const noexcept { return status_; }
  QLabel* stepLine() const noexcept { return stepLine_; }
  QWidget* chips() const noexcept { return chips_; }
  const std::vector<stage::LiquidSurface*>& chipSurfaces() const noexcept { return chipList_; }
  GameButton* replayButton() const noexcept { return replay_; }
  GameButton* startButton() const noexcept { return start_; }
  RhythmPad* pad(int i) const { return pads_[static_cast<std::size_t>(i)]; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool finished() const;
  std::vector<int> visiblePattern() const;
  void followStage();
  void syncPlayback();
  void play(std::vector<int> pattern);
  void tap(int pad);
  void onIntro();
  void sync();
  void syncChips(const std::vector<int>& visible);
  void sizePads();

  GameViewContext context_;
  base::TimerHandle playback_;
  base::TimerHandle tapTimer_;
  int step_ = -1;
  int tapped_ = -1;
  std::string signature_;
  stage::StageScope* scope_ = nullptr;
  base::Subscription scopeSub_;
  stage::ObservableFlag* intro_ = nullptr;
  base::Subscription introSub_;
  bool started_ = false;

  QVBoxLayout* layout_;
  LiveText* stats_;
  LiveText* status_;
  QLabel* stepLine_;
  QWidget* chips_;
  std::vector<stage::LiquidSurface*> chipList_;
  std::vector<int> chipPattern_;
  QWidget* buttons_;
  GameButton* replay_;
  GameButton* start_;
  QWidget* padGrid_;
  std::array<RhythmPad*, 4> pads_{};
};

}  // namespace qv::games::play
