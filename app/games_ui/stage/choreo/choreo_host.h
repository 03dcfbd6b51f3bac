// The flights of one stage: pieces in the air between cells, stepped frame
// by frame by the stage's choreography layer. The host lives with its
// stage's placement; it is closed while no layer is attached to it.
#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "base/broadcast.h"
#include "base/scheduler.h"
#include "games_ui/stage/choreo/choreo_sig.h"
#include "games_ui/stage/model/stage_enums.h"

namespace qv::stage {

struct Flight {
  std::uint64_t id = 0;
  QPointF from, to;  // centres, stage coordinates
  QSizeF size;
  QPointer<QWidget> child;
  QImage picture;  // the child as it looked at launch
  ChoreoRole role = ChoreoRole::mine;
  bool strong = false;
  double cell = 60;
  ChoreoSig sig;
  std::function<void()> onLand;
  bool quiet = false;
  double fast = 1;
  double delayLeft = 0;  // ms

  double elapsed = 0;  // ms of flight time
  bool landed = false;
  std::vector<QPointF> trail;
  QPointF position;
  double scale = 1;
  double rotation = 0;
  QPointF squash{1, 1};  // x and y factors
  double opacity = 1;
};

class ChoreoHost {
 public:
  using OnLanded = std::function<void(const Flight&)>;
  static constexpr double kSettleS = 0.14;
  static constexpr double kMaxStepMs = 50;

  std::vector<Flight> flights;  // launch order
  // Closed once its last layer went; a new layer reopens it.
  bool closed() const noexcept { return hadLayer_ && layers_ <= 0; }
  // A layer is there to step flights.
  bool live() const noexcept { return layers_ > 0; }
  int layers() const noexcept { return layers_; }
  void attachLayer();
  void detachLayer();
  bool busy() const noexcept { return !flights.empty(); }

  void add(Flight flight);
  // One frame of `dt` ms for every flight; then each landed flight, in
  // order, goes to `onLanded`, and flights done settling are removed.
  void step(double dt, const OnLanded& onLanded);
  // A one-shot step of this host's; it is dropped with the host.
  void later(base::Scheduler& scheduler, base::Millis delay, std::function<void()> fn);
  std::size_t pendingTimers();

  base::Subscription listen(std::function<void()> fn) { return changed_.subscribe(std::move(fn)); }
  void notify() { changed_.emit(); }

 private:
  base::Broadcast<> changed_;
  std::vector<base::TimerHandle> timers_;
  std::uint64_t nextId_ = 1;
  int layers_ = 0;
  bool hadLayer_ = false;
};

// The pose of one flight after `elapsed` ms of flight time; appends to and
// clears the trail as the flight does. Exposed for tests and the gallery.
void poseFlight(Flight& f);

}  // namespace qv::stage
