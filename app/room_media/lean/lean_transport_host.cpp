/*
 * Holds what the lean call links share: the runtime, address listing, name lookup, a negative
 * cache and a one-second heartbeat. start runs the hooks, loads the cache and then starts the link
 * source, whose changes are passed on to the links. newCallLink registers a link and starts the
 * heartbeat; linkEnded removes it and stops the heartbeat after the last one. Coroutines such as
 * start and localAddresses take a token from guard_ and test it after waiting, since dispose may
 * have invalidated it meanwhile.
 */
#include "room_media/lean/lean_transport_host.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "audio/audio_link_source.h"
#include "base/completer.h"
#include "base/detached_task.h"
#include "persistence/app_persistence.h"
#include "room_media/core/call_diag_log.h"
#include "room_media/lean/lean_peer_link.h"

namespace qv::room_media {

namespace {

std::string trimmedEntry(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool isIpLiteral(const std::string& host) {
  QHostAddress address;
  return address.setAddress(QString::fromStdString(host));
}

lean::LeanLinkClass leanClassOf(audio::AudioLinkClass c) {
  switch (c) {
    case audio::AudioLinkClass::wired:
      return lean::LeanLinkClass::wired;
    case audio::AudioLinkClass::wifi:
      return lean::LeanLinkClass::wifi;
    case audio::AudioLinkClass::cellular:
      return lean::LeanLinkClass::cellular;
    case audio::AudioLinkClass::unknown:
      break;
  }
  return lean::LeanLinkClass::unknown;
}

}  // namespace

const char* leanLinkClassName(lean::LeanLinkClass linkClass) noexcept {
  switch (linkClass) {
    case lean::LeanLinkClass::wired:
      return "wired";
    case lean::LeanLinkClass::wifi:
      return "wifi";
    case lean::LeanLinkClass::cellular:
      return "cellular";
    case lean::LeanLinkClass::unknown:
      break;
  }
  return "unknown";
}

QCoro::Task<void> LeanTransportSettings::load() {
  changes_.emit();
  co_return;
}

// Blank entries are dropped: " a:1, ,b:2" gives "a:1" and "b:2". If nothing remains, configured
// stays unset and stunServers falls back to the server host.
LeanNetworkConfig::LeanNetworkConfig(std::string configuredStun,
                                     std::function<std::string()> serverHost)
    : serverHost_(std::move(serverHost)) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= configuredStun.size()) {
    const auto comma = configuredStun.find(',', start);
    const auto end = comma == std::string::npos ? configuredStun.size() : comma;
    auto entry = trimmedEntry(configuredStun.substr(start, end - start));
    if (!entry.empty()) entries.push_back(std::move(entry));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!entries.empty()) configured = std::move(entries);
}

std::vector<std::string> LeanNetworkConfig::stunServers() const {
  if (configured) return *configured;
  const std::string host = serverHost();
  if (host.empty()) return {};
  return {host + ":" + std::to_string(kStunPort)};
}

LeanAddressLister qtAddressLister() {
  return [] {
    std::vector<std::string> out;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
      for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        if (ip.protocol() != QAbstractSocket::IPv4Protocol || ip.isLoopback() || ip.isLinkLocal())
          continue;
        out.push_back(ip.toString().toStdString());
      }
    }
    return out;
  };
}

LeanHostResolver qtHostResolver() {
  return [](std::string host) -> QCoro::Task<std::vector<std::string>> {
    struct Wait {
      std::vector<std::string> found;
      bool done = false;
      std::coroutine_handle<> waiter;
    };
    // Shared by the lookup callback and the coroutine, so it exists for whichever finishes last.
    // If the callback runs before the await, done is already set and the coroutine does not
    // suspend.
    auto wait = std::make_shared<Wait>();
    QHostInfo::lookupHost(QString::fromStdString(host), [wait](const QHostInfo& info) {
      for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
          wait->found.push_back(a.toString().toStdString());
      wait->done = true;
      if (auto h = std::exchange(wait->waiter, {})) h.resume();
    });
    struct Awaiter {
      std::shared_ptr<Wait> wait;
      bool await_ready() const noexcept { return wait->done; }
      void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
      void await_resume() const noexcept {}
    };
    Awaiter awaiter{wait};
    co_await awaiter;
    co_return wait->found;
  };
}

