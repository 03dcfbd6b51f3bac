/*
 * Keeps the server list and the selection in memory, in step with ServerListStore, and publishes
 * the certificate pins that follow from the list. Invites enter through redeem(), renewed tokens
 * through updateToken() and address moves through adoptPrimaryHost(); each writes the store first
 * and changes servers_ only afterwards. The list can change at every co_await, so entries are
 * looked up again by id rather than held by reference. Changes to hosts or pins need syncPins(),
 * and notify() tells listeners. The code reads servers_.front() as the built-in entry.
 */
#include "servers/server_controller.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "net/origin_policy.h"
#include "net/pinned_hosts.h"
#include "net/v2_pin.h"
#include "servers/server_list_store.h"
#include "servers/server_text.h"
#include "text/name_folding.h"

namespace qv::servers {

namespace {

// The former address counts too, because syncPins() publishes an entry's pin for both hosts.
bool holdsHost(const ServerEntry& e, const std::string& host) {
  return e.endpoint.host() == host || (e.previousEndpoint && e.previousEndpoint->host() == host);
}

}  // namespace

std::string ServerAdoption::toString() const {
  return "ServerAdoption(" + serverId + ", " + from.host() + " -> " + to.host() + ")";
}

// The list starts with the built-in entry alone, so selected() and servers_.front() have something
// to return before load() finishes.
ServerController::ServerController(std::shared_ptr<ServerListStore> store,
                                   std::shared_ptr<InviteApi> invites, const base::Clock& clock,
                                   ServerOrigin standardOrigin, app::PinnedHosts* pins)
    : store_(std::move(store)),
      invites_(std::move(invites)),
      clock_(clock),
      standardOrigin_(std::move(standardOrigin)),
      pins_(pins ? *pins : app::PinnedHosts::shared()),
      servers_{ServerEntry::builtInFrom(store_->defaultServer())} {}

const ServerEntry& ServerController::selected() const {
  for (const auto& e : servers_) {
    if (e.id == selectedId_) return e;
  }
  // A selected id that is not listed falls back to the first entry. The returned reference points
  // into servers_ and must not be kept across a change of the list.
  return servers_.front();
}

std::optional<ServerEntry> ServerController::byId(const std::string& id) const {
  for (const auto& e : servers_) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

void ServerController::notify() {
  if (!disposed_) changes_.emit();
}

QCoro::Task<> ServerController::load() {
  auto self = shared_from_this();
  auto loaded = co_await store_->load();
  if (disposed_) co_return;
  servers_ = std::move(loaded);
  // Published before the second read, so the pins match the new list during that wait.
  syncPins();
  const auto stored = co_await store_->loadSelectedId();
  if (disposed_) co_return;
  // A stored id that is not in the list is ignored, and the current selection stays.
  if (stored && byId(*stored)) selectedId_ = *stored;
  notify();
}

QCoro::Task<> ServerController::storeSelection(std::string id) {
  auto self = shared_from_this();
  try {
    co_await store_->saveSelectedId(std::move(id));
  } catch (...) {
    // The selection still holds for this run.
  }
}

QCoro::Task<bool> ServerController::select(std::string id) {
  auto self = shared_from_this();
  if (!byId(id)) co_return false;
  if (id == selectedId_) co_return true;
  // Checked after the comparison above, so choosing the server already selected succeeds even
  // while locked.
  if (locked()) co_return false;
  selectedId_ = id;
  notify();
  co_await storeSelection(id);
  co_return true;
}

// Works like select() but ignores locked(), so a selection can be put back while ordinary
// switching is barred.
QCoro::Task<bool> ServerController::restoreSelection(std::string id) {
  auto self = shared_from_this();
  if (!byId(id)) co_return false;
  if (id == selectedId_) co_return true;
  selectedId_ = id;
  notify();
  co_await storeSelection(id);
  co_return true;
}

QCoro::Task<> ServerController::remove(std::string id) {
  auto self = shared_from_this();
  // If this throws, the list, pins and selection all stay as they were.
  co_await store_->remove(id);
  std::erase_if(servers_, [&](const ServerEntry& e) { return e.id == id; });
  syncPins();
  if (selectedId_ == id) {
    selectedId_ = std::string(kBuiltInServerId);
    co_await storeSelection(selectedId_);
  }
  notify();
}

QCoro::Task<InvitePreview> ServerController::preview(std::string linkText) {
  auto self = shared_from_this();
  const auto link = InviteLink::parse(linkText);
  if (!link) throw InviteFailure(InviteFailureKind::malformedLink);
  co_return co_await invites_->preview(*link);
}

// Needs both the wire id and the origin to match. The same id at another address is not found
// here; redeem() looks for that case through byId().
std::optional<ServerEntry> ServerController::savedServerAt(const std::string& serverId,
                                                           const ServerOrigin& endpoint) const {
  for (const auto& e : servers_) {
    if (!e.builtIn && e.wireServerId() == serverId && e.endpoint.sameOrigin(endpoint)) return e;
  }
  return std::nullopt;
}

std::optional<ServerEntry> ServerController::savedForInvite(const InviteLink& link,
                                                            const InvitePreview& preview) const {
  const std::optional<std::string> serverId = link.serverId ? link.serverId : preview.serverId;
  for (const auto& e : servers_) {
    if (e.builtIn || !e.endpoint.sameOrigin(preview.endpoint)) continue;
    // Without an id in the link or the preview, the name decides, and the reported name goes
    // before the entry's own. An entry named Home with the reported name Den matches a preview
    // named Den, not one named Home.
    if (serverId ? e.wireServerId() == *serverId
                 : e.reportedName.value_or(e.name) == preview.serverName) {
      return e;
    }
  }
  return std::nullopt;
}

// Until the store write near the end, a throw leaves the list, pins and selection untouched. A
// local offer, recognised by localKey, follows stricter address rules but is never asked about
// replacing, since its key must be free.
QCoro::Task<ServerEntry> ServerController::redeem(std::string linkText, std::string deviceId,
                                                  std::string displayName, RedeemOptions options) {
  auto self = shared_from_this();
  const auto link = InviteLink::parse(linkText);
  if (!link) throw InviteFailure(InviteFailureKind::malformedLink);
  const bool local = options.localKey.has_value();
  if (!local && !options.confirmReplace) {
    throw std::invalid_argument("confirmReplace is required for an invite");
  }
  // A local offer must point to a loopback host, name its server and bring a key that no entry
  // uses.
  if (local && (!app::isLoopbackHost(link->origin.host()) || !link->serverId ||
                *options.localKey == kBuiltInServerId || byId(*options.localKey))) {
    throw InviteFailure(InviteFailureKind::malformedLink);
  }

  std::optional<ServerEntry> confirmed;
  // When the preview already shows which entry would be replaced, the user is asked before the
  // redeem request is sent, so declining leaves the invite unused by this call.
  if (options.confirmReplace && link->serverId && options.previewEndpoint) {
    if (auto existing = savedServerAt(*link->serverId, *options.previewEndpoint)) {
      auto ask = options.confirmReplace(*existing);
      if (!(co_await std::move(ask))) throw ServerReplaceDeclined(*existing);
      confirmed = existing;
    }
  }

  const InviteRedemption r = co_await invites_->redeem(*link, deviceId, displayName);
  // This reference is used only before the next co_await, after which the list may have been
  // rebuilt.
  const ServerEntry& builtIn = servers_.front();
  // A server reached by invite may claim neither the built-in key nor the built-in entry's wire
  // id.
  if (!local && (r.serverId == kBuiltInServerId || r.serverId == builtIn.wireServerId())) {
    throw InviteFailure(InviteFailureKind::invalidResponse);
  }
  if (local && !app::isLoopbackHost(r.endpoint.host())) {
    throw InviteFailure(InviteFailureKind::invalidResponse);
  }
  // A link that names its server binds the reply to it; a link without an id accepts the id in the
  // reply.
  if (link->serverId && *link->serverId != r.serverId) {
    throw InviteFailure(InviteFailureKind::invalidResponse);
  }
  checkRedeemedName(r.serverName);

  // The saved server this one replaces: the same server at that address, or
  // the saved entry of that id elsewhere, which is never replaced unasked.
  std::optional<ServerEntry> existing;
  if (!local) {
    existing = savedServerAt(r.serverId, r.endpoint);
    if (auto sameId = byId(r.serverId); !existing && sameId && !sameId->builtIn) existing = sameId;
  }
  // The reply names the address: on a host another entry holds, the new
  // entry's pin and token would speak for that host. A local offer may
  // share the built-in server's loopback host (a local stack stands in for
  // it), which is never pinned.
  const std::string host = r.endpoint.host();
  // Exempts the entry being replaced, so that redeeming again for its own host does not count as a
  // conflict.
  const std::string replacing = existing ? existing->id : std::string();
  if (hostTaken(host, replacing, !local)) throw InviteFailure(InviteFailureKind::hostInUse);
  // Earlier consent counts only for the very entry it was given for. If the reply leads to a
  // different one, the user is asked again.
  if (existing && !(confirmed && confirmed->id == existing->id)) {
    auto ask = options.confirmReplace(*existing);
    if (!(co_await std::move(ask))) throw ServerReplaceDeclined(*existing);
    // The list may have changed while the user was asked.
    if (hostTaken(host, replacing, !local)) throw InviteFailure(InviteFailureKind::hostInUse);
  }

  ServerEntry entry;
  // A replaced entry keeps its key, so a selection pointing at it stays valid. A local entry lives
  // under localKey, and its wire id goes into resolvedServerId below.
  entry.id = existing ? existing->id : local ? *options.localKey : r.serverId;
  if (existing) {
    entry.resolvedServerId = existing->resolvedServerId;
  } else if (local) {
    entry.resolvedServerId = r.serverId;
  }
  // A host keeps the trust it has; a pin (the link's, else the reply's)
  // counts only for the link's own host while nothing vouches for it yet.
  if (existing && holdsHost(*existing, host)) {
    entry.pin = existing->pin;
  } else if (host == link->origin.host() && !hasSavedHost(host) && !pins_.lookup(host)) {
    // The link's pin goes before the reply's. When neither branch applies, for example because the
    // reply names another host than the link, no pin is set.
    entry.pin = link->pin ? link->pin : r.tlsPin;
  }
  entry.name = r.serverName;
  entry.reportedName = r.serverName;
  entry.memberName = options.memberName ? options.memberName
                     : existing         ? existing->memberName
                                        : std::nullopt;
  entry.endpoint = r.endpoint;
  entry.memberToken = r.memberToken;
  entry.memberTokenExpiresAtMs = r.expiresAtMs;

  co_await store_->upsert(entry);
  // Removing and appending means that a replaced entry moves to the end of the list.
  std::erase_if(servers_, [&](const ServerEntry& e) { return e.id == entry.id; });
  servers_.push_back(entry);
  syncPins();
  // Comes after the entry is stored and listed, because adoptPrimaryHost() finds it by id.
  if (r.primaryHost) {
    auto adopting = adoptPrimaryHost(entry.id, *r.primaryHost);
    co_await std::move(adopting);
  }
  if (options.select && !locked()) {
    selectedId_ = entry.id;
    co_await storeSelection(entry.id);
  }
  notify();
  // Read again because the adoption may have moved the endpoint. The local copy serves if the
  // entry has gone meanwhile.
  co_return byId(entry.id).value_or(entry);
}

// Gives false only for an id that is not listed before the write. A failed token write throws
// instead, which MemberAuthority::store() reports as a storage failure.
QCoro::Task<bool> ServerController::updateToken(std::string id, std::string token,
                                                std::optional<std::int64_t> expiresAtMs,
                                                std::optional<PrimaryHostInfo> primaryHost,
                                                std::optional<std::string> wireId,
                                                std::optional<std::string> serverName) {
  auto self = shared_from_this();
  const auto entry = byId(id);
  if (!entry) co_return false;
  co_await store_->saveToken(id, token, expiresAtMs, wireId);

  std::optional<std::string> usable;
  if (serverName && id != "local-test") {
    auto clean = cleanServerName(nlohmann::json(*serverName));
    // A reserved brand name is accepted only from the built-in entry; elsewhere it is dropped and
    // the token is still saved.
    if (clean && (entry->builtIn || !app::isReservedBrandName(*clean))) usable = clean;
  }
  if (usable && usable != entry->reportedName) {
    // The token is already stored at this point, so failing to save the name must not fail the
    // whole update. The list still takes the new name for this run.
    try {
      co_await store_->saveReportedName(id, *usable);
    } catch (...) {
    }
  }
  // The list may have changed while the token was written.
  for (auto& e : servers_) {
    if (e.id != id) continue;
    e = e.withToken(token, expiresAtMs, wireId);
    if (usable) e = e.withReportedName(usable);
  }
  notify();
  if (primaryHost) {
    auto adopting = adoptPrimaryHost(id, *primaryHost);
    co_await std::move(adopting);
  }
  co_return true;
}

// The built-in entry and entries at the standard origin stay put, whatever primary host a reply
// names.
bool ServerController::mayAdopt(const ServerEntry& entry) const {
  return !entry.builtIn && !entry.endpoint.sameOrigin(standardOrigin_);
}

// Tells whether a host belongs to an entry other than byOtherThan, former addresses included. The
// built-in and standard hosts are tested first, so byOtherThan cannot exempt them; builtInCounts
// being false leaves both checks out.
bool ServerController::hostTaken(const std::string& host, const std::string& byOtherThan,
                                 bool builtInCounts) const {
  if (builtInCounts &&
      (host == standardOrigin_.host() || host == servers_.front().endpoint.host())) {
    return true;
  }
  for (const auto& e : servers_) {
    if (e.id == byOtherThan || (!builtInCounts && e.builtIn)) continue;
    if (e.endpoint.host() == host) return true;
    if (e.previousEndpoint && e.previousEndpoint->host() == host) return true;
  }
  return false;
}

// Moves an entry to the primary host its server names. Every refusal by a rule and every failed
// write gives nullopt without touching the list, so callers can ignore the result.
QCoro::Task<std::optional<ServerAdoption>> ServerController::adoptPrimaryHost(
    std::string id, PrimaryHostInfo primaryHost) {
  auto self = shared_from_this();
  const auto entry = byId(id);
  if (!entry || !mayAdopt(*entry)) co_return std::nullopt;
  const auto info = PrimaryHostInfo::validated(primaryHost.primaryHost(), primaryHost.hosts());
  if (!info) co_return std::nullopt;
  if (entry->endpoint.scheme() != "https" || entry->endpoint.host() == info->primaryHost()) {
    co_return std::nullopt;
  }
  // A server may not move onto the built-in host or another server's host:
  // its pin would then vouch for that host's certificates.
  if (hostTaken(info->primaryHost(), id)) co_return std::nullopt;
  // Only the host changes: host A on port 8443 becomes host B on port 8443. The check above has
  // already limited this to https.
  const ServerOrigin to("https", info->primaryHost(), entry->endpoint.port());
  const ServerEntry moved = entry->withAdoptedEndpoint(to, clock_.nowMs());
  try {
    const bool written = co_await store_->updateEndpoint(moved);
    if (!written) co_return std::nullopt;
  } catch (...) {
    co_return std::nullopt;
  }
  bool replaced = false;
  for (auto& e : servers_) {
    if (e.id == id) {
      // Keep what changed meanwhile (a token), move the endpoint.
      e.previousEndpoint = moved.previousEndpoint;
      e.previousEndpointAtMs = moved.previousEndpointAtMs;
      e.endpoint = moved.endpoint;
      replaced = true;
    }
  }
  // The entry may have been removed during the write; then no move is announced.
  if (!replaced) co_return std::nullopt;
  // Runs before the event, so a listener that connects to the new host at once finds its pin in
  // place.
  syncPins();
  ServerAdoption adoption{id, entry->endpoint, to};
  if (!disposed_) adoptions_.emit(adoption);
  notify();
  co_return adoption;
}

bool ServerController::hasSavedHost(const std::string& host) const {
  // Only the argument is lowered, so the comparison relies on stored hosts being lower case
  // already.
  const std::string lower = asciiLower(host);
  for (const auto& e : servers_) {
    if (e.endpoint.host() == lower || (e.previousEndpoint && e.previousEndpoint->host() == lower))
      return true;
  }
  return false;
}

// Rebuilds the whole map from servers_, so pins of removed entries disappear without being
// tracked. It has to run after every change to an entry's presence, endpoint or pin.
void ServerController::syncPins() {
  // The built-in host never gets a pin: the shared HTTP client would then
  // take a foreign certificate for the account API.
  const std::string builtInHost = servers_.front().endpoint.host();
  const std::string standardHost = standardOrigin_.host();
  std::map<std::string, std::string> map;
  // The first entry on a host keeps its pin: no later entry there (a list
  // may hold one from an older version) replaces it.
  auto put = [&](const std::string& host, const std::string& pin) {
    if (host == builtInHost || host == standardHost || !app::V2Pin::isValid(pin)) return;
    map.emplace(host, pin);
  };
  for (const auto& e : servers_) {
    if (!e.pin) continue;
    put(e.endpoint.host(), *e.pin);
    // After a move the pin covers the former host as well, so connections still using that address
    // find it.
    if (e.previousEndpoint) put(e.previousEndpoint->host(), *e.pin);
  }
  pins_.replaceAll(map);
}

QCoro::Task<> ServerController::markLocalOffered(std::string key) {
  auto self = shared_from_this();
  co_await store_->markLocalOffered(std::move(key));
}

QCoro::Task<bool> ServerController::localOffered(std::string key) {
  auto self = shared_from_this();
  const auto keys = co_await store_->loadLocalOffered();
  co_return keys.count(key) != 0;
}

// Running coroutines are not cancelled: load() stops at its next check and notify() falls silent,
// while store writes already begun carry on.
void ServerController::dispose() {
  disposed_ = true;
}

}  // namespace qv::servers
