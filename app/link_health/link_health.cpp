/*
 * Folds sign-in, network presence and connection state into one LinkStatus and nudges the
 * connection when it seems stuck. State broadcasts and sign-in changes lead to refresh, which
 * derives the status afresh and publishes it only if it differs. A periodic tick compares clock
 * readings and interface signatures to spot a sleep, a network change or a closed connection that
 * stopped retrying, and then asks for a reconnect. attach starts the subscription and the timer,
 * and dispose ends both for good.
 */
#include "link_health/link_health.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <variant>

namespace qv::app {

namespace {

// Merges several lambdas into one callable, so std::visit picks the one that takes the held
// alternative. An alternative that no lambda accepts is a compile error.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string_view phaseName(LinkPhase phase) noexcept {
  switch (phase) {
    case LinkPhase::signedOut:
      return "signedOut";
    case LinkPhase::connecting:
      return "connecting";
    case LinkPhase::connected:
      return "connected";
    case LinkPhase::reconnecting:
      return "reconnecting";
    case LinkPhase::offline:
      return "offline";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a new phase left out.
  return "signedOut";
}

std::string toString(LinkPhase phase) {
  return "LinkPhase." + std::string(phaseName(phase));
}

std::string LinkStatus::toString() const {
  std::string out(phaseName(phase));
  if (!reason.empty()) out += "(" + reason + ")";
  return out;
}

// Taken by value because the addresses are sorted in place. Equal sets of interfaces must give
// equal text whatever order they were listed in, since tick compares signatures as plain strings.
std::string interfaceSignatureOf(std::vector<NetworkInterfaceEntry> entries) {
  std::vector<std::string> parts;
  for (auto& entry : entries) {
    // Skipping bare interfaces is what makes the result empty when nothing has an address, which
    // tick reads as offline.
    if (entry.ipv4.empty() && !entry.hasIpv6) continue;
    std::sort(entry.ipv4.begin(), entry.ipv4.end());
    std::string part = entry.name + "=";
    for (std::size_t i = 0; i < entry.ipv4.size(); ++i) {
      if (i) part += ",";
      part += entry.ipv4[i];
    }
    // Only the presence of IPv6 is recorded, so a new IPv6 address alone does not count as a
    // network change.
    if (entry.hasIpv6) part += "+v6";
    parts.push_back(std::move(part));
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ";";
    out += parts[i];
  }
  return out;
}

std::optional<std::string> currentInterfaceSignature() {
  ifaddrs* list = nullptr;
  // A failed listing must stay distinct from the empty string, which would mean that there is no
  // network.
  if (getifaddrs(&list) != 0) return std::nullopt;
  // getifaddrs yields one record per address, so an interface with several addresses is gathered
  // here under its name.
  std::map<std::string, NetworkInterfaceEntry> byName;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // ifa_addr may be null for an interface without an address, so it is checked before the family
    // is read.
    if (!it->ifa_addr || !it->ifa_name || (it->ifa_flags & IFF_LOOPBACK)) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      const std::uint32_t host = ntohl(in->sin_addr.s_addr);
      if ((host >> 24) == 127 || (host >> 16) == 0xA9FE) continue;  // loopback, 169.254/16
      char text[INET_ADDRSTRLEN] = {};
      if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
      auto& entry = byName[it->ifa_name];
      entry.name = it->ifa_name;
      entry.ipv4.emplace_back(text);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
      auto& entry = byName[it->ifa_name];
      entry.name = it->ifa_name;
      entry.hasIpv6 = true;
    }
  }
  freeifaddrs(list);
  std::vector<NetworkInterfaceEntry> entries;
  for (auto& [name, entry] : byName) entries.push_back(std::move(entry));
  return interfaceSignatureOf(std::move(entries));
}

// The connection, scheduler and clock are held by reference and must outlive this object. Nothing
// is subscribed or timed until attach.
LinkHealth::LinkHealth(LinkTarget& connection, Log log, base::Scheduler& scheduler,
                       const base::Clock& clock, SignatureSource signature)
    : connection_(connection),
      log_(std::move(log)),
      scheduler_(scheduler),
      clock_(clock),
      signature_(std::move(signature)) {}

