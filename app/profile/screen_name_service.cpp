/*
 * Keeps the current name and status in memory and in the plain store, and passes changes on to the
 * sinks. A change is emitted only after the fields are set and the store writes have ended; the
 * sync then compares the service with what it pushed last. Nothing is pushed until loading has
 * finished. The stored guest name outlives a restart and tells a later sign-out that there is a
 * name to restore.
 */
#include "profile/screen_name_service.h"

#include <exception>
#include <iostream>
#include <utility>

#include "base/detached_task.h"
#include "persistence/app_persistence.h"

namespace qv::profile {

ScreenNameService::ScreenNameService(std::shared_ptr<persistence::AppPersistence> plain)
    : plain_(std::move(plain)), random_(std::random_device{}()) {}

std::string ScreenNameService::guestName() {
  std::uniform_int_distribution<int> digits(100000, 999999);
  return "Guest" + std::to_string(digits(random_));
}

QCoro::Task<std::optional<std::string>> ScreenNameService::read(std::string key) {
  try {
    auto reading = plain_->read(std::move(key));
    co_return co_await std::move(reading);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<> ScreenNameService::write(std::string key, std::string value) {
  try {
    auto writing = plain_->write(std::move(key), std::move(value));
    co_await std::move(writing);
  } catch (...) {
  }
}

QCoro::Task<> ScreenNameService::load() {
  // Holds the service alive across the suspensions below; this needs an object owned by a
  // shared_ptr and fails with std::bad_weak_ptr otherwise.
  auto self = shared_from_this();
  auto readingName = read(kNameKey);
  const std::string stored = (co_await std::move(readingName)).value_or("");
  auto readingMarker = read(kMarkerKey);
  const std::optional<std::string> marker = co_await std::move(readingMarker);
  std::string name = cleanedScreenName(stored);
  if (name.empty()) name = guestName();
  // A missing marker also counts as unequal, so even a clean name is written once along with it.
  // The name goes first: if a first run ends between the two writes, the next load still finds no
  // marker and repeats both.
  if (marker != "1" || name != stored) {
    auto writingName = write(kNameKey, name);
    co_await std::move(writingName);
    auto writingMarker = write(kMarkerKey, "1");
    co_await std::move(writingMarker);
  }
  auto readingStatus = read(kStatusKey);
  const std::optional<std::string> statusText = co_await std::move(readingStatus);
  const auto status = statusText ? presenceStatusFrom(*statusText) : std::nullopt;
  status_ = status.value_or(PresenceStatus::online);
  if (!status) {
    auto writingStatus = write(kStatusKey, "online");
    co_await std::move(writingStatus);
  }
  name_ = std::move(name);
  loaded_ = true;
  changes_.emit();
}

QCoro::Task<> ScreenNameService::lockTo(std::optional<std::string> username) {
  auto self = shared_from_this();
  const bool wasLocked = lockedTo_.has_value();
  lockedTo_ = username;
  if (username) {
    if (!wasLocked && !name_.empty()) {
      // After a restart while signed in, lockedTo_ is empty although the loaded name is the
      // account's. Without this look at the store, "ann" would overwrite the set-aside
      // "Guest123456".
      auto readingGuest = read(kGuestKey);
      const std::optional<std::string> guest = co_await std::move(readingGuest);
      // A guest name set aside earlier stays.
      if (!guest || guest->empty()) {
        auto keeping = write(kGuestKey, name_);
        co_await std::move(keeping);
      }
    }
    if (*username != name_) {
      name_ = *username;
      auto writing = write(kNameKey, name_);
      co_await std::move(writing);
    }
  } else {
    auto readingGuest = read(kGuestKey);
    const std::string guest = (co_await std::move(readingGuest)).value_or("");
    // After such a restart wasLocked is false, and the stored guest name alone shows that one must
    // be restored. If the name was locked but nothing is stored, a new guest name is made.
    if (wasLocked || !guest.empty()) {
      std::string name = cleanedScreenName(guest);
      if (name.empty()) name = guestName();
      name_ = std::move(name);
      auto writing = write(kNameKey, name_);
      co_await std::move(writing);
      // Cleared last, so the guest name is not lost if the run ends before it is written back as
      // the name.
      auto clearing = write(kGuestKey, "");
      co_await std::move(clearing);
    }
  }
  changes_.emit();
}

QCoro::Task<> ScreenNameService::setStatus(PresenceStatus status) {
  auto self = shared_from_this();
  if (status == status_) co_return;
  status_ = status;
  auto writing = write(kStatusKey, std::string(presenceStatusText(status)));
  co_await std::move(writing);
  changes_.emit();
}

namespace {

void reportSinkFailure(const std::exception_ptr& error) {
  std::string what = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::cerr << "Screen name sink failed: " << what << "\n";
}

// A later failure of a sink that completes later is ignored.
QCoro::Task<> quietly(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

template <class Call>
void guarded(Call&& call) {
  // Catches what is thrown during the call itself; a failure inside a coroutine sink is held by
  // its task and ends in quietly().
  try {
    call();
  } catch (...) {
    reportSinkFailure(std::current_exception());
  }
}

}  // namespace

ScreenNameSync::ScreenNameSync(std::shared_ptr<ScreenNameService> service, ScreenNameSinks sinks)
    : service_(std::move(service)), sinks_(std::move(sinks)) {
  // The handler captures a raw this, so the subscription must end before the object does; the
  // destructor sees to that through dispose().
  subscription_ = service_->changes().subscribe([this] { push(); });
}

ScreenNameSync::~ScreenNameSync() {
  dispose();
}

void ScreenNameSync::push() {
  if (!service_->loaded()) return;
  const std::string name = service_->name();
  if (lastName_ != name) {
    // Recorded before the sinks run, so a sink that fails is not tried again until the name
    // changes.
    lastName_ = name;
    for (const auto* sink :
         {&sinks_.defaultJoinName, &sinks_.roomChatName, &sinks_.roomPresenceIdentity}) {
      if (*sink) guarded([&] { (*sink)(name); });
    }
    if (sinks_.sessionDisplayName) {
      guarded([&] { base::runDetached(quietly(sinks_.sessionDisplayName(name)), "screen name"); });
    }
  }
  const PresenceStatus status = service_->status();
  if (lastStatus_ != status) {
    lastStatus_ = status;
    if (sinks_.friendsPresence) {
      guarded([&] { base::runDetached(quietly(sinks_.friendsPresence(status)), "presence"); });
    }
  }
}

void ScreenNameSync::dispose() {
  subscription_.cancel();
}

}  // namespace qv::profile
