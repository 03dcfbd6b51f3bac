#pragma once
// The screen of a cook match between the two people of a call. The games
// feature's realtime runner advances the kitchen (authoritatively on the
// host; on the guest it predicts the own chef and replays over each host
// snapshot); this view sits on top: every frame it draws the kitchen, gives
// the runner the local input, smooths the guest's own chef after a
// correction, draws the friend one render delay in the past between
// snapshots, turns new kitchen events into toasts and sounds, shows the
// link and the match state as chips and cards, lets the host hand an absent
// friend's chef to a bot, and records the personal best at the end.
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/lifetime_guard.h"
#include "games_engine_cook/paint/cook_camera.h"
#include "games_engine_cook/sim/cook_sim.h"
#include "games_engine_cook/ui/cook_screen_env.h"
#include "games_ui/ui/board/game_view_context.h"

namespace qv::ui {
class FrameTicker;
}

namespace qv::games {
class RealtimeSessionRunner;
}

namespace qv::games::cook {

class CookAudio;
class CookBot;
class CookControls;
class CookHud;
class CookKeyboard;
class CookWorldView;

// The match as the view shows it.
enum class RealtimeStatus { running, localPaused, peerPaused, autoPaused, reconnecting, finished };

// The kitchen of a runner, or null when its session is no cook game.
CookSim* cookSimOf(RealtimeSessionRunner* runner);

class CookCoopView : public QWidget {
 public:
  static constexpr std::int64_t kPendingMs = 250;
  static constexpr std::int64_t kToastMs = 1500;
  static constexpr std::int64_t kCoverOfferMs = 8000;
  // Up to 2 s of kitchen ticks in: still the start, held for "Ready".
  static constexpr int kReadyHoldTicks = 60;
  static constexpr int kNoSizeWidth = 400;
  static inline const char* kKeys =
      "WASD or arrows: move. Space or E: grab, drop, serve. F or Shift: chop (hold). Q: dash. R: "
      "throw. 1 2 3: emotes.";

  // The guest's optimistic grab or drop: the item drawn at the cell.
  struct Pending {
    int cell = -1;
    int item = kNoItem;
  };

  // `env` gives the sounds; a missing clock or scheduler is the
  // controller's, so the view keeps the runner's time.
  CookCoopView(const GameViewContext& context, CookScreenEnv env, QWidget* parent = nullptr);
  ~CookCoopView() override;

  // One display frame, `elapsedUs` after the ticker started: the frame's
  // step, then the repaint.
  void onTicker(std::int64_t elapsedUs);
  // Everything of a frame but the repaint.
  void frameStep(std::int64_t elapsedUs);
  // What the runner asks once per tick: the own chef's input, 3 bytes.
  std::vector<std::uint8_t> localInput();
  void togglePause();
  void startCover();
  void stopCover();
  // The look of a chef: the own chosen one, the friend's announced one
  // (0 unless it is 0 to 11); chef 2 changes when both are the same.
  int skinOf(int chef) const;
  // Where the painter draws a chef (1/256 cell units).
  std::array<double, 2> chefPosition(int chef) const;

