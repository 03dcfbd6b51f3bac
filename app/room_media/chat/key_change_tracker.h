#pragma once
// Which device keys each friend has shown, remembered across runs (trust on
// first use: changes are recorded and reported, never refused), and the
// safety number two people compare out of band.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/broadcast.h"

namespace qv::room_media {

enum class KeyObservation { known, newDevice, changed };

class SafetyNumber {
 public:
  // 30 ASCII characters, the same in every installation.
  static constexpr std::string_view kDomainLabel = "quorvanta.lean.safety-number.1";
  static_assert(kDomainLabel.size() == 30);

  // Twelve groups of five digits; the same whatever the argument order.
  static std::string of(std::span<const std::uint8_t> keyA, std::span<const std::uint8_t> keyB);
};

class KeyChangeTracker {
 public:
  using PersistFn = std::function<void(const std::string& json)>;

  static KeyChangeTracker& instance();

  KeyObservation observeDevice(const std::string& friendId, std::span<const std::uint8_t> key,
                               const std::string& deviceId);
  // Merges a stored record; never fails.
  void load(const std::optional<std::string>& text);
  std::string toJson() const;
  std::optional<std::vector<std::uint8_t>> keyOf(const std::string& friendId) const;
  std::optional<std::string> safetyNumberWith(const std::string& friendId) const;

  void setOwnKey(std::optional<std::vector<std::uint8_t>> key) { ownKey_ = std::move(key); }
  void setPersistence(PersistFn persist) { persist_ = std::move(persist); }
  base::Broadcast<>& changes() noexcept { return changes_; }
  // Drops everything (tests of the one instance).
  void resetForTests();

 private:
  // Friends and devices keep the order they were first seen in.
  using DeviceKeys = std::list<std::pair<std::string, std::string>>;
  DeviceKeys& devicesOf(const std::string& friendId);
  static std::string* findDevice(DeviceKeys& devices, const std::string& deviceId);
  void setCurrent(const std::string& friendId, const std::string& hex);
  const std::string* currentOf(const std::string& friendId) const;
  void persist();

  std::list<std::pair<std::string, DeviceKeys>> devices_;
  std::list<std::pair<std::string, std::string>> keys_;
  std::optional<std::vector<std::uint8_t>> ownKey_;
  PersistFn persist_;
  base::Broadcast<> changes_;
};

}  // namespace qv::room_media
