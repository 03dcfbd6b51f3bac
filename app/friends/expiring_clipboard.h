// Makes sure a secret copied to the clipboard does not stay there: at the
// due time, or on returning to the foreground after it, the clipboard is
// cleared if it still holds the same text. Only the due time and a salted
// fingerprint are kept (in the plain store), never the text, so the
// schedule survives a restart.
#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/scheduler.h"

namespace qv::friends {

// The system clipboard's plain text.
class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  // None when the clipboard holds no text.
  virtual QCoro::Task<std::optional<std::string>> readText() = 0;
  virtual QCoro::Task<> writeText(std::string text) = 0;
};

// The one stored schedule record; every operation may fail.
class ClipboardScheduleStore {
 public:
  virtual ~ClipboardScheduleStore() = default;
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  virtual QCoro::Task<> write(std::string text) = 0;
  virtual QCoro::Task<> remove() = 0;
};

// The record under one plain-store key, through the store's functions.
class PlainStoreClipboardSchedule final : public ClipboardScheduleStore {
 public:
  static constexpr const char* kKey = "friends.clipboard.clear.v1";
  using Read = std::function<QCoro::Task<std::optional<std::string>>(std::string key)>;
  using Write = std::function<QCoro::Task<>(std::string key, std::string value)>;
  using Remove = std::function<QCoro::Task<>(std::string key)>;

  PlainStoreClipboardSchedule(Read read, Write write, Remove remove)
      : read_(std::move(read)), write_(std::move(write)), remove_(std::move(remove)) {}
  QCoro::Task<std::optional<std::string>> read() override { return read_(kKey); }
  QCoro::Task<> write(std::string text) override { return write_(kKey, std::move(text)); }
  QCoro::Task<> remove() override { return remove_(kKey); }

 private:
  Read read_;
  Write write_;
  Remove remove_;
};

enum class AppLifecycleState : std::uint8_t { resumed, inactive, hidden, paused, detached };

class ExpiringClipboard {
 public:
  // The process-wide instance over the system clipboard (the application
  // links qv_friends_clipboard_qt for it).
  static ExpiringClipboard& instance();

  ExpiringClipboard(ClipboardPort& clipboard, base::Scheduler& scheduler, const base::Clock& clock);
  ExpiringClipboard(const ExpiringClipboard&) = delete;
  ExpiringClipboard& operator=(const ExpiringClipboard&) = delete;

  // Takes over a stored schedule (or saves the one in memory).
  QCoro::Task<> attachStore(std::shared_ptr<ClipboardScheduleStore> store);
  // True when it emptied the clipboard.
  QCoro::Task<bool> clearNow();
  void didChangeAppLifecycleState(AppLifecycleState state);

  bool scheduled() const { return fingerprint_.has_value(); }
  std::optional<std::int64_t> due() const { return due_; }
  bool observing() const { return observing_; }

  // Salt and SHA-256 of the salt followed by the text with CR LF as LF.
  struct Fingerprint {
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> hash;
  };
  static Fingerprint fingerprintOf(const std::string& text, std::vector<std::uint8_t> salt);
  // The stored record of a schedule.
  static std::string recordOf(const Fingerprint& fingerprint, std::int64_t due);

 private:
  QCoro::Task<bool> clear(bool force);
  QCoro::Task<> cancel();
  QCoro::Task<> save();
  bool matches(const std::string& text) const;

  ClipboardPort& clipboard_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  std::shared_ptr<ClipboardScheduleStore> store_;
  std::optional<Fingerprint> fingerprint_;
  std::optional<std::int64_t> due_;
  base::TimerHandle timer_;
  std::uint64_t generation_ = 0;
  bool observing_ = false;
  base::LifetimeGuard guard_;
};

}  // namespace qv::friends
