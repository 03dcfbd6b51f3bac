// The stage's topmost layer: the ready-set-go intro of a round, the turn
// transition when the turn passes (the flat pack only), and the finish
// banner when the game is won, lost or drawn, each when the style's extras
// ask for it. It writes the model's intro and turn-shift flags and leaves
// them cleared when it goes.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scheduler.h"
#include "base/subscription.h"
#include "games_ui/stage/model/stage_enums.h"
#include "games_ui/stage/ui/text/stage_banner.h"

namespace qv::base {
class Clock;
}
namespace qv::ui {
class FrameTicker;
}

namespace qv::stage {

class StageModel;
class StageScope;
class TurnCues;

// Makes every stage view stack the overlays over its layers, with the turn
// cues living as long as they do.
void installStageTurnLayer();

class StageOverlays final : public QWidget {
 public:
  static constexpr base::Millis kStep{750};
  static constexpr base::Millis kReducedStep{600};
  static constexpr base::Millis kFinish{2400};
  static constexpr std::int64_t kTransitionGapMs = 350;
  enum class Icon { trophy, handshake };

  StageOverlays(StageScope& scope, base::Scheduler& scheduler, const base::Clock& clock,
                QWidget* parent = nullptr);
  ~StageOverlays() override;

  const std::vector<std::string>& introSteps() const noexcept { return steps_; }
  std::optional<std::string> introText() const;
  int introIndex() const noexcept { return index_; }
  const std::optional<std::string>& finishText() const noexcept { return finish_; }
  StageBannerKind finishKind() const noexcept { return finishKind_; }
  const std::optional<StageTurnSpec>& turnSpec() const noexcept { return turn_; }
  int transitions() const noexcept { return transitions_; }
  // The finish card's placement: the centre or, compact, the bottom-right.
  QRectF finishBox() const;
  // Skips the intro (a tap does it).
  void skipIntro();
  // What takes the presses while the intro shows; null otherwise.
  QWidget* introVeil() const noexcept { return introVeil_; }
  // Keeps the stage's turn cues for as long as the layer lives.
  void holdCues(std::unique_ptr<TurnCues> cues);
  TurnCues* cues() const noexcept { return cues_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void attach();
  void onEvent(StageEvent event);
  void startIntro(int round);
  void introTick();
  void startTransition();
  void showFinish(std::string text, Icon icon, StageBannerKind kind);
  void sync();
  bool reduced() const;
  bool liquid() const;
  std::int64_t nowMs() const;

  StageScope& scope_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  StageModel* model_ = nullptr;
  base::Subscription scopeSub_, eventSub_;

  std::vector<std::string> steps_;
  std::vector<StageBannerKind> kinds_;
  int index_ = 0;
  base::TimerHandle introTimer_;

  std::optional<std::string> finish_;
  Icon icon_ = Icon::trophy;
  StageBannerKind finishKind_ = StageBannerKind::win;
  base::TimerHandle finishTimer_;

  std::optional<StageTurnSpec> turn_;
  int transitions_ = 0;
  std::optional<std::int64_t> lastTransitionMs_;
  base::TimerHandle turnTimer_;

  // The banners and the tweens of the finish and the transition band.
  StageBannerText* introBanner_ = nullptr;
  // Takes the presses while the intro shows; a barrier and a modal veil to
  // the press audit and screen readers.
  QWidget* introVeil_ = nullptr;
  StageBannerText* finishBanner_ = nullptr;
  QWidget* band_ = nullptr;
  std::unique_ptr<ui::FrameTicker> finishTicker_, bandTicker_;
  double finishT_ = 0, bandT_ = 0;
  std::unique_ptr<TurnCues> cues_;
};

}  // namespace qv::stage