LeanTransportHost::LeanTransportHost(LeanHostDeps deps, LeanNetworkConfig network,
                                     LeanRuntime runtime)
    : deps_(std::move(deps)),
      network_(std::move(network)),
      runtime_(std::move(runtime)),
      negativeCache_(lean::SystemClock(*deps_.clock)) {
  // The default watcher comes just with the default lister: a caller that supplies its own lister
  // but no watcher gets no change notifications.
  if (!deps_.listAddresses) {
    deps_.listAddresses = qtAddressLister();
    if (!deps_.watchAddresses) deps_.watchAddresses = &base::watchInterfaceAddresses;
  }
  if (!deps_.resolveHost) deps_.resolveHost = qtHostResolver();
  if (deps_.settings)
    settingsSub_ = deps_.settings->changes().subscribe([this] { changes_.emit(); });
}

LeanTransportHost::~LeanTransportHost() {
  dispose();
}

void LeanTransportHost::addStartHook(std::function<QCoro::Task<void>()> hook) {
  startHooks_.push_back(std::move(hook));
}

QCoro::Task<void> LeanTransportHost::start() {
  auto alive = guard_.token();
  // The hooks run detached: start does not wait for them, so the cache load below may begin before
  // they end.
  for (auto& hook : startHooks_) {
    try {
      base::runDetached(hook(), "lean start hook");
    } catch (...) {
      // A hook that fails to start never stops the host.
    }
  }
  if (deps_.store) {
    try {
      auto reading = deps_.store->read(kNegCacheKey);
      const auto stored = co_await std::move(reading);
      // The host may have been disposed during the read, so no member may be touched before this
      // test.
      if (!alive) co_return;
      if (stored) {
        const auto value = nlohmann::json::parse(*stored, nullptr, false);
        if (value.is_object())
          negativeCache_ = lean::NegativeCache::fromJson(value, lean::SystemClock(*deps_.clock));
      }
    } catch (...) {
      // The empty cache stays.
    }
  }
  if (!alive || disposed_) co_return;
  // Asked without opening a library that waits for its first use.
  if (deps_.linkSource && runtime_.expectedReady()) {
    // Set before start is awaited, so that dispose also stops a source whose start is still
    // running or has thrown. The subscription comes before the start too, so changes sent while
    // starting are received.
    linkSourceStarted_ = true;
    linkSub_ =
        deps_.linkSource->changes([this](const audio::AudioLinkInfo& info) { onLinkInfo(info); });
    try {
      auto starting = deps_.linkSource->start();
      co_await std::move(starting);
    } catch (...) {
    }
  }
}

void LeanTransportHost::onLinkInfo(const audio::AudioLinkInfo& info) {
  const auto cls = leanClassOf(info.linkClass);
  // Iterates over a copy because linkEnded erases from linkPtrs_, which would break the loop if a
  // link ended during the call. The loops in emergencyStopAll and onResume copy for the same
  // reason.
  for (LeanPeerLink* link : std::vector<LeanPeerLink*>(linkPtrs_))
    link->setLinkClass(cls, info.constrained, info.expensive);
  changes_.emit();
}

lean::LeanLinkClass LeanTransportHost::linkClass() const {
  if (!deps_.linkSource) return lean::LeanLinkClass::unknown;
  return leanClassOf(deps_.linkSource->current().linkClass);
}

bool LeanTransportHost::offersLean() const {
  return runtime_.availability() == LeanAvailability::ready && runtime_.hasFactory();
}

std::optional<std::string> LeanTransportHost::unavailableReason() const {
  if (offersLean()) return std::nullopt;
  return runtime_.reason();
}

std::optional<StreamRelayConfig> LeanTransportHost::streamRelay() const {
  if (!streamAdvertised_) return std::nullopt;
  const std::string host = network_.serverHost();
  // A relay needs a host name: localhost and address literals give none. A host h yields "h:443"
  // together with h itself.
  if (host.empty() || host == "localhost" || isIpLiteral(host)) return std::nullopt;
  return StreamRelayConfig{host + ":443", host};
}

// The watcher is created on demand and tried once: a null result is kept, and later calls answer
// false without trying again.
bool LeanTransportHost::addressesNotified() {
  if (!addressWatchTried_ && !disposed_ && deps_.watchAddresses) {
    addressWatchTried_ = true;
    addressWatch_ = deps_.watchAddresses([this] { addressChanges_.emit(); });
  }
  return addressWatch_ != nullptr;
}