LinkHealth::~LinkHealth() {
  dispose();
}

std::string LinkHealth::describe(const v2::V2State& state) {
  return std::visit(Overload{
                        [](const v2::V2Closed& s) {
                          std::string kind(v2::toString(s.failure.kind));
                          // Keeps only what follows the first dot of the kind's name; a name
                          // without a dot stays whole.
                          if (const auto dot = kind.find('.'); dot != std::string::npos)
                            kind.erase(0, dot + 1);
                          std::string out = "closed kind=" + kind;
                          if (s.failure.code) out += " code=" + std::to_string(*s.failure.code);
                          if (!s.failure.reason.empty()) out += " reason=" + s.failure.reason;
                          return out;
                        },
                        [](const v2::V2Reconnecting& s) {
                          std::string out = "reconnecting attempt=" + std::to_string(s.attempt) +
                                            " afterMs=" + std::to_string(s.delay.count());
                          if (s.draining) out += " goingAway";
                          return out;
                        },
                        [](const v2::V2Ready& s) {
                          return std::string("ready first=") + (s.first ? "true" : "false") +
                                 " resumed=" + std::string(proto::valueName(s.welcome.resumeMode));
                        },
                        [](const v2::V2Connecting&) { return std::string("connecting"); },
                    },
                    state);
}

LinkStatus LinkHealth::derive(bool signedIn, bool offline, bool everReady,
                              const v2::V2State& state) {
  using v2::V2FailureKind;
  // The order decides: signed out hides a missing network, and a missing network hides whatever
  // the connection reports, even ready.
  if (!signedIn) return {LinkPhase::signedOut, ""};
  if (offline) return {LinkPhase::offline, "No network"};
  return std::visit(Overload{
                        [&](const v2::V2Closed& s) -> LinkStatus {
                          switch (s.failure.kind) {
                            case V2FailureKind::closed:
                              // A plain close before the first ready still counts as starting up;
                              // after one it is a lost connection.
                              return everReady ? LinkStatus{LinkPhase::offline, "Not connected"}
                                               : LinkStatus{LinkPhase::connecting, ""};
                            case V2FailureKind::unauthorized:
                            case V2FailureKind::noCredential:
                              return {LinkPhase::offline, "Sign-in needed"};
                            case V2FailureKind::forbidden:
                              return {LinkPhase::offline, "Refused by the server"};
                            case V2FailureKind::unsupportedVersion:
                              return {LinkPhase::offline, "Update the app"};
                            default:
                              return {LinkPhase::offline, "Server not reachable"};
                          }
                        },
                        [](const v2::V2Reconnecting& s) -> LinkStatus {
                          if (s.draining) return {LinkPhase::reconnecting, "Server restarting"};
                          return {LinkPhase::reconnecting, "Attempt " + std::to_string(s.attempt)};
                        },
                        [](const v2::V2Ready&) -> LinkStatus {
                          return {LinkPhase::connected, ""};
                        },
                        [&](const v2::V2Connecting&) -> LinkStatus {
                          return {everReady ? LinkPhase::reconnecting : LinkPhase::connecting, ""};
                        },
                    },
                    state);
}

void LinkHealth::attach() {
  if (attached_ || disposed_) return;
  attached_ = true;
  // Both marks start at the present time, or the first tick would measure its gap from zero and
  // report a wake.
  attachMs_ = lastTickMs_ = clock_.nowMs();
  log_("link.attach", "state=" + describe(connection_.state()));
  stateSub_ = connection_.states().subscribe([this](const v2::V2State& s) { onState(s); });
  timer_ = scheduler_.every(kTickPeriod, [this] { tick(); });
  refresh();
}

void LinkHealth::setSignedIn(bool value) {
  if (value == signedIn_) return;
  signedIn_ = value;
  refresh();
}

// The flag stops a callback already under way, and the emptied handles stop later ones. Calling it
// again is harmless, and attach does nothing afterwards.
void LinkHealth::dispose() {
  disposed_ = true;
  stateSub_ = {};
  timer_ = {};
}

