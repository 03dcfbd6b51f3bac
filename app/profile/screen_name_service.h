#pragma once
// The user's screen name and presence status in the plain store: a guest
// name on this device, locked to the account's user name while signed in.
// Store failures are swallowed: a failed read is a missing value.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "base/broadcast.h"
#include "profile/screen_name.h"

namespace qv::persistence {
class AppPersistence;
}

namespace qv::profile {

class ScreenNameService : public std::enable_shared_from_this<ScreenNameService> {
 public:
  static constexpr const char* kNameKey = "tonebench_user_name";
  static constexpr const char* kMarkerKey = "quorvanta_screen_name_v1";
  static constexpr const char* kGuestKey = "quorvanta_screen_name_guest_v1";
  static constexpr const char* kStatusKey = "quorvanta_presence_status";

  explicit ScreenNameService(std::shared_ptr<persistence::AppPersistence> plain);

  QCoro::Task<> load();
  // The account's user name, or none to go back to the guest name.
  QCoro::Task<> lockTo(std::optional<std::string> username);
  QCoro::Task<> setStatus(PresenceStatus status);

  const std::string& name() const { return name_; }
  PresenceStatus status() const { return status_; }
  bool loaded() const { return loaded_; }
  const std::optional<std::string>& lockedTo() const { return lockedTo_; }
  base::Broadcast<>& changes() { return changes_; }

  // "Guest" and six digits.
  std::string guestName();

 private:
  QCoro::Task<std::optional<std::string>> read(std::string key);
  QCoro::Task<> write(std::string key, std::string value);

  std::shared_ptr<persistence::AppPersistence> plain_;
  std::mt19937 random_;
  std::string name_;
  PresenceStatus status_ = PresenceStatus::online;
  bool loaded_ = false;
  std::optional<std::string> lockedTo_;
  base::Broadcast<> changes_;
};

// Where the name and status show. The session's display name and the
// friends presence may complete later; their later failures are ignored.
struct ScreenNameSinks {
  std::function<void(const std::string&)> defaultJoinName;
  std::function<void(const std::string&)> roomChatName;
  std::function<void(const std::string&)> roomPresenceIdentity;
  std::function<QCoro::Task<>(std::string)> sessionDisplayName;
  std::function<QCoro::Task<>(PresenceStatus)> friendsPresence;
};

// Pushes every change of the service to the sinks; a failing sink never
// stops the others.
class ScreenNameSync {
 public:
  ScreenNameSync(std::shared_ptr<ScreenNameService> service, ScreenNameSinks sinks);
  ~ScreenNameSync();
  // The change handler; also called once by the owner after construction.
  void push();
  void dispose();

 private:
  std::shared_ptr<ScreenNameService> service_;
  ScreenNameSinks sinks_;
  std::optional<std::string> lastName_;
  std::optional<PresenceStatus> lastStatus_;
  base::Subscription subscription_;
};

}  // namespace qv::profile
