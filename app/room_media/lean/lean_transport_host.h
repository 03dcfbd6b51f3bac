#pragma once
// The one application-wide object through which calls reach the transport
// library for peer links: the runtime, the network configuration, the
// negative cache, the live links, the machine's link class and local
// addresses, and a heartbeat that notices a suspended process.
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "base/lifetime_guard.h"
#include "base/qt_address_watch.h"
#include "base/scheduler.h"
#include "lean/signalling/negative_cache.h"
#include "net/relay_types.h"
#include "room_media/lean/lean_runtime.h"

namespace qv::audio {
class AudioLinkSource;
struct AudioLinkInfo;
}  // namespace qv::audio
namespace qv::persistence {
class AppPersistence;
}
namespace qv::lean {
class LeanDeviceKey;
}

namespace qv::room_media {

class LeanPeerLink;

// "wired", "wifi", "cellular", "unknown"
const char* leanLinkClassName(lean::LeanLinkClass linkClass) noexcept;

// A change notifier for the lean transport preference; it stores nothing.
class LeanTransportSettings {
 public:
  QCoro::Task<void> load();
  base::Broadcast<>& changes() noexcept { return changes_; }

 private:
  base::Broadcast<> changes_;
};

struct LeanNetworkConfig {
  static constexpr int kStunPort = 3478;
  // Comma-separated host:port entries; empty entries skipped.
  explicit LeanNetworkConfig(std::string configuredStun = {},
                             std::function<std::string()> serverHost = {});
  std::vector<std::string> stunServers() const;
  std::string serverHost() const { return serverHost_ ? serverHost_() : std::string(); }

  std::optional<std::vector<std::string>> configured;
  std::function<std::string()> serverHost_;
};

struct StreamRelayConfig {
  std::string address;  // "<host>:443"
  std::string serverName;
  bool operator==(const StreamRelayConfig&) const = default;
};

// The relay service as a link uses it.
class LeanRelayPort {
 public:
  virtual ~LeanRelayPort() = default;
  virtual QCoro::Task<std::optional<app::LeanRelayGrant>> allocate(std::string fingerprint) = 0;
  // The request gives up after timeout; the allocation then lapses on the
  // server.
  virtual QCoro::Task<bool> release(std::int64_t allocId, base::Millis timeout) = 0;
};

// Local IPv4 addresses, and a host looked up to IPv4 addresses.
using LeanAddressLister = std::function<std::vector<std::string>()>;
using LeanHostResolver = std::function<QCoro::Task<std::vector<std::string>>(std::string host)>;
LeanAddressLister qtAddressLister();
LeanHostResolver qtHostResolver();

struct LeanHostDeps {
  base::Scheduler* scheduler = nullptr;
  const base::Clock* clock = nullptr;
  audio::AudioLinkSource* linkSource = nullptr;  // absent when the runtime is not ready
  std::function<std::shared_ptr<lean::LeanDeviceKey>()> deviceKey;
  persistence::AppPersistence* store = nullptr;
  LeanRelayPort* relay = nullptr;
  LeanTransportSettings* settings = nullptr;
  LeanAddressLister listAddresses;
  LeanHostResolver resolveHost;
  // When the addresses may have changed. None with a lister of one's own:
  // links read it every second; none at all: the kernel's notifications.
  base::AddressWatcher watchAddresses;
};

struct LeanRoomContext {
  std::shared_ptr<lean::LeanDeviceKey> deviceKey;
  std::vector<std::vector<std::uint8_t>> expectedPeerKeys;
  std::string label;  // "call:" + call id
};

class LeanTransportHost {
 public:
  static constexpr std::int64_t kNegativeLifetimeS = 86400;
  static constexpr base::Millis kResolveTimeout{2000};
  static constexpr base::Millis kAddressRetry{150};
  static constexpr const char* kNegCacheKey = "transport.lean.negcache";

