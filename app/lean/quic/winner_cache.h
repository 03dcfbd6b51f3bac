#pragma once
// Which carrier won on a network, or that QUIC failed there, remembered for
// 600 s. The persistent cache mirrors its entries into the plain store
// ("transport.quic.winners"): {key: ["quic"|"ws", expiry ms since epoch]}.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace qv::lean {

enum class Carrier { quic, webSocket };
enum class Verdict { unknown, quicWorks, webSocketOnly };

class WinnerCache {
 public:
  static constexpr int64_t kLifetimeMs = 600000;
  static constexpr size_t kMaxEntries = 64;

  // Expiries are wall-clock times of `clock`, which must outlive the cache.
  explicit WinnerCache(const base::Clock& clock) : clock_(clock) {}
  virtual ~WinnerCache() = default;

  Verdict verdict(const std::string& key) const;
  virtual void recordWin(const std::string& key, Carrier carrier);
  virtual void recordQuicFailure(const std::string& key);
  size_t size() const noexcept { return entries_.size(); }
  bool contains(const std::string& key) const;

 protected:
  // Stores with the given expiry; at the cap an absent key first prunes the
  // expired entries, then evicts the one that expires first (the earliest
  // stored among equals).
  void put(const std::string& key, Carrier carrier, int64_t expiresAtMs);
  const base::Clock& clock_;

 private:
  struct Entry {
    std::string key;
    Carrier carrier;
    int64_t expiresAtMs;
  };
  std::vector<Entry> entries_;  // in insertion order
};

class PersistentWinnerCache final : public WinnerCache {
 public:
  static constexpr const char* kStoreKey = "transport.quic.winners";
  // Fire and forget: failures are the writer's to ignore.
  using Write = std::function<void(const std::string& key, const std::string& text)>;

  PersistentWinnerCache(const base::Clock& clock, Write write)
      : WinnerCache(clock), write_(std::move(write)) {}

  void recordWin(const std::string& key, Carrier carrier) override;
  void recordQuicFailure(const std::string& key) override;
  // The stored text (none: nothing stored). Entries keep their stored
  // expiry; a damaged value costs the entries after the damage only.
  void load(const std::optional<std::string>& stored);
  // What the store would get now, for tests and diagnostics.
  std::string storedText();

 private:
  void remember(const std::string& key, Carrier carrier);
  void save();

  Write write_;
  std::map<std::string, std::pair<Carrier, int64_t>> persisted_;
};

}  // namespace qv::lean
