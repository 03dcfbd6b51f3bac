// The shared live connection's short status for the home rail: its state,
// the machine's network interfaces and the user's sign-in folded into one
// value, with a 4 s tick that notices sleep, network changes and a
// connection that gave up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"
#include "base/subscription.h"
#include "base/value_notifier.h"
#include "v2_client/v2_state.h"

namespace qv::app {

enum class LinkPhase { signedOut, connecting, connected, reconnecting, offline };

std::string_view phaseName(LinkPhase phase) noexcept;  // "connecting"
std::string toString(LinkPhase phase);                 // "LinkPhase.connecting"

struct LinkStatus {
  LinkPhase phase = LinkPhase::signedOut;
  std::string reason;
  bool operator==(const LinkStatus&) const = default;
  // "connecting", "reconnecting(Attempt 3)".
  std::string toString() const;
};

// What link health needs of the watched connection.
class LinkTarget {
 public:
  virtual ~LinkTarget() = default;
  virtual const v2::V2State& state() const = 0;
  virtual base::Broadcast<v2::V2State>& states() = 0;
  virtual void reconnectNow(bool replaceSocket) = 0;
  // The connection still reconnects on its own.
  virtual bool retrying() const = 0;
};

// One network interface with its non-loopback, non-link-local addresses.
struct NetworkInterfaceEntry {
  std::string name;
  std::vector<std::string> ipv4;
  bool hasIpv6 = false;
};

// "eth0=10.0.0.2+v6;wlan0=192.168.1.4": sorted, empty when nothing has an
// address (offline).
std::string interfaceSignatureOf(std::vector<NetworkInterfaceEntry> entries);
// The machine's signature over getifaddrs; nothing when listing fails.
std::optional<std::string> currentInterfaceSignature();

class LinkHealth {
 public:
  using Log = std::function<void(const std::string& key, const std::string& detail)>;
  using SignatureSource = std::function<std::optional<std::string>()>;

  static constexpr base::Millis kTickPeriod{4000};
  static constexpr std::int64_t kWakeGapMs = 12000;
  static constexpr std::int64_t kNeverConnectedAfterMs = 8000;

  LinkHealth(LinkTarget& connection, Log log, base::Scheduler& scheduler, const base::Clock& clock,
             SignatureSource signature = currentInterfaceSignature);
  ~LinkHealth();
  LinkHealth(const LinkHealth&) = delete;
  LinkHealth& operator=(const LinkHealth&) = delete;

  void attach();
  bool signedIn() const noexcept { return signedIn_; }
  void setSignedIn(bool value);
  base::ValueNotifier<LinkStatus>& status() noexcept { return status_; }
  void dispose();

  // One-line text of a connection state for the logs.
  static std::string describe(const v2::V2State& state);
  // The status of a state; pure, first match wins.
  static LinkStatus derive(bool signedIn, bool offline, bool everReady, const v2::V2State& state);

 private:
  void refresh();
  void onState(const v2::V2State& state);
  void tick();
  bool closedWithoutRetry() const;

  LinkTarget& connection_;
  Log log_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  SignatureSource signature_;
  base::ValueNotifier<LinkStatus> status_;
  bool signedIn_ = false;
  bool offline_ = false;
  bool everReady_ = false;
  bool neverConnectedLogged_ = false;
  bool attached_ = false;
  bool disposed_ = false;
  bool ticking_ = false;
  int reconnectNotices_ = 0;
  std::optional<std::string> lastSignature_;
  std::int64_t lastTickMs_ = 0;
  std::int64_t attachMs_ = 0;
  base::Subscription stateSub_;
  base::TimerHandle timer_;
};

}  // namespace qv::app