  RealtimeSessionRunner* runner() const noexcept { return runner_; }
  CookSim* sim() const noexcept { return sim_; }
  int ownIndex() const;
  bool isHost() const;
  RealtimeStatus status() const noexcept { return status_; }
  const std::optional<Pending>& pending() const noexcept { return pending_; }
  const QString& toast() const noexcept { return toast_; }
  int lastEventSeq() const noexcept { return lastEventSeq_; }
  // New kitchen events taken since the binding.
  int eventsTaken() const noexcept { return eventsTaken_; }
  bool offerCover() const noexcept { return offerCover_; }
  bool friendBack() const noexcept { return friendBack_; }
  bool covering() const noexcept { return coverBot_ != nullptr; }
  bool resultRecorded() const noexcept { return resultRecorded_; }
  // The kitchen is held at its start until this side has read the controls
  // card and pressed "Ready"; the friend's card says it waits meanwhile.
  bool awaitingReady() const noexcept { return holdingForReady_; }
  void ready();
  const ChefInterpolator& interpolator() const noexcept { return interpolator_; }
  // The best key of this match: endless or campaign, by level.
  std::string bestKey() const;
  // The view's clock in ms.
  std::int64_t nowMs() const;
  CookControls& controls() noexcept { return *controls_; }
  CookKeyboard& keyboard() noexcept { return *keyboard_; }
  ui::FrameTicker& ticker() noexcept { return *ticker_; }
  QWidget* board() const noexcept { return board_; }
  // How often the screen was built.
  int builds() const noexcept { return builds_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What a build shows; a frame rebuilds when it changes.
  struct Shown {
    RealtimeSessionRunner* runner = nullptr;
    RealtimeStatus status = RealtimeStatus::running;
    bool started = false;
    bool holding = false;
    bool peerHolding = false;
    bool finished = false;
    bool recorded = false;
    QString toast;
    bool covering = false;
    bool friendBack = false;
    bool offerCover = false;
    bool relayed = false;
    bool shaky = false;
    bool shedding = false;
    bool touch = false;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  int friendSkin() const;
  void sync();
  void bind(RealtimeSessionRunner* runner);
  void markPending();
  void consumeEvents(const CookSim& sim, std::int64_t now);
  void watchFriend(std::int64_t now);
  RealtimeStatus computeStatus() const;
  bool running() const;
  bool matchOver() const;
  void record();
  Shown shownNow() const;
  void rebuild();
  void layoutBoard();
  QRect boardRect() const;
  void watchPointers(QWidget* root);
  void pointer(QObject* watched, QEvent* event);
  QWidget* overlay(const QString& title, const QString& body, QWidget* extra);
  QWidget* stateCard();
  QWidget* introCard();
  QString introText(bool checking) const;
  QWidget* resultCard();
  QWidget* linkChips();
  QWidget* coverBar();
  QWidget* touchButtons();
  void openSettings();
  static void retire(QWidget*& widget);

  GameViewContext context_;
  CookScreenEnv env_;
  std::unique_ptr<ui::FrameTicker> ticker_;
  std::unique_ptr<CookAudio> audio_;
  base::Broadcast<> repaint_;
  std::unique_ptr<CookKeyboard> keyboard_;
  std::unique_ptr<CookControls> controls_;
  ChefInterpolator interpolator_;
  CookCamera camera_;
  std::int64_t clockStartMs_ = 0;
  std::int64_t lastElapsedUs_ = 0;
  RealtimeSessionRunner* runner_ = nullptr;
  CookSim* sim_ = nullptr;
  std::optional<std::string> boundSession_;
  int lastSnapshotCount_ = -1;
  int lastEventSeq_ = -1;
  int eventsTaken_ = 0;
  bool resultRecorded_ = false;
  bool holdingForReady_ = false;
  bool readyAsked_ = false;  // once per runner
  QString toast_;
  std::int64_t toastUntilMs_ = 0;
  std::optional<Pending> pending_;
  std::int64_t pendingUntilMs_ = 0;
  bool grabWasDown_ = false;
  RealtimeStatus status_ = RealtimeStatus::running;
  std::shared_ptr<CookBot> coverBot_;
  std::int64_t friendAwaySinceMs_ = -1;
  bool offerCover_ = false;
  bool friendBack_ = false;
  bool shownOnce_ = false;
  int builds_ = 0;
  std::optional<Shown> built_;
  base::Subscription controllerSub_;

  QWidget* message_ = nullptr;
  CookHud* hud_ = nullptr;
  QWidget* board_ = nullptr;
  CookWorldView* world_ = nullptr;
  QWidget* emotes_ = nullptr;
  QWidget* touch_ = nullptr;
  QWidget* toastChip_ = nullptr;
  QWidget* chips_ = nullptr;
  QWidget* cover_ = nullptr;
  QWidget* overlay_ = nullptr;
  base::LifetimeGuard guard_;
};

}  // namespace qv::games::cook
