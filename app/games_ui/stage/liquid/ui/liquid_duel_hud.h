// The duel turn display of a liquid stage: the local player's plate and
// the opponent's, the one whose turn it is selected with a draining time
// bar, and between them the round over a large seconds countdown. While the
// turn timer runs it refreshes ten times a second; otherwise it keeps no
// timer.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "games_ui/stage/liquid/pack_palette.h"

namespace qv::stage {

class LiquidSurface;
class StageModel;
class StyleDirector;

// What a plate shows.
struct DuelPlateState {
  QString name;
  QString initial;  // the first character, upper-cased; "?" for no name
  bool active = false;
  QString label;  // the name, then two spaces and the turn label when active
  Argb urgency = 0;
  double bar = 1;  // width fraction of the time bar (active plates)
  friend bool operator==(const DuelPlateState&, const DuelPlateState&) = default;
};

// The first user-perceived character upper-cased, or "?".
QString duelInitial(const QString& name);

class DuelPlate;
class DuelCentre;

class LiquidDuelHud final : public QWidget {
 public:
  static constexpr base::Millis kRefresh{100};
  // On a stage drawn by the processor every refresh repaints the board
  // through its effects: the bar and seconds move at the stage clock's
  // ambient rate there.
  static constexpr base::Millis kSoftwareRefresh{200};
  static constexpr int kCentreWidth = 64;

  LiquidDuelHud(StageModel& model, const StyleDirector& director, base::Scheduler& scheduler,
                std::string turnLabel, std::string caption, QWidget* parent = nullptr);
  ~LiquidDuelHud() override;

  // New texts from the turn display's rebuild.
  void setTexts(std::string turnLabel, std::string caption);
  // The refresh's period while a turn clock runs (kRefresh unless set).
  void setRefreshPeriod(base::Millis period);
  void rebuild();

  // The share of the turn left: 1 without an active timer with a total.
  double remaining() const;
  // Whole seconds left (rounded up, never below 0), or "-" without a timer.
  QString seconds() const;
  // The seconds as said: "12 seconds left", or "No time limit".
  QString spokenSeconds() const;
  // The element under the round that shows and names the seconds.
  QWidget* secondsNode() const noexcept;
  const DuelPlateState& plateState(int side) const noexcept;
  LiquidSurface* plate(int side) const noexcept;
  LiquidSurface* chip(int side) const noexcept;
  bool refreshing() const noexcept { return refresh_.active(); }
  int rebuilds() const noexcept { return rebuilds_; }
  QSize sizeHint() const override { return {300, 40}; }

 private:
  void arm();
  LiquidStyle style() const;

  StageModel& model_;
  const StyleDirector& director_;
  base::Scheduler& scheduler_;
  std::string turnLabel_, caption_;
  base::TimerHandle refresh_;
  base::Millis refreshPeriod_ = kRefresh;
  base::Subscription modelSub_;
  LiquidSurface* plates_[2] = {nullptr, nullptr};
  LiquidSurface* chips_[2] = {nullptr, nullptr};
  DuelPlate* contents_[2] = {nullptr, nullptr};
  DuelCentre* centre_ = nullptr;
  DuelPlateState states_[2];
  int rebuilds_ = 0;
};

}  // namespace qv::stage
