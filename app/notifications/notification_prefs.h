#pragma once
// The user's three notification switches on the server, read and changed
// over the shared server connection. Nothing is kept on this device.
#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/broadcast.h"
#include "proto_v2/families/admin.h"

namespace qv::v2 {
class V2Port;
}

namespace qv::notifications {

using NotificationPrefs = proto::NotifyPrefs;

class NotificationPrefsApi {
 public:
  virtual ~NotificationPrefsApi() = default;
  virtual QCoro::Task<NotificationPrefs> get() = 0;
  virtual QCoro::Task<NotificationPrefs> put(NotificationPrefs prefs) = 0;
};

class V2NotificationPrefsApi final : public NotificationPrefsApi {
 public:
  // The shared connection of the selected server (made when there is none).
  explicit V2NotificationPrefsApi(std::function<v2::V2Port*()> connection);
  // Request failures pass through; another answer than AdminRsp throws
  // std::logic_error("Unexpected answer").
  QCoro::Task<NotificationPrefs> get() override;
  QCoro::Task<NotificationPrefs> put(NotificationPrefs prefs) override;

 private:
  std::function<v2::V2Port*()> connection_;
};

enum class NotificationPrefsPhase { idle, loading, ready, failed };

class NotificationPrefsService {
 public:
  static constexpr std::string_view kLoadFailed = "Notification settings could not be loaded.";
  static constexpr std::string_view kSaveFailed =
      "The change could not be saved. Check your connection.";

  explicit NotificationPrefsService(std::shared_ptr<NotificationPrefsApi> api);
  ~NotificationPrefsService();

  const NotificationPrefs& prefs() const { return prefs_; }
  NotificationPrefsPhase phase() const { return phase_; }
  const std::optional<std::string>& error() const { return error_; }
  base::Broadcast<>& changes() { return changes_; }

  QCoro::Task<> refresh();
  void reset();
  QCoro::Task<> setCalls(bool value);
  QCoro::Task<> setMissedCalls(bool value);
  QCoro::Task<> setMessages(bool value);

 private:
  void setPhase(NotificationPrefsPhase phase, std::optional<std::string> error = std::nullopt);
  QCoro::Task<> change(NotificationPrefs next);

  std::shared_ptr<NotificationPrefsApi> api_;
  NotificationPrefs prefs_;
  NotificationPrefsPhase phase_ = NotificationPrefsPhase::idle;
  std::optional<std::string> error_;
  std::uint64_t generation_ = 0;
  // Answers after the service is gone are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  base::Broadcast<> changes_;
};

}  // namespace qv::notifications
