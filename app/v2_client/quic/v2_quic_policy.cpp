/*
 * Decides whether a candidate gets a WebSocket alone or a race with QUIC, from the offers servers
 * have made and the winner remembered for the current network. Offers enter offers_ from the
 * store, from alt-svc values and from welcomes, all under the key that serverKeyOf() builds.
 * plan() checks them against the clock, and each change is written back as one whole document.
 * Store failures are swallowed, so without a working store the policy goes on from memory.
 */
#include "v2_client/quic/v2_quic_policy.h"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/detached_task.h"
#include "lean/quic/quic_client_port.h"
#include "persistence/app_persistence.h"

namespace qv::v2 {
namespace {

const base::Clock& realClock() {
  static const base::RealClock clock;
  return clock;
}

// Store, key and text are taken by value because the coroutine runs detached and may outlast both
// the caller's strings and the policy.
QCoro::Task<> writeQuietly(std::shared_ptr<persistence::AppPersistence> store, std::string key,
                           std::string text) {
  try {
    co_await store->write(std::move(key), std::move(text));
  } catch (...) {
    // Caches are best effort: a failed write costs nothing but the cache.
  }
}

QCoro::Task<std::optional<std::string>> readQuietly(
    std::shared_ptr<persistence::AppPersistence> store, std::string key) {
  if (!store) co_return std::nullopt;
  try {
    std::optional<std::string> value = co_await store->read(std::move(key));
    co_return value;
  } catch (...) {
    co_return std::nullopt;  // a failing store counts as nothing stored
  }
}

uint16_t portOrDefault(const QUrl& url) {
  if (url.port() > 0) return static_cast<uint16_t>(url.port());
  const QString scheme = url.scheme().toLower();
  return scheme == "https" || scheme == "wss" ? 443 : 80;
}

bool isTlsScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == "https" || scheme == "wss";
}

}  // namespace

void V2LinkStatus::connected(const void* connection) {
  // A connection reported again gets a new, higher link number, and listeners are told each time.
  // disconnected() emits only if the connection was listed.
  links_.erase(connection);
  links_[connection] = nextLink_++;
  changes_.emit();
}

void V2LinkStatus::disconnected(const void* connection) {
  if (links_.erase(connection) != 0) changes_.emit();
}

V2QuicPolicy::V2QuicPolicy() : V2QuicPolicy(Options{}) {}

V2QuicPolicy::V2QuicPolicy(Options options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &realClock()) {
  // The callback captures this, so the cache must not outlive the policy that owns it. What the
  // cache saves takes the same best-effort path as the offers.
  cache_ = std::make_unique<lean::PersistentWinnerCache>(
      *clock_, [this](const std::string& key, const std::string& text) { write(key, text); });
}

V2QuicPolicy::~V2QuicPolicy() = default;

void V2QuicPolicy::write(const std::string& key, const std::string& text) const {
  if (!options_.store) return;
  base::runDetached(writeQuietly(options_.store, key, text), "QUIC policy write");
}

QCoro::Task<> V2QuicPolicy::load() {
  // The store outlives this read; the policy may not.
  auto alive = guard_.token();
  auto store = options_.store;
  std::optional<std::string> winners =
      co_await readQuietly(store, lean::PersistentWinnerCache::kStoreKey);
  // Checked after each read, before any member is touched. The token and the store pointer live in
  // the coroutine, so they stay valid even if the policy is gone.
  if (!alive) co_return;
  cache_->load(winners);
  std::optional<std::string> offers = co_await readQuietly(store, kOffersKey);
  if (!alive) co_return;
  loadOffers(offers);
}

std::string V2QuicPolicy::serverKeyOf(const QUrl& url, const std::optional<QString>& serverSlug) {
  // Host Chat over wss without a port and with slug a gives "chat:443/a". The https form gives the
  // same key, so both schemes share one offer.
  std::string key = url.host().toLower().toStdString() + ":" + std::to_string(portOrDefault(url));
  if (serverSlug && !serverSlug->isEmpty()) key += "/" + serverSlug->toStdString();
  return key;
}

std::string V2QuicPolicy::networkKey() const {
  return "v2:" + (options_.networkName ? options_.networkName() : std::string("unknown"));
}

TransportLeanFlag V2QuicPolicy::flag() const {
  return options_.flagSource ? options_.flagSource() : TransportLeanFlag::automatic;
}

