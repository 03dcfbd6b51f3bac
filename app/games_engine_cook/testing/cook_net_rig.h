#pragma once
// A host and a guest kitchen joined by a simulated link, playing the
// realtime runner's roles: the guest numbers its inputs with a 16-bit
// sequence, predicts its own chef and keeps at most 30 unacknowledged
// inputs; the host applies one queued guest input per tick (repeating the
// last one for a few ticks when none is there), ticks, and sends snapshots
// with the sequence it last applied; snapshots arrive late by a latency
// plus jitter, and may be lost, as may inputs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "games_engine_cook/sim/cook_sim.h"

namespace qv::games::cook::testing {

struct NetConditions {
  int inputLatency = 3;     // ticks
  int snapshotLatency = 3;  // ticks (100 ms)
  int snapshotJitter = 0;   // ticks either way
  int snapshotEvery = 2;    // host ticks between snapshots
  double snapshotLoss = 0.0;
  double inputLoss = 0.0;
  int repeatTicks = 3;  // host repeats the last guest input this long
  std::uint32_t seed = 1;
};

struct Reconcile {
  int tick = 0;
  int predError = 0;
  double corrX = 0, corrY = 0;          // after the reconcile
  double prevCorrX = 0, prevCorrY = 0;  // before it
  int pending = 0;
};

struct RigReport {
  std::vector<Reconcile> reconciles;
  int maxPending = 0;
  std::string hostResult;
  std::string guestResult;
  int ticks = 0;
};

using InputPolicy = std::function<CookInput(const CookSim& view, int tick)>;

// Runs until the host's match ends or ticks have passed; then delivers the
// host's last snapshot to the guest.
RigReport runRig(const CookLevel& level, CookDifficulty difficulty, bool endless, std::int64_t seed,
                 const InputPolicy& host, const InputPolicy& guest, const NetConditions& net,
                 int ticks);

// Random sticks held for a while, with dashes: movement the guest can
// predict exactly.
InputPolicy wanderer(std::uint32_t seed);

}  // namespace qv::games::cook::testing
