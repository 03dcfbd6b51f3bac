/*
 * Copies the state of a StageSource into the fields of a StageModel. The constructor subscribes
 * and syncs once; after that each change of the source reruns the whole sync, which ends in a
 * single notify, so listeners see all fields updated together. Timer and game views are loose
 * JSON, read by helpers that turn a missing or mistyped entry into 0, false or nothing.
 */
#include "games_ui/stage/model/controller_stage_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::stage {

namespace {

// Fractions are cut towards zero, so 1999.9 gives 1999 and -1.5 gives -1.
std::int64_t truncatedMs(const games::Json& view, const char* key) {
  if (!view.is_object()) return 0;
  const auto it = view.find(key);
  if (it == view.end() || !it->is_number()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  const double d = it->get<double>();
  if (!std::isfinite(d)) return 0;
  // Casting a double outside the int64 range is undefined, so the value is clamped first; 9.0e15
  // also stays below 2^53, where doubles still hold whole numbers exactly.
  constexpr double kMax = 9.0e15;
  return static_cast<std::int64_t>(std::trunc(std::clamp(d, -kMax, kMax)));
}

bool isTrue(const games::Json& view, const char* key) {
  if (!view.is_object()) return false;
  const auto it = view.find(key);
  return it != view.end() && it->is_boolean() && it->get<bool>();
}

// A number stored as floating point, even 3.0, is refused, and so is one that does not fit an int.
std::optional<int> integral(const games::Json& view, const char* key) {
  if (!view.is_object()) return std::nullopt;
  const auto it = view.find(key);
  if (it == view.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(v);
}

}  // namespace

ControllerStageModel::ControllerStageModel(StageSource& source, const base::Clock& clock,
                                           base::Scheduler& scheduler)
    : StageModel(clock, source.stageSounds(), &source.stageBus()),
      source_(source),
      scheduler_(scheduler) {
  sub_ = source_.listenStage([this] { sync(); });
  sync();
}

ControllerStageModel::~ControllerStageModel() {
  // dispose returns early when it has already run, so an explicit call before destruction does no
  // harm.
  ControllerStageModel::dispose();
}

void ControllerStageModel::sync() {
  if (disposed()) return;
  const bool finished = source_.stageFinished();

  const games::Json timer = source_.stageTimerView();
  setTimer(truncatedMs(timer, "remainingMs"), isTrue(timer, "running"), isTrue(timer, "active"),
           truncatedMs(timer, "totalMs"));

  const std::optional<std::string> session = source_.stageSessionId();
  // The outer optional is empty only before the first sync, so a source that starts without a
  // session still counts as new and sets the round to 1.
  if (!lastSessionId_ || *lastSessionId_ != session) {
    lastSessionId_ = session;
    round = 1;
    // A session that is already over when first seen gets no intro.
    if (session && !finished) {
      intro().set(true);
      introTimer_ = scheduler_.after(kIntro, [this] { intro().set(false); });
    }
  }

  const games::Json view = source_.stageGameView();
  const auto l = integral(view, "lives");
  const auto ml = integral(view, "maxLives");
  // Lives are shown as a pair or not at all: 2 lives with a maximum of 0 clears both.
  if (l && ml && *ml >= 1) {
    lives = l;
    maxLives = ml;
  } else {
    lives.reset();
    maxLives.reset();
  }

  peerName = source_.stagePeerName();
  const bool playing = source_.stagePlaying();
  const auto holder = source_.stageTurnHolder();
  myTurn = playing && holder && *holder == source_.stageSelfId();
  // While playing with no turn holder the turn is open to all; when not playing, both flags are
  // false.
  openTurn = playing && !holder;
  phase = finished ? StagePhase::finished : StagePhase::playing;
  if (finished) {
    const auto winner = source_.stageWinner();
    outcome = !winner                            ? StageOutcome::draw
              : *winner == source_.stageSelfId() ? StageOutcome::win
                                                 : StageOutcome::lose;
  } else {
    outcome = StageOutcome::none;
  }
  notify();
}

void ControllerStageModel::dispose() {
  if (disposed()) return;
  // The subscription and the timer both call back into this object, so they go before the base is
  // disposed.
  sub_ = {};
  introTimer_.cancel();
  StageModel::dispose();
}

}  // namespace qv::stage
