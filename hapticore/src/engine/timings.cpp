/*
 * One process-wide set of wait times is kept behind a mutex; scaled makes a shortened copy that
 * setTimings can install and timings hands out.
 */
#include "engine/timings.h"

#include <atomic>
#include <mutex>

namespace qv::hapticore {

namespace {
std::mutex gTimingsMutex;
Timings* gTimings = new Timings;  // never freed: detached engines may read it at exit
}  // namespace

// Integer division rounds down: 75 ms by 10 gives 7 ms, and 75 by 100 gives 0. The divisor must
// not be 0.
Timings Timings::scaled(int by) const {
  Timings t = *this;
  for (ms* v :
       {&t.scanRestartWindow, &t.denyWindow, &t.closeLinkLimit, &t.leftoverCloseLimit,
        &t.disconnectMinimum, &t.shutdownStopLimit, &t.shutdownBackendLimit, &t.sensorRetryCap,
        &t.stopAttemptLimit, &t.batteryPoll, &t.adapterPoll, &t.offerExpiry, &t.connectTimeout,
        &t.releaseTimeout, &t.releasePause, &t.peripheralDisconnect, &t.bleMessageGap})
    *v = ms(v->count() / by);
  return t;
}

const Timings& timings() {
  std::lock_guard lock(gTimingsMutex);
  return *gTimings;
}

void setTimings(const Timings& t) {
  std::lock_guard lock(gTimingsMutex);
  *gTimings = t;
}

}  // namespace qv::hapticore