V2LinkPlan V2QuicPolicy::plan(const QUrl& candidate, proto::AuthKind authKind,
                              const std::optional<QString>& serverSlug) {
  const std::string serverKey = serverKeyOf(candidate, serverSlug);
  (void)flag();  // `force` is for QUIC-only links, which plans never produce
  const auto [offered, offerPort] = offerFor(serverKey);
  // An offer without a port means QUIC on the candidate's own port: 443 for a wss candidate that
  // names none.
  const uint16_t port = offerPort.value_or(portOrDefault(candidate));
  const char* excluded = nullptr;
  // The first reason that applies is the one reported. Asking quicAvailable comes last because it
  // may open the library, which should happen only when nothing else rules QUIC out.
  if (!options_.quicFactory) {
    excluded = "library missing";
  } else if (authKind != proto::AuthKind::member && authKind != proto::AuthKind::account) {
    excluded = "credential kind";
  } else if (!isTlsScheme(candidate)) {
    excluded = "no TLS";
  } else if (!offered) {
    excluded = "not offered";
  } else if (options_.quicAvailable && !options_.quicAvailable()) {
    excluded = "library missing";
  }
  if (excluded) return V2LinkPlan{V2PlanKind::webSocket, excluded, 0, serverKey};
  // The verdict belongs to the network, not the server: webSocketOnly keeps every candidate on
  // this network off QUIC. The other two verdicts both race and differ only in the reason given.
  switch (cache_->verdict(networkKey())) {
    case lean::Verdict::webSocketOnly:
      return V2LinkPlan{V2PlanKind::webSocket, "cached", 0, serverKey};
    case lean::Verdict::quicWorks:
      return V2LinkPlan{V2PlanKind::race, "cached", port, serverKey};
    case lean::Verdict::unknown:
      break;
  }
  return V2LinkPlan{V2PlanKind::race, "raced", port, serverKey};
}

std::pair<bool, std::optional<uint16_t>> V2QuicPolicy::offerFor(
    const std::string& serverKey) const {
  auto it = offers_.find(serverKey);
  // An offer ends at its expiry time, not after it: one that expires at 5,000 ms is already gone
  // when the clock shows 5,000. The entry itself stays in the map until the next save.
  if (it == offers_.end() || it->second.expiresAtMs <= clock_->nowMs()) {
    return {false, std::nullopt};
  }
  return {true, it->second.port};
}

void V2QuicPolicy::noteAltSvc(const std::string& serverKey,
                              const std::optional<std::string>& altSvc) {
  std::optional<std::string_view> text;
  if (altSvc) text = *altSvc;
  const auto offer = parseAltSvc(text);
  if (!offer) return;
  // The age is in seconds and the clock in milliseconds, so 3,600 s adds 3,600,000 ms. A new offer
  // replaces the old one, port included.
  offers_[serverKey] = Offer{offer->port, clock_->nowMs() + offer->maxAgeS * 1000};
  saveOffers();
}

void V2QuicPolicy::noteWelcome(const std::string& serverKey, uint32_t features) {
  if ((features & 1u) != 0) {
    std::optional<uint16_t> port;
    // The welcome bit carries no port, so one learned earlier is kept, even from an expired entry.
    // If alt-svc had named 8443, the renewed offer still says 8443; with no earlier entry the port
    // stays empty.
    if (auto it = offers_.find(serverKey); it != offers_.end()) port = it->second.port;
    offers_[serverKey] = Offer{port, clock_->nowMs() + kDefaultOfferMaxAgeS * 1000};
  } else {
    offers_.erase(serverKey);
  }
  saveOffers();
}

std::unique_ptr<lean::QuicClientPort> V2QuicPolicy::createClient(
    const lean::LeanQuicConfig& config) {
  if (!options_.quicFactory) throw std::logic_error("no QUIC library");
  return options_.quicFactory(config);
}

void V2QuicPolicy::saveOffers() {
  const int64_t now = clock_->nowMs();
  // Expired offers are dropped before writing, so neither the map nor the stored text keeps
  // servers that stopped offering.
  std::erase_if(offers_, [now](const auto& kv) { return kv.second.expiresAtMs <= now; });
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, offer] : offers_) {
    nlohmann::json port = offer.port ? nlohmann::json(*offer.port) : nlohmann::json(nullptr);
    out[key] = nlohmann::json::array({port, offer.expiresAtMs});
  }
  // The replace handler keeps dump() from throwing when a key holds invalid UTF-8.
  write(kOffersKey, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void V2QuicPolicy::loadOffers(const std::optional<std::string>& stored) {
  if (!stored) return;
  // In stored order: damage costs only the offers behind it.
  const auto doc = nlohmann::ordered_json::parse(*stored, nullptr, false);
  if (!doc.is_object()) return;
  const int64_t now = clock_->nowMs();
  for (const auto& [key, value] : doc.items()) {
    // An entry of the wrong shape is skipped alone, whereas a wrong type or range below ends the
    // reading. Offers accepted before that point stay.
    if (!value.is_array() || value.size() != 2) continue;
    const auto& port = value[0];
    const auto& expiry = value[1];
    if (!expiry.is_number_integer() || !(port.is_null() || port.is_number_integer())) return;
    // A larger unsigned value would not fit the signed expiry and could turn negative in the
    // conversion below.
    if (expiry.is_number_unsigned() &&
        expiry.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return;
    }
    const int64_t expiresAt = expiry.get<int64_t>();
    std::optional<uint16_t> p;
    if (port.is_number_integer()) {
      // A port outside 1..65535 was never written by us: the value is damaged.
      if (!port.is_number_unsigned() || port.get<uint64_t>() < 1 || port.get<uint64_t>() > 65535)
        return;
      p = static_cast<uint16_t>(port.get<uint64_t>());
    }
    if (expiresAt <= now) continue;
    offers_[key] = Offer{p, expiresAt};
  }
}

}  // namespace qv::v2
