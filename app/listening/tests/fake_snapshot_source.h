/*
 * Lets a test play the part of the snapshot source: set() replaces the snapshot and tells the
 * subscribers, while snapshotOf() builds one from the few fields tests care about.
 */
#pragma once
// A listening snapshot source whose snapshot the test sets.
#include "base/broadcast.h"
#include "listening/listening_snapshot.h"

namespace qv::listening::testing {

struct FakeSnapshotSource final : ListeningSnapshotSource {
  ListeningSnapshot current;
  base::Broadcast<ListeningSnapshot> changes;

  ListeningSnapshot snapshot() const override { return current; }
  base::Subscription subscribeChanges(std::function<void(const ListeningSnapshot&)> fn) override {
    return changes.subscribe(std::move(fn));
  }
  void set(ListeningSnapshot s) {
    // Stored before the emit, so a subscriber that calls snapshot() from its callback already
    // reads the new value.
    current = s;
    changes.emit(s);
  }
};

inline ListeningSnapshot snapshotOf(ListeningMode mode, PlaybackPhase phase, double behind = 0) {
  ListeningSnapshot s;
  s.mode = mode;
  s.phase = phase;
  s.telemetry.behindLiveSeconds = behind;
  return s;
}

}  // namespace qv::listening::testing
