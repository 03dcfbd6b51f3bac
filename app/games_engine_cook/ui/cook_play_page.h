#pragma once
// The solo cook screen: one kitchen played alone, switching between both
// chefs, or with the partner bot as chef 2. It owns the run (the kitchen,
// the bot, the controls, the sounds), steps it at 30 ticks a second from
// the frame ticker, and shows the head-up bar over the kitchen with the
// Start, Paused and result cards. Results go to the personal bests.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "games_engine_cook/bot/cook_bot.h"
#include "games_engine_cook/paint/cook_camera.h"
#include "games_engine_cook/progress/cook_progress.h"
#include "games_engine_cook/sim/cook_sim.h"
#include "games_engine_cook/ui/cook_screen_env.h"

class QLabel;

namespace qv::ui {
class FrameTicker;
class Route;
}  // namespace qv::ui

namespace qv::games::cook {

class CookAudio;
class CookControls;
class CookHud;
class CookKeyboard;
class CookWorldView;

class CookPlayPage : public QWidget {
 public:
  static constexpr std::int64_t kTickUs = 33'333;
  static constexpr int kMaxTicksPerFrame = 5;
  static inline const char* kHelp =
      "WASD or arrows: move.\nSpace or E: grab, drop, serve.\nF or Shift: chop, wash, spray "
      "(hold).\nQ: dash. R: throw (where a level allows).\n1, 2, 3: emotes.\nFire: take the "
      "extinguisher, hold F at it.\nTab: switch chef. Esc: pause.\nTouch: stick on the left, A "
      "and B on the right.";

  struct Args {
    std::string levelId;
    CookDifficulty difficulty;
    CookMode mode = CookMode::campaign;
    std::optional<CookBotSkill> bot;
    std::string day;  // the daily kitchen's date; empty otherwise
  };

  CookPlayPage(Args args, CookScreenEnv env, QWidget* parent = nullptr);
  ~CookPlayPage() override;

  // The route that shows a play page on a navigator.
  static std::unique_ptr<ui::Route> route(Args args, CookScreenEnv env);

  // One display frame, `elapsedUs` after the ticker started.
  void onTicker(std::int64_t elapsedUs);
  void restart();
  void togglePause();
  void switchChef();
  // The next campaign level this run opens the way to, if any.
  const CookLevel* next() const;
  // The stored best of the run's mode.
  std::int64_t best() const;
  // Drives the controlled chef instead of the player's controls (tools).
  void setInputSource(std::function<CookInput(const CookSim&)> source);

  const Args& args() const noexcept { return args_; }
  const CookSim& sim() const noexcept { return *sim_; }
  const CookBot* bot() const noexcept { return bot_.get(); }
  bool started() const noexcept { return started_; }
  bool paused() const noexcept { return paused_; }
  bool recorded() const noexcept { return recorded_; }
  int selfIndex() const noexcept { return selfIndex_; }
  std::int64_t accumulatorUs() const noexcept { return accumulatorUs_; }
  const QString& unlockNote() const noexcept { return unlockNote_; }
  CookControls& controls() noexcept { return *controls_; }
  CookKeyboard& keyboard() noexcept { return *keyboard_; }
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  base::Broadcast<>& repaint() noexcept { return repaint_; }
  QWidget* playArea() const noexcept { return playArea_; }

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void newSim();
  void step();
  void record();
  void rebuild();
  void layoutPlayArea();
  void watchPointers(QWidget* root);
  void pointer(QObject* watched, QEvent* event);
  QWidget* overlay(const QString& title, const QString& body, QWidget* extra);
  QWidget* startCard();
  QWidget* pauseCard();
  QWidget* resultCard();
  QWidget* touchButtons();
  void close();
  void goNext();
  void openSettings();
  static void retire(QWidget*& widget);

  Args args_;
  CookScreenEnv env_;
  const CookLevel* level_ = nullptr;
  std::unique_ptr<CookSim> sim_;
  std::unique_ptr<CookBot> bot_;
  std::function<CookInput(const CookSim&)> inputSource_;
  base::Broadcast<> repaint_;
  std::unique_ptr<CookKeyboard> keyboard_;
  std::unique_ptr<CookControls> controls_;
  std::unique_ptr<CookAudio> audio_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  CookCamera camera_;
  int selfIndex_ = 0;
  bool started_ = false;
  bool paused_ = false;
  bool recorded_ = false;
  bool shown_ = false;
  std::int64_t accumulatorUs_ = 0;
  std::int64_t lastElapsedUs_ = 0;
  QString unlockNote_;

  CookHud* hud_ = nullptr;
  QWidget* playArea_ = nullptr;
  CookWorldView* world_ = nullptr;
  QWidget* emotes_ = nullptr;
  QWidget* touch_ = nullptr;
  QWidget* overlay_ = nullptr;
  base::LifetimeGuard guard_;
};

}  // namespace qv::games::cook
