// Friends' public keys across restarts: the key-change tracker's record in
// the plain store, loaded once per process.
#pragma once

#include <QCoroTask>

namespace qv::base {
class Scheduler;
}
namespace qv::engine {
class BinaryMessenger;
}
namespace qv::room_media {
class KeyChangeTracker;
}

namespace qv::chats {

inline constexpr const char* kFriendKeysKey = "quorvanta.friendkeys.v1";

// The first call loads the record over its own client of the plain
// channel into the tracker; later calls return the same load. Saving is
// installed only after a read that answered, so a store that failed to
// read is never overwritten by this run's few keys. The messenger, the
// scheduler and the tracker live for the process.
QCoro::Task<> ensureFriendKeysLoaded(engine::BinaryMessenger& messenger, base::Scheduler& scheduler,
                                     room_media::KeyChangeTracker& tracker);
QCoro::Task<> ensureFriendKeysLoaded(engine::BinaryMessenger& messenger,
                                     base::Scheduler& scheduler);

// Forgets the process's load (tests).
void resetFriendKeysLoadForTests();

}  // namespace qv::chats