void LinkHealth::refresh() {
  if (disposed_) return;
  // Reads the state from the connection and not from the broadcast, so a target must store its new
  // state before emitting it.
  const LinkStatus next = derive(signedIn_, offline_, everReady_, connection_.state());
  const LinkStatus old = status_.value();
  if (next == old) return;
  status_.set(next);
  // A changed reason alone, such as Attempt 3 to Attempt 4, reaches listeners but is not logged.
  if (next.phase != old.phase) log_("link.status", old.toString() + " -> " + next.toString());
}

void LinkHealth::onState(const v2::V2State& state) {
  if (disposed_) return;
  if (std::holds_alternative<v2::V2Ready>(state)) {
    // Not reset on a later loss: from here on, connecting shows as reconnecting.
    everReady_ = true;
    reconnectNotices_ = 0;
  } else if (std::holds_alternative<v2::V2Reconnecting>(state)) {
    // A long outage logs the first three notices, then every twelfth.
    ++reconnectNotices_;
    if (reconnectNotices_ > 3 && reconnectNotices_ % 12 != 0) {
      // Only the log is thinned; the status still follows the new attempt.
      refresh();
      return;
    }
  } else if (std::holds_alternative<v2::V2Connecting>(state)) {
    if (reconnectNotices_ > 3) {
      refresh();
      return;
    }
  } else {
    reconnectNotices_ = 0;
  }
  log_("link.state", describe(state));
  refresh();
}

// True for a failure that may pass but that nobody is retrying. Terminal failures and plain closes
// are excluded, so tick does not reopen those.
bool LinkHealth::closedWithoutRetry() const {
  const auto* closed = std::get_if<v2::V2Closed>(&connection_.state());
  return closed && !closed->failure.terminal() &&
         closed->failure.kind != v2::V2FailureKind::closed && !connection_.retrying();
}

void LinkHealth::tick() {
  // The signature source, the log and status listeners run inside a tick, so a nested call is
  // turned away.
  if (disposed_ || ticking_) return;
  ticking_ = true;
  const std::int64_t now = clock_.nowMs();
  const std::int64_t gap = now - lastTickMs_;
  lastTickMs_ = now;
  // Ticks are 4000 ms apart, so a gap above 12000 ms means more than three periods went by.
  if (gap > kWakeGapMs) {
    // The machine slept or the process was held: the socket is likely dead.
    log_("link.wake", "gapMs=" + std::to_string(gap));
    if (signedIn_) connection_.reconnectNow(true);
  }
  std::optional<std::string> signature;
  try {
    signature = signature_ ? signature_() : std::nullopt;
  } catch (...) {
    signature.reset();
  }
  // A failed or throwing listing reuses the last signature, so it looks like no change. Without
  // one, the placeholder is not empty and so does not read as offline.
  if (!signature) signature = lastSignature_.value_or("unknown");
  if (disposed_) {
    ticking_ = false;
    return;
  }
  const bool offline = signature->empty();
  if (offline != offline_) {
    offline_ = offline;
    log_("link.network", offline ? "none" : "back");
    refresh();
  }
  // Empty on the first tick, which therefore only sets the baseline. An empty signature is stored
  // too, so a returning network also counts as changed.
  const auto previous = lastSignature_;
  lastSignature_ = signature;
  if (!offline && previous && *previous != *signature) {
    log_("link.network", "changed");
    if (signedIn_) connection_.reconnectNow(true);
  } else if (!offline && signedIn_ && closedWithoutRetry()) {
    log_("link.rearm", describe(connection_.state()));
    connection_.reconnectNow(false);
  }
  if (signedIn_ && !everReady_ && !neverConnectedLogged_ &&
      now - attachMs_ >= kNeverConnectedAfterMs) {
    neverConnectedLogged_ = true;
    log_("link.neverConnected",
         "afterMs=" + std::to_string(now - attachMs_) + " state=" + describe(connection_.state()));
  }
  ticking_ = false;
  refresh();
}

}  // namespace qv::app
