// What the choreography and the hero moments do to the stage they run on:
// its size, freeze, impacts, push, stage effects, sounds, flash admission
// and geometry. The stage's placement implements it; tests record it.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>

#include "games_ui/stage/model/stage_enums.h"

class QWidget;

namespace qv::base {
class Scheduler;
}
namespace qv::games {
class GameSounds;
}

namespace qv::stage {

class ChoreoHost;

class ChoreoStage {
 public:
  ChoreoStage();
  virtual ~ChoreoStage();
  ChoreoStage(const ChoreoStage&) = delete;
  ChoreoStage& operator=(const ChoreoStage&) = delete;

  // Zero while the stage is not laid out.
  virtual QSizeF stageSize() const = 0;
  // True during a hit-stop.
  virtual bool frozen() const = 0;
  virtual std::int64_t hitStop(std::int64_t ms) = 0;
  // The placement wave, the push when `push` (and motion is not reduced),
  // the stage impact and, with `audio`, the style's landing sound.
  virtual void impact(QPointF centre, bool mine, bool push, double cell, bool audio = true) = 0;
  // Runs the stage's push forward from the start: the stage jolts.
  virtual void pushStage() = 0;
  // The stage effect of a reaction kind at a point in stage fractions.
  virtual void stageKind(ReactionKind kind, QPointF fraction, bool remote) = 0;
  // Null when the stage has no sounds.
  virtual games::GameSounds* sounds() const = 0;
  // Asks the flash limiter for a soft flash now, 0.5 s over 0.03 of the stage.
  virtual bool admitSoftFlash() = 0;
  // The box in stage coordinates; none unless both it and the stage are
  // attached and laid out.
  virtual std::optional<QRectF> rectOf(const QWidget* box) const = 0;
  virtual base::Scheduler& scheduler() = 0;

  // The stage's one registry of flights; it lives as long as this object.
  ChoreoHost& choreoHost();

 private:
  std::unique_ptr<ChoreoHost> host_;
};

}  // namespace qv::stage
