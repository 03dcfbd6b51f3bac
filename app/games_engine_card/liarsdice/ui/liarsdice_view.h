// The liar's dice board: both players' dice counts, the peer's hidden dice
// and the standing bid, the reveal of the last call, the player's own dice
// and the bid picker with "Call bluff". Deals fly in, bids fly into the
// banner from whoever bid, and a reveal turns every die over, counts the
// matching ones and names the loser while the old dice stay on screen.
#pragma once

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "games_engine_grid/registration/ui/board_stage.h"
#include "games_engine_grid/registration/ui/grid_view_builders.h"
#include "games_ui/stage/ui/pieces/piece_fx.h"

class QVBoxLayout;
class QAbstractButton;

namespace qv::games {
class LiveText;
}

namespace qv::games::card {

QWidget* buildLiarsdiceView(QWidget* parent, const GameViewContext& context);

struct DiceSnap {
  std::vector<int> myDice;
  std::map<std::string, int> counts;
  std::string bidKey = "none";
  std::string revealKey = "none";
  static DiceSnap of(const Json& view);
};

// The smallest bid above the standing one (none: count 1 of face 1), its
// count capped at the total.
std::pair<int, int> diceNextBid(std::optional<std::pair<int, int>> standing, int total);
// Whether a bid beats the standing one.
bool diceBeats(int count, int face, std::optional<std::pair<int, int>> standing);
// A revealed face counts for the bid's face (ones too when wild).
bool diceCounts(int face, int bidFace, bool wild);
// Wide: more than 1.25 × as wide as high and under 560 high.
bool diceWide(double width, double height);

class RevealCard;

class LiarsDiceBoard final : public QWidget, public FollowingBoard {
 public:
  LiarsDiceBoard(const GameViewContext& context, QWidget* parent);
  ~LiarsDiceBoard() override;
  void refresh() override;

  int count() const noexcept { return count_; }
  int face() const noexcept { return face_; }
  int deal() const noexcept { return deal_; }
  int bidSeq() const noexcept { return bidSeq_; }
  bool holding() const noexcept { return held_.has_value(); }
  RevealCard* reveal() const noexcept { return reveal_; }
  LiveText* header() const noexcept { return header_; }
  QAbstractButton* bidButton() const noexcept { return bid_; }
  QAbstractButton* callButton() const noexcept { return call_; }
  QAbstractButton* minusButton() const noexcept { return minus_; }
  QAbstractButton* plusButton() const noexcept { return plus_; }
  QAbstractButton* faceButton(int face) const;
  // The own tray's spoken label, the peer's hidden dice's, the banner's.
  QWidget* myTray() const noexcept { return myTray_; }
  QWidget* hiddenTray() const noexcept { return hidden_; }
  LiveText* bidBanner() const noexcept { return banner_; }
  // How many dice pieces flew in (own, then the peer's) at the last deal.
  int arrivingDice() const noexcept { return arriving_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  stage::PieceFxController& c(const std::string& key);
  std::optional<QPointF> centreOf(const std::string& key, double dx, double dy) const;
  void syncPicker();
  void revealDone();
  void build();
  QString who(const std::string& id) const;

  GameViewContext context_;
  BoardClaim claim_{true};
  int count_ = 1;
  int face_ = 1;
  std::string pickerKey_;
  DiceSnap snap_;
  std::optional<DiceSnap> held_;
  std::string firstReveal_;
  int deal_ = 0;
  int bidSeq_ = 0;
  std::optional<stage::PieceArrive> bidArrive_;
  std::map<std::string, std::unique_ptr<stage::PieceFxController>> controllers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool wide_ = false;
  int arriving_ = 0;

  QVBoxLayout* outer_;
  SizedByWidth* column_;
  QWidget* content_ = nullptr;
  RevealCard* reveal_ = nullptr;
  std::string revealFor_;
  LiveText* header_ = nullptr;
  QAbstractButton* bid_ = nullptr;
  QAbstractButton* call_ = nullptr;
  QAbstractButton* minus_ = nullptr;
  QAbstractButton* plus_ = nullptr;
  std::vector<QAbstractButton*> faces_;
  QWidget* myTray_ = nullptr;
  QWidget* hidden_ = nullptr;
  QWidget* picker_ = nullptr;
  LiveText* banner_ = nullptr;
  // Dice and banner pieces stay while their keys do, so they fly in once.
  QWidget* myDicePieces_ = nullptr;
  std::string myDiceKey_;
  QWidget* hiddenPieces_ = nullptr;
  std::string hiddenKey_;
  QWidget* bannerPiece_ = nullptr;
  std::string bannerKey_;
};

// The settled call: every die turned over in sequence, the matching ones
// counted, then the verdict.
class RevealCard final : public QWidget {
 public:
  struct Die {
    bool mine;
    int face;
  };
  RevealCard(const Json& reveal, const GameViewContext& context, bool wild, bool animate,
             std::function<void()> onDone, std::function<QString(const std::string&)> who,
             QWidget* parent = nullptr);
  ~RevealCard() override;

  const std::vector<Die>& all() const noexcept { return all_; }
  const std::set<int>& flipped() const noexcept { return flipped_; }
  const std::set<int>& counted() const noexcept { return counted_; }
  int tallied() const noexcept { return tallied_; }
  bool verdict() const noexcept { return verdict_; }
  LiveText* countLine() const noexcept { return countLine_; }
  QString spoken() const { return accessibleName(); }
  // The card's monotonic time when the verdict showed; none before.
  std::optional<std::int64_t> verdictAt() const noexcept { return verdictAt_; }

 private:
  QCoro::Task<> play(std::shared_ptr<bool> alive);
  std::function<void()> flipDone(std::shared_ptr<bool> alive, std::shared_ptr<int> flipping, int i);
  void rebuild();

  Json reveal_;
  GameViewContext context_;
  bool wild_;
  std::function<void()> onDone_;
  std::function<QString(const std::string&)> who_;
  std::vector<Die> all_;
  std::vector<std::unique_ptr<stage::PieceFxController>> fx_;
  std::unique_ptr<stage::PieceFxController> verdictFx_;
  std::set<int> flipped_;
  std::set<int> counted_;
  int tallied_ = 0;
  bool verdict_ = false;
  bool animate_;
  std::optional<std::int64_t> verdictAt_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QVBoxLayout* layout_;
  LiveText* countLine_ = nullptr;
  QWidget* body_ = nullptr;
};

}  // namespace qv::games::card
