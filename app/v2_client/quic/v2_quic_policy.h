#pragma once
// Which carrier a server connection opens for a candidate: a WebSocket
// alone, or QUIC raced against a WebSocket. Servers offer QUIC by naming a
// UDP port in the upgrade's "alt-svc" and by a welcome feature bit; offers
// are kept per server and persisted under "transport.quic.offers" as
// {serverKey: [port or null, expiry ms since epoch]}. The policy also owns
// what the race needs: the winner cache, the network key, the QUIC client
// factory, the session token service and the last QUIC round-trip time.
// One per transport host; main loop only.
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "lean/quic/winner_cache.h"
#include "proto_v2/enums.h"
#include "v2_client/quic/alt_svc.h"

namespace qv::persistence {
class AppPersistence;
}
namespace qv::lean {
class LeanQuicConfig;
class QuicClientPort;
}  // namespace qv::lean

namespace qv::v2 {

class SessionTokenService;

enum class V2PlanKind { webSocket, race, forced };
enum class TransportLeanFlag { automatic, force };

struct V2LinkPlan {
  V2PlanKind kind = V2PlanKind::webSocket;
  std::string why;
  uint16_t port = 0;  // 0 for WebSocket plans
  std::string serverKey;
  bool operator==(const V2LinkPlan&) const = default;
};

// Shared by every connection of one policy: which of them are connected.
class V2LinkStatus {
 public:
  void connected(const void* connection);
  void disconnected(const void* connection);
  bool isConnected(const void* connection) const { return links_.count(connection) != 0; }
  size_t connectedCount() const noexcept { return links_.size(); }
  base::Broadcast<>& changes() { return changes_; }

 private:
  std::map<const void*, uint64_t> links_;
  uint64_t nextLink_ = 1;
  base::Broadcast<> changes_;
};

class V2QuicPolicy {
 public:
  static constexpr const char* kOffersKey = "transport.quic.offers";
  using QuicFactory =
      std::function<std::unique_ptr<lean::QuicClientPort>(const lean::LeanQuicConfig&)>;

  struct Options {
    std::function<TransportLeanFlag()> flagSource;  // none: automatic
    QuicFactory quicFactory;                        // none: the library is missing
    // With a factory: whether the library is there after all. Asked only
    // for a plan that would race, so a library opened at its first use
    // stays closed until a server offers QUIC.
    std::function<bool()> quicAvailable;
    std::function<std::string()> networkName;            // none: "unknown"
    std::shared_ptr<persistence::AppPersistence> store;  // none: nothing persisted
    std::shared_ptr<SessionTokenService> tokenService;
    const base::Clock* clock = nullptr;  // none: the real clock; must outlive the policy
  };

  // A policy without a QUIC library: WebSocket plans only.
  V2QuicPolicy();
  explicit V2QuicPolicy(Options options);
  ~V2QuicPolicy();
  V2QuicPolicy(const V2QuicPolicy&) = delete;
  V2QuicPolicy& operator=(const V2QuicPolicy&) = delete;

  // Loads the winners, then the offers; never fails.
  QCoro::Task<> load();

  V2LinkPlan plan(const QUrl& candidate, proto::AuthKind authKind,
                  const std::optional<QString>& serverSlug);
  // (offered, port) of an unexpired offer.
  std::pair<bool, std::optional<uint16_t>> offerFor(const std::string& serverKey) const;
  // A reply without the token withdraws nothing.
  void noteAltSvc(const std::string& serverKey, const std::optional<std::string>& altSvc);
  // Bit 0 of the welcome's features confirms the offer for a day; its
  // absence withdraws it.
  void noteWelcome(const std::string& serverKey, uint32_t features);
  // Throws std::logic_error("no QUIC library") without a factory.
  std::unique_ptr<lean::QuicClientPort> createClient(const lean::LeanQuicConfig& config);
  bool hasQuicLibrary() const {
    return options_.quicFactory && (!options_.quicAvailable || options_.quicAvailable());
  }

  // "v2:" + the current network link class.
  std::string networkKey() const;
  TransportLeanFlag flag() const;
  lean::PersistentWinnerCache& cache() noexcept { return *cache_; }
  V2LinkStatus& linkStatus() noexcept { return status_; }
  const std::shared_ptr<SessionTokenService>& tokenService() const noexcept {
    return options_.tokenService;
  }
  const base::Clock& clock() const noexcept { return *clock_; }
  // Stored by the connection when it lets go of a QUIC carrier.
  std::optional<std::chrono::microseconds> lastQuicRtt;

  // host in lower case + ":" + port (explicit, else 443 for https and wss,
  // 80 otherwise) + "/" + slug when there is one.
  static std::string serverKeyOf(const QUrl& url, const std::optional<QString>& serverSlug);

 private:
  struct Offer {
    std::optional<uint16_t> port;
    int64_t expiresAtMs;
  };
  void saveOffers();
  void loadOffers(const std::optional<std::string>& stored);
  void write(const std::string& key, const std::string& text) const;

  Options options_;
  const base::Clock* clock_;
  V2LinkStatus status_;
  std::unique_ptr<lean::PersistentWinnerCache> cache_;
  std::map<std::string, Offer> offers_;
  base::LifetimeGuard guard_;  // last: a load in flight sees the policy go first
};

}  // namespace qv::v2
