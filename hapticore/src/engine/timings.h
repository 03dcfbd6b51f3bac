#pragma once

#include <chrono>

namespace qv::hapticore {

// Every fixed wait of the engine in one place. The library uses these
// values as they stand; the library's own tests may scale them.
struct Timings {
  using ms = std::chrono::milliseconds;
  ms scanRestartWindow{10000};  // an automatic rescan restarts at most this often
  ms denyWindow{20000};         // a user-disconnected address stays away this long
  ms closeLinkLimit{1500};      // each live link at shutdown
  ms leftoverCloseLimit{3000};  // a dropped device's leftover connection
  ms disconnectMinimum{6000};   // a user disconnect's own time limit, at least
  ms shutdownStopLimit{2000};   // stop everything at shutdown
  ms shutdownBackendLimit{2000};
  ms sensorRetryCap{2000};
  ms stopAttemptLimit{1000};  // each stop attempt, however long other calls may take
  ms batteryPoll{30000};      // a connected toy's battery is read again this often
  // Bluetooth LE hardware manager.
  ms adapterPoll{1000};
  ms offerExpiry{6000};
  ms connectTimeout{20000};
  ms releaseTimeout{3000};
  ms releasePause{2000};
  ms peripheralDisconnect{5000};
  ms bleMessageGap{75};

  // Every wait divided by `by` (tests only).
  Timings scaled(int by) const;
};

const Timings& timings();
// Tests only: replaces the values for engines created from now on.
void setTimings(const Timings& t);

}  // namespace qv::hapticore