  LeanTransportHost(LeanHostDeps deps, LeanNetworkConfig network, LeanRuntime runtime);
  ~LeanTransportHost();

  QCoro::Task<void> start();
  void addStartHook(std::function<QCoro::Task<void>()> hook);

  lean::LeanLinkClass linkClass() const;
  bool offersLean() const;
  std::optional<std::string> unavailableReason() const;
  std::optional<StreamRelayConfig> streamRelay() const;
  void noteStreamAdvertised() { streamAdvertised_ = true; }

  QCoro::Task<std::vector<std::string>> localAddresses();
  // Whether address changes are notified (the watch starts at the first
  // ask); when they are, addressChanges() fires on each.
  bool addressesNotified();
  base::Broadcast<>& addressChanges() noexcept { return addressChanges_; }
  QCoro::Task<std::vector<std::string>> resolveStun();
  // "host:port" → "address:port"; an IP literal passes unchanged.
  QCoro::Task<std::optional<std::string>> resolveHostPort(std::string text);

  std::shared_ptr<LeanPeerLink> newCallLink(
      const LeanRoomContext& context, bool initiator, std::int64_t leanDeadlineMs,
      const std::string& peerId, std::vector<std::uint8_t> psk,
      std::function<void(const nlohmann::ordered_json&)> envelope,
      std::vector<std::uint8_t> sessionId, const std::string& callId);
  void linkEnded(LeanPeerLink* link);
  void emergencyStopAll();
  void heartbeat();
  void onResume(std::chrono::microseconds duration);
  void noteBackgrounded();
  void noteForegrounded();
  void dispose();
  // Coalesced: one notification after the current task.
  void scheduleNotify();

  base::Broadcast<>& changes() noexcept { return changes_; }
  lean::NegativeCache& negativeCache() noexcept { return negativeCache_; }
  const LeanRuntime& runtime() const noexcept { return runtime_; }
  const LeanNetworkConfig& network() const noexcept { return network_; }
  base::Scheduler& scheduler() const noexcept { return *deps_.scheduler; }
  const base::Clock& clock() const noexcept { return *deps_.clock; }
  LeanRelayPort* relay() const noexcept { return deps_.relay; }
  persistence::AppPersistence* store() const noexcept { return deps_.store; }
  // The installation's device key, or none.
  std::shared_ptr<lean::LeanDeviceKey> deviceKey() const {
    return deps_.deviceKey ? deps_.deviceKey() : nullptr;
  }
  std::size_t liveLinkCount() const noexcept { return links_.size(); }
  bool heartbeatRunning() const noexcept { return heartbeatTimer_.active(); }
  bool disposed() const noexcept { return disposed_; }
  void persistNegativeCache();

 private:
  void onLinkInfo(const audio::AudioLinkInfo& info);
  void startHeartbeat();
  void stopHeartbeat();

  LeanHostDeps deps_;
  LeanNetworkConfig network_;
  LeanRuntime runtime_;
  lean::NegativeCache negativeCache_;
  std::vector<std::weak_ptr<LeanPeerLink>> links_;
  std::vector<LeanPeerLink*> linkPtrs_;
  std::vector<std::function<QCoro::Task<void>()>> startHooks_;
  std::vector<std::string> lastAddresses_;
  std::unique_ptr<base::AddressWatch> addressWatch_;
  bool addressWatchTried_ = false;
  base::Broadcast<> addressChanges_;
  bool streamAdvertised_ = false;
  std::optional<std::int64_t> backgroundAtMs_;
  base::TimerHandle heartbeatTimer_;
  std::optional<std::int64_t> lastTickUs_;
  bool notifyScheduled_ = false;
  base::TimerHandle notifyTimer_;
  bool disposed_ = false;
  bool linkSourceStarted_ = false;
  base::Subscription settingsSub_;
  base::Subscription linkSub_;
  base::Broadcast<> changes_;
  base::LifetimeGuard guard_;
};

}  // namespace qv::room_media