// An exception from the lister counts as an empty list. If three tries find nothing, the last
// non-empty result is returned, which may be out of date, or an empty list if there never was one.
QCoro::Task<std::vector<std::string>> LeanTransportHost::localAddresses() {
  auto alive = guard_.token();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      co_await deps_.scheduler->delay(kAddressRetry);
      if (!alive) co_return {};
    }
    std::vector<std::string> found;
    try {
      found = deps_.listAddresses();
    } catch (...) {
      found.clear();
    }
    if (!found.empty()) {
      lastAddresses_ = found;
      co_return found;
    }
  }
  if (!lastAddresses_.empty()) {
    callDiag("lean.fail", "no local address after 3 tries; using last known " +
                              std::to_string(lastAddresses_.size()));
  } else {
    callDiag("lean.fail",
             "no local address after 3 tries; the transport probes the interfaces itself");
  }
  co_return lastAddresses_;
}

QCoro::Task<std::optional<std::string>> LeanTransportHost::resolveHostPort(std::string text) {
  // The last colon separates the port, so "[::1]:80" splits into "[::1]" and "80"; the brackets
  // are then removed for the literal test. Text without a colon, or with nothing before it, gives
  // no result.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) co_return std::nullopt;
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (isIpLiteral(host)) co_return text;
  auto alive = guard_.token();
  // The lookup races a 2 s timer; whichever ends first answers.
  base::Completer<std::vector<std::string>> answer(*deps_.scheduler);
  // The lambda captures nothing and takes its arguments by value, so they live in the coroutine
  // frame and a slow lookup can go on after resolveHostPort has returned.
  auto lookup = [](LeanHostResolver resolve, std::string name,
                   base::Completer<std::vector<std::string>> done) -> QCoro::Task<void> {
    try {
      auto resolving = resolve(std::move(name));
      done.complete(co_await std::move(resolving));
    } catch (...) {
      done.complete({});
    }
  };
  base::runDetached(lookup(deps_.resolveHost, host, answer), "lean host lookup");
  auto timeout =
      deps_.scheduler->after(kResolveTimeout, [answer]() mutable { answer.complete({}); });
  auto found = co_await answer;
  // A timeout, a failed lookup and a name without usable addresses look the same here: an empty
  // list. Otherwise the first address is used.
  if (!alive || found.empty()) co_return std::nullopt;
  co_return found.front() + ":" + port;
}

QCoro::Task<std::vector<std::string>> LeanTransportHost::resolveStun() {
  std::vector<std::string> out;
  // Entries are looked up one after another, so their order is kept and delays add up: three names
  // that time out cost about 6 s. Entries that cannot be resolved are dropped.
  for (const std::string& entry : network_.stunServers()) {
    auto resolving = resolveHostPort(entry);
    auto resolved = co_await std::move(resolving);
    if (resolved) out.push_back(std::move(*resolved));
  }
  co_return out;
}

std::shared_ptr<LeanPeerLink> LeanTransportHost::newCallLink(
    const LeanRoomContext& context, bool initiator, std::int64_t leanDeadlineMs,
    const std::string& peerId, std::vector<std::uint8_t> psk,
    std::function<void(const nlohmann::ordered_json&)> envelope,
    std::vector<std::uint8_t> sessionId, const std::string& callId) {
  LeanPeerLink::Params params;
  params.context = context;
  params.initiator = initiator;
  params.leanDeadlineMs = leanDeadlineMs;
  params.peerId = peerId;
  params.psk = std::move(psk);
  params.envelope = std::move(envelope);
  params.sessionId = std::move(sessionId);
  params.callId = callId;
  params.responderWaitsForRelay = !initiator;
  params.linkKey = "call:" + context.label + ":" + peerId;
  auto link = std::make_shared<LeanPeerLink>(*this, std::move(params));
  // links_ owns the link and linkPtrs_ mirrors it at the same index; linkEnded relies on this to
  // erase from both.
  links_.push_back(link);
  linkPtrs_.push_back(link.get());
  link->setExpensive(deps_.linkSource ? deps_.linkSource->current().expensive : false);
  startHeartbeat();
  changes_.emit();
  return link;
}

