// A stage for choreography and hero tests: on virtual time, logging every
// impact, push, stage effect, hit-stop and sound, with a flash limiter on
// the virtual clock.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "game_fx/flash_governor.h"
#include "games_ui/sounds/game_sounds.h"
#include "games_ui/stage/choreo/choreo_stage.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage::testing {

// Calls are kept in order within a list, but nothing tells the order between two lists.
struct StageLog {
  struct Impact {
    QPointF at;
    bool mine, push;
    double cell;
    bool audio;
  };
  struct Kind {
    ReactionKind kind;
    // In fractions of the stage, while Impact::at is in stage coordinates.
    QPointF at;
    bool remote;
  };
  std::vector<Impact> impacts;
  std::vector<Kind> kinds;
  std::vector<std::int64_t> hitStops;
  int pushes = 0;
  std::vector<std::string> sounds;  // "tap", "win", or the cue's name
};

// Turns the two system sounds into log entries. It keeps a reference, so the log must outlive it.
class RecordingSystemSounds final : public games::SystemSounds {
 public:
  explicit RecordingSystemSounds(StageLog& log) : log_(log) {}
  void alert() override { log_.sounds.push_back("win"); }
  void click() override { log_.sounds.push_back("tap"); }

 private:
  StageLog& log_;
};

// The names the tests compare with; "?" is left for a value outside the enum.
inline const char* cueName(games::GameCue c) {
  switch (c) {
    case games::GameCue::whoosh: return "whoosh";
    case games::GameCue::thud: return "thud";
    case games::GameCue::snap: return "snap";
    case games::GameCue::plop: return "plop";
    case games::GameCue::chime: return "chime";
  }
  return "?";
}

class RecordingStage final : public ChoreoStage {
 public:
  // Members are built in the order they are declared: `log` must stay above `system_`, and
  // `system_` above `sounds_`, as each is handed to the next. The hook is shared by the process,
  // so of two stages alive at once the later one gets the cues.
  RecordingStage(base::VirtualScheduler& scheduler, QSizeF size = {800, 600})
      : size_(size), scheduler_(scheduler), system_(log), sounds_(system_) {
    // Cues are told apart through the process-wide cue hook.
    games::GameSounds::setCueHook([this](games::GameCue c, const std::vector<std::uint8_t>&) {
      log.sounds.push_back(cueName(c));
      return true;
    });
  }
  // The hook captures `this` and must not outlive the stage.
  ~RecordingStage() override { games::GameSounds::setCueHook({}); }

  QSizeF stageSize() const override { return size_; }
  bool frozen() const override { return scheduler_.clock().monotonicMs() < frozenUntil_; }
  // Gives back the end of the hold on the virtual clock, not its length. A new hold replaces the
  // old end: 100 ms asked for at 160 freezes until 260, and at 260 the stage is free again.
  std::int64_t hitStop(std::int64_t ms) override {
    log.hitStops.push_back(ms);
    frozenUntil_ = scheduler_.clock().monotonicMs() + ms;
    return frozenUntil_;
  }
  void impact(QPointF centre, bool mine, bool push, double cell, bool audio) override {
    log.impacts.push_back({centre, mine, push, cell, audio});
  }
  // Counts direct jolts only; a push asked for through impact() is in that entry's `push`.
  void pushStage() override { ++log.pushes; }
  void stageKind(ReactionKind kind, QPointF fraction, bool remote) override {
    log.kinds.push_back({kind, fraction, remote});
  }
  // The interface wants a mutable pointer from a const method, hence the cast.
  games::GameSounds* sounds() const override {
    return withSounds ? const_cast<games::GameSounds*>(&sounds_) : nullptr;
  }
  // The limiter takes seconds, so the clock's milliseconds are divided by 1000.
  bool admitSoftFlash() override {
    return flashes.admit(fx::FxFlashClass::soft, scheduler_.clock().monotonicMs() / 1000.0, 0.5,
                         0.03);
  }
  // None until a test sets `stage`, and none for `stage` itself, since a widget is not its own
  // ancestor.
  std::optional<QRectF> rectOf(const QWidget* box) const override {
    if (box == nullptr || stage == nullptr || !stage->isAncestorOf(box)) return std::nullopt;
    if (box->width() <= 0 || box->height() <= 0) return std::nullopt;
    return QRectF(QRectF(box->rect()).translated(box->mapTo(stage, QPoint(0, 0))));
  }
  base::Scheduler& scheduler() override { return scheduler_; }

  // An empty size stands for a stage that is not laid out.
  void setSize(QSizeF s) { size_ = s; }

  StageLog log;
  fx::FlashGovernor flashes;
  bool withSounds = true;
  QWidget* stage = nullptr;  // the box anchors are measured in

 private:
  QSizeF size_;
  base::VirtualScheduler& scheduler_;
  RecordingSystemSounds system_;
  games::GameSounds sounds_;
  std::int64_t frozenUntil_ = 0;
};

}  // namespace qv::stage::testing
