/*
 * Loads the friends' key record from the plain store into the tracker and lets the tracker save
 * later changes back. The result kept in processLoad() makes repeated calls join one load. Read
 * and write failures are swallowed, so callers can wait for the load but do not learn whether it
 * succeeded.
 */
#include "social/friend_keys.h"

#include <memory>
#include <optional>
#include <string>

#include "base/async_result.h"
#include "base/detached_task.h"
#include "persistence/app_persistence.h"
#include "room_media/chat/key_change_tracker.h"

namespace qv::chats {
namespace {

std::optional<base::SharedResult<>>& processLoad() {
  static std::optional<base::SharedResult<>> load;
  return load;
}

// Takes its arguments by value because the save runs detached: client and text must last until the
// write ends.
QCoro::Task<> writeQuietly(std::shared_ptr<persistence::MethodChannelQuorvantaPersistence> client,
                           std::string json) {
  try {
    co_await client->write(kFriendKeysKey, std::move(json));
  } catch (...) {
  }
}

QCoro::Task<> loadKeys(engine::BinaryMessenger& messenger, room_media::KeyChangeTracker& tracker,
                       base::SharedResult<> done) {
  auto client = std::make_shared<persistence::MethodChannelQuorvantaPersistence>(messenger);
  bool answered = false;
  try {
    const std::optional<std::string> text = co_await client->read(kFriendKeysKey);
    // Set before the tracker sees the text, so only a failed read keeps saving off; a read that
    // finds no record still counts as answered.
    answered = true;
    tracker.load(text);
  } catch (...) {
  }
  if (answered) {
    tracker.setPersistence([client](const std::string& json) {
      base::runDetached(writeQuietly(client, json), "friend keys save");
    });
  }
  // Reached after a failure too; otherwise those waiting for the load would never go on.
  done.complete();
}

}  // namespace

QCoro::Task<> ensureFriendKeysLoaded(engine::BinaryMessenger& messenger, base::Scheduler& scheduler,
                                     room_media::KeyChangeTracker& tracker) {
  auto& load = processLoad();
  // Only the first call's arguments are used. The result is stored before the load starts, so a
  // call made meanwhile joins it.
  if (!load) {
    load.emplace(scheduler);
    base::runDetached(loadKeys(messenger, tracker, *load), "friend keys load");
  }
  return load->task();
}

QCoro::Task<> ensureFriendKeysLoaded(engine::BinaryMessenger& messenger,
                                     base::Scheduler& scheduler) {
  return ensureFriendKeysLoaded(messenger, scheduler, room_media::KeyChangeTracker::instance());
}

void resetFriendKeysLoadForTests() {
  processLoad().reset();
}

}  // namespace qv::chats