void LeanTransportHost::linkEnded(LeanPeerLink* link) {
  const auto it = std::find(linkPtrs_.begin(), linkPtrs_.end(), link);
  if (it != linkPtrs_.end()) {
    // This may release the last owner, so the link is not dereferenced from here on. A link that
    // was already removed skips the erasing but still leads to a notification.
    links_.erase(links_.begin() + (it - linkPtrs_.begin()));
    linkPtrs_.erase(it);
  }
  if (linkPtrs_.empty()) stopHeartbeat();
  scheduleNotify();
}

// The kill switch goes first, and an exception from it does not keep the links from being stopped.
// Asking for it opens a library still waiting for its first use.
void LeanTransportHost::emergencyStopAll() {
  try {
    if (runtime_.killSwitch()) runtime_.killSwitch()->engage();
  } catch (...) {
  }
  for (LeanPeerLink* link : std::vector<LeanPeerLink*>(linkPtrs_)) link->emergencyStop();
  changes_.emit();
}

void LeanTransportHost::startHeartbeat() {
  if (heartbeatTimer_.active()) return;
  lastTickUs_ = deps_.clock->monotonicUs();
  heartbeatTimer_ = deps_.scheduler->every(base::Millis(1000), [this] { heartbeat(); });
}

void LeanTransportHost::stopHeartbeat() {
  heartbeatTimer_.cancel();
  lastTickUs_.reset();
}

void LeanTransportHost::heartbeat() {
  const std::int64_t now = deps_.clock->monotonicUs();
  const auto previous = std::exchange(lastTickUs_, now);
  if (!previous) return;
  // Time beyond the expected second between ticks. Ticks 5 s apart give 4,000,000 and report an
  // absence of 4 s; ticks 2.5 s apart give 1,500,000 and are ignored. The limit is thus a gap of 3
  // s.
  const std::int64_t away = now - *previous - 1'000'000;
  if (away > 1'999'999) onResume(std::chrono::microseconds(away));
}

void LeanTransportHost::onResume(std::chrono::microseconds duration) {
  for (LeanPeerLink* link : std::vector<LeanPeerLink*>(linkPtrs_)) link->onResume(duration);
  changes_.emit();
}

void LeanTransportHost::noteBackgrounded() {
  backgroundAtMs_ = deps_.clock->monotonicMs();
}

void LeanTransportHost::noteForegrounded() {
  if (!backgroundAtMs_) return;
  // The mark is cleared as it is read, so a second call without a new noteBackgrounded does
  // nothing.
  const std::int64_t away =
      deps_.clock->monotonicMs() - *std::exchange(backgroundAtMs_, std::nullopt);
  if (away > 0) onResume(std::chrono::milliseconds(away));
}

// Merges notifications: several links ending before the zero-delay timer fires cause one emit, and
// subscribers run outside linkEnded.
void LeanTransportHost::scheduleNotify() {
  if (notifyScheduled_ || disposed_) return;
  notifyScheduled_ = true;
  notifyTimer_ = deps_.scheduler->after(base::Millis(0), [this] {
    notifyScheduled_ = false;
    if (!disposed_) changes_.emit();
  });
}

// The text is built at once, so it is a snapshot of the cache, and the write itself holds no
// reference to the host. It may finish after dispose, so the store has to outlive it.
void LeanTransportHost::persistNegativeCache() {
  if (!deps_.store) return;
  auto write = [](persistence::AppPersistence* store, std::string text) -> QCoro::Task<void> {
    try {
      auto writing = store->write(kNegCacheKey, std::move(text));
      co_await std::move(writing);
    } catch (...) {
    }
  };
  base::runDetached(write(deps_.store, negativeCache_.toJson().dump()), "lean negative cache");
}

// Later calls do nothing, so the destructor may follow an explicit dispose. disposed_ is set
// first, which keeps scheduleNotify from arming its timer again. The source's stop runs detached
// because dispose cannot wait for it.
void LeanTransportHost::dispose() {
  if (disposed_) return;
  disposed_ = true;
  heartbeatTimer_.cancel();
  notifyTimer_.cancel();
  addressWatch_.reset();
  settingsSub_ = {};
  linkSub_ = {};
  if (deps_.linkSource && linkSourceStarted_) {
    try {
      base::runDetached(deps_.linkSource->stop(), "lean link source stop");
    } catch (...) {
    }
  }
  // Makes the tokens held by suspended coroutines test false, so they return without using the
  // host.
  guard_.invalidate();
}

}  // namespace qv::room_media
