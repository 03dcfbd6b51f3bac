// The card duel board: the peer's plate and lanes, the latest move, the
// player's lanes and plate, then the prompt, the hand and the buttons. It
// reads only the view map; every change of it becomes the move's story on
// the stage (arrivals, lunges, hits, defeats, boosts), timed on the
// session's scheduler. Lanes and plates stay across views so their pieces
// keep animating; a defeated unit stays as a ghost until its defeat ends.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "games_engine_card/cardduel/cardduel_session.h"
#include "games_engine_grid/registration/ui/board_stage.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"
#include "games_ui/stage/ui/pieces/piece_fx.h"

class QVBoxLayout;

namespace qv::games {
class LiveText;
class CardHand;
}  // namespace qv::games

namespace qv::games::card {

QWidget* buildCardduelView(QWidget* parent, const GameViewContext& context);

using Lanes = std::array<std::optional<Json>, 3>;

// The digest of one view map.
struct DuelSnap {
  Lanes mine, theirs;
  std::int64_t myLife = 0, oppLife = 0;
  Json last = Json::object();
  static DuelSnap of(const Json& view);
  bool differsFrom(const DuelSnap& other) const;
};

// Wide: more than 1.25 × as wide as high and under 560 high.
bool duelWide(double width, double height);
// Whether a lane of a row may take the selected card (none: nothing
// selected, or not affordable).
bool duelValidTarget(const DuelCard* card, bool affordable, bool theirRow, bool occupied);
QString duelPrompt(bool myMove, bool finished, const DuelCard* selected, bool affordable);
QString duelLogText(const Json& last, const std::string& selfId, const QString& peerName);
QString duelPlateLabel(const QString& name, const Json& side);

class DuelSlot;
class DuelPlate;

class DuelBoard final : public QWidget, public FollowingBoard {
 public:
  DuelBoard(const GameViewContext& context, QWidget* parent);
  ~DuelBoard() override;
  void refresh() override;

  DuelSlot* slot(const std::string& key) const;
  DuelPlate* plate(bool mine) const { return mine ? myPlate_ : oppPlate_; }
  LiveText* prompt() const noexcept { return prompt_; }
  LiveText* logLine() const noexcept { return log_; }
  LiveText* banner() const noexcept { return banner_; }
  CardHand* hand() const noexcept { return hand_; }
  QWidget* playButton() const noexcept { return play_; }
  QWidget* endButton() const noexcept { return end_; }
  std::optional<int> selection() const;
  const std::map<std::string, Json>& ghosts() const noexcept { return ghosts_; }
  int arrivals(const std::string& key) const;
  std::size_t pendingTimers() const;
  // The board's animation steps as they ran: "lunge m1 150", "hurt oppPlate 560".
  const std::vector<std::string>& steps() const noexcept { return steps_; }
  bool wide() const noexcept { return wide_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  stage::PieceFxController& c(const std::string& key);
  std::optional<QPointF> centreOf(const std::string& key) const;
  void react(const DuelSnap& before, const DuelSnap& now);
  void at(int ms, std::function<void()> step);
  void kill(const std::string& key, bool own);
  void note(const std::string& what, const std::string& key);
  void build();
  void select(int index);
  void playAt(std::optional<int> lane);

  GameViewContext context_;
  BoardClaim claim_{true};
  DuelSnap snap_;
  std::optional<int> selected_;
  std::map<std::string, std::unique_ptr<stage::PieceFxController>> controllers_;
  std::map<std::string, int> arrivals_;
  std::map<std::string, stage::PieceArrive> pending_;
  std::map<std::string, Json> ghosts_;
  std::vector<base::TimerHandle> timers_;
  std::vector<std::string> steps_;
  std::int64_t reactStart_ = 0;
  bool wide_ = false;

  QVBoxLayout* outer_;
  SizedByWidth* column_;
  QWidget* content_ = nullptr;
  std::map<std::string, DuelSlot*> slots_;
  DuelPlate* myPlate_;
  DuelPlate* oppPlate_;
  QWidget* handStrip_ = nullptr;
  LiveText* prompt_ = nullptr;
  LiveText* log_ = nullptr;
  LiveText* banner_ = nullptr;
  CardHand* hand_ = nullptr;
  QWidget* play_ = nullptr;
  QWidget* end_ = nullptr;
  QSize builtFor_;
};

// One lane: its background and, over it, the unit's animated piece.
class DuelSlot final : public QWidget {
 public:
  struct Data {
    QString name;
    std::optional<Json> unit;  // the live unit, or the ghost
    bool ghost = false;
    bool valid = false;
    bool mine = false;
    std::string identity;  // card id and arrival count
  };
  DuelSlot(stage::PieceFxController& controller, std::function<void()> tap,
           QWidget* parent = nullptr);
  void set(Data data, std::optional<stage::PieceArrive> arrive, int height);
  const Data& data() const noexcept { return d_; }
  stage::PieceFx* piece() const noexcept { return piece_; }
  QString label() const { return accessibleName(); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  stage::PieceFxController& controller_;
  std::function<void()> tap_;
  Data d_;
  QWidget* background_;
  LiveText* backgroundText_;
  QPointer<stage::PieceFx> piece_;
  QPointer<QWidget> face_;
  stage::PieceState state_;
};

class DuelPlate final : public QWidget {
 public:
  DuelPlate(stage::PieceFxController& controller, bool mine, QWidget* parent = nullptr);
  void set(const QString& name, const Json& side);
  QString label() const { return accessibleName(); }

 private:
  void sync();
  stage::PieceFxController& controller_;
  bool mine_;
  QString name_;
  Json side_;
  stage::PieceFx* piece_;
  QPointer<QWidget> face_;
  stage::PieceState state_;
};

}  // namespace qv::games::card
