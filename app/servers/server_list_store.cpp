/*
 * Keeps the saved servers on the device, split between two stores: plain persistence holds the
 * rows, the selection, the reported names and the offered local keys, while the secret store holds
 * tokens, their expiries and wire ids under keys made from the server id. Loading joins both into
 * entries with the built-in server first and passes over rows that break the rules. The coroutines
 * that callers start, such as upsert and remove, take a turn of queue_ and hold it to their end,
 * so one read-change-write does not mix with another. loadNow, storeToken and storeReportedName
 * take no turn themselves because their callers here hold one. Failed reads count as nothing
 * stored.
 */
#include "servers/server_list_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

#include "base/bounded_json.h"
#include "base/clock.h"
#include "net/v2_pin.h"
#include "persistence/app_persistence.h"
#include "persistence/secret_store.h"
#include "servers/server_text.h"
#include "text/name_folding.h"

namespace qv::servers {

// Named rather than anonymous: the coroutine frames below hold these types.
namespace store_detail {

using Row = nlohmann::ordered_json;
// The id and replacement name of the earlier server that loadNow restores or renames.
constexpr const char* kLegacyId = "quorvanta-adult";
constexpr const char* kLegacyName = "Earlier 18+ server";

// The bounded parser goes first and its result serves only as a verdict. The second parse reports
// failure as a discarded value, because exceptions are switched off by its last argument.
std::optional<nlohmann::ordered_json> storeParse(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const auto plain = app::parseJsonBounded(*text);
  if (!plain) return std::nullopt;
  // Kept in stored order: rows are written back as they were read.
  auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// The whole text has to be the number: "12x" stops before the end and is refused, and so are "+5"
// and the empty text.
std::optional<std::int64_t> storeDecimal(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Rows are checked for being objects and no more. One that loadNow passes over therefore survives
// the next write and still counts towards kMaxSaved in upsert.
QCoro::Task<std::vector<Row>> storeReadRows(persistence::AppPersistence& plain) {
  std::vector<Row> rows;
  try {
    const auto doc = storeParse(co_await plain.read(ServerListStore::kListKey));
    if (doc && doc->is_array()) {
      for (const auto& element : *doc) {
        if (element.is_object()) rows.push_back(element);
      }
    }
  } catch (...) {
    rows.clear();
  }
  co_return rows;
}

QCoro::Task<> storeWriteRows(persistence::AppPersistence& plain, const std::vector<Row>& rows) {
  Row list = Row::array();
  for (const auto& row : rows) list.push_back(row);
  // With the replace handler, bytes that are not UTF-8 become replacement characters; the default
  // handler would make dump throw.
  co_await plain.write(ServerListStore::kListKey,
                       list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The expiry is set only together with a token.
struct StoredToken {
  std::optional<std::string> token;
  std::optional<std::int64_t> expiresAtMs;
};

QCoro::Task<StoredToken> storeReadToken(persistence::FriendsSecretStore& secrets, std::string id) {
  StoredToken out;
  try {
    auto token = co_await secrets.readSecret(ServerListStore::tokenKey(id));
    auto expiry = co_await secrets.readSecret(ServerListStore::tokenExpiryKey(id));
    if (token && !token->empty()) out.token = std::move(token);
    if (out.token && expiry) {
      const auto ms = storeDecimal(*expiry);
      // An expiry outside the range of instants discards the token with it, while text that is no
      // decimal just leaves the expiry out: "9000000000000000" gives no token, "abc" gives a token
      // without expiry.
      if (ms && (*ms > kMaxInstantMs || *ms < -kMaxInstantMs)) co_return StoredToken{};
      out.expiresAtMs = ms;
    }
  } catch (...) {
    out = StoredToken{};
  }
  co_return out;
}

QCoro::Task<std::optional<std::string>> storeReadWireId(persistence::FriendsSecretStore& secrets,
                                                        std::string id) {
  try {
    auto wire = co_await secrets.readSecret(ServerListStore::wireIdKey(id));
    // An id that breaks the id rules counts as none, and wireServerId then falls back to the
    // entry's own id.
    if (wire && isIdText(*wire)) co_return wire;
  } catch (...) {
  }
  co_return std::nullopt;
}

QCoro::Task<Row> storeReadReported(persistence::AppPersistence& plain) {
  Row names = Row::object();
  try {
    const auto doc = storeParse(co_await plain.read(ServerListStore::kReportedKey));
    if (doc && doc->is_object()) {
      for (const auto& [key, value] : doc->items()) {
        // Keeping strings alone lets reportedFor read a value as text without testing its type.
        if (value.is_string()) names[key] = value;
      }
    }
  } catch (...) {
    names = Row::object();
  }
  co_return names;
}

QCoro::Task<std::set<std::string>> storeReadOffered(persistence::AppPersistence& plain) {
  std::set<std::string> keys;
  try {
    const auto doc = storeParse(co_await plain.read(ServerListStore::kLocalOfferedKey));
    if (doc && doc->is_array()) {
      for (const auto& k : *doc) {
        if (k.is_string()) keys.insert(k.get<std::string>());
      }
    }
  } catch (...) {
    keys.clear();
  }
  co_return keys;
}

// A failed delete is swallowed so that the caller's remaining steps still run.
QCoro::Task<> storeDeleteQuietly(persistence::FriendsSecretStore& secrets, std::string key) {
  try {
    co_await secrets.deleteSecret(std::move(key));
  } catch (...) {
  }
}

// Token, expiry and wire id are left out because they belong in the secret store; the reported
// name has a document of its own. Optional fields are omitted when empty.
Row rowOf(const ServerEntry& entry) {
  Row row = Row::object();
  row["serverId"] = entry.id;
  row["name"] = entry.name;
  row["endpoint"] = entry.endpoint.toString();
  // Both values are written or neither, since loadNow accepts a previous endpoint only with its
  // time.
  if (entry.previousEndpoint && entry.previousEndpointAtMs) {
    row["previous"] = entry.previousEndpoint->toString();
    row["previousAt"] = *entry.previousEndpointAtMs;
  }
  if (entry.pin) row["pin"] = *entry.pin;
  if (entry.memberName) row["memberName"] = *entry.memberName;
  return row;
}

// A stored name of the user's own on a server: trimmed text of at most
// the add-server dialog's 40 characters, else none.
std::optional<std::string> memberNameOf(const Row& row) {
  const auto it = row.find("memberName");
  if (it == row.end() || !it->is_string()) return std::nullopt;
  const auto text = decodeUtf8(it->get_ref<const std::string&>());
  if (!text) return std::nullopt;
  const auto trimmed = trimSpace(*text);
  // The limit is tested on the decoded text, so a letter of two bytes does not count twice. A
  // longer name is dropped, not shortened.
  if (trimmed.empty() || trimmed.size() > kMaxMemberNameChars) return std::nullopt;
  return encodeUtf8(trimmed);
}

bool rowHasId(const Row& row, const std::string& id) {
  const auto it = row.find("serverId");
  return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

std::optional<std::string> reportedFor(const Row& names, const std::string& id) {
  const auto it = names.find(id);
  if (it == names.end()) return std::nullopt;
  // Stored names are cleaned again on the way out, so the result can be none even though a name is
  // stored.
  return cleanServerName(nlohmann::json(it->get<std::string>()));
}

}  // namespace store_detail

using namespace store_detail;

std::string serverRowText(const ServerEntry& entry) {
  return rowOf(entry).dump();
}

ServerListStore::ServerListStore(std::shared_ptr<persistence::AppPersistence> plain,
                                 std::shared_ptr<persistence::FriendsSecretStore> secrets,
                                 const base::Clock& clock, DefaultServer server)
    : plain_(std::move(plain)), secrets_(std::move(secrets)), clock_(clock), default_(server) {}

QCoro::Task<std::vector<ServerEntry>> ServerListStore::load() {
  // Keeps the store alive across suspensions even if the caller lets go of its last pointer; the
  // coroutines below do the same. The store must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  co_return co_await loadNow();
}

// Works in a fixed order: drop secrets of another origin, build the built-in entry, mend the
// earlier server's row, then check the rows one by one. Failures in the first and third step are
// swallowed, so the list still loads.
QCoro::Task<std::vector<ServerEntry>> ServerListStore::loadNow() {
  auto self = shared_from_this();
  // Read once, so all rows are judged against the same moment.
  const std::int64_t now = clock_.nowMs();
  const std::string builtInId(kBuiltInServerId);

  // A changed default origin invalidates the built-in server's secrets.
  try {
    const std::string current = default_.endpoint.toString();
    const auto stored = co_await plain_->read(kDefaultOriginKey);
    if (stored != current) {
      // With nothing stored the built-in server has always had this origin:
      // the store is given it already resolved to the standard origin.
      const bool differs = stored && !stored->empty();
      if (differs) {
        const StoredToken token = co_await storeReadToken(*secrets_, builtInId);
        if (token.token) {
          co_await storeDeleteQuietly(*secrets_, tokenKey(builtInId));
          co_await storeDeleteQuietly(*secrets_, tokenExpiryKey(builtInId));
          co_await storeDeleteQuietly(*secrets_, wireIdKey(builtInId));
        }
      }
      // Recorded after the deletes: a load cut short before this line finds the old origin again
      // next time and repeats them.
      co_await plain_->write(kDefaultOriginKey, current);
    }
  } catch (...) {
  }

  // Read after the origin check, or the entry could carry a token that was just deleted.
  const StoredToken builtInToken = co_await storeReadToken(*secrets_, builtInId);
  const Row names = co_await storeReadReported(*plain_);
  auto builtInWire = co_await storeReadWireId(*secrets_, builtInId);
  // The built-in entry is present whatever storage holds, and it is the first element.
  std::vector<ServerEntry> entries{
      ServerEntry::builtInFrom(default_, builtInToken.token, builtInToken.expiresAtMs,
                               reportedFor(names, builtInId), std::move(builtInWire))};

  std::vector<Row> rows = co_await storeReadRows(*plain_);
  // An earlier server of a reserved id whose token may still be stored.
  try {
    auto legacy = rows.begin();
    while (legacy != rows.end() && !rowHasId(*legacy, kLegacyId)) ++legacy;
    // A token without a row means the server was joined but is not listed. Its row is rebuilt on
    // the standard origin, provided the list has room.
    if (legacy == rows.end()) {
      const StoredToken token = co_await storeReadToken(*secrets_, kLegacyId);
      if (token.token && rows.size() < kMaxSaved) {
        Row row = Row::object();
        row["serverId"] = kLegacyId;
        row["name"] = kLegacyName;
        row["endpoint"] = default_.endpoint.toString();
        rows.push_back(std::move(row));
        // If this write fails, rows already holds the new row and this load still uses it.
        co_await storeWriteRows(*plain_, rows);
      }
    } else if (const auto name = legacy->find("name");
               name != legacy->end() && name->is_string() &&
               app::isReservedBrandName(name->get_ref<const std::string&>())) {
      (*legacy)["name"] = kLegacyName;
      // Under a reserved brand name the loop below would skip the row, so it is renamed
      // beforehand; the write makes the new name last.
      co_await storeWriteRows(*plain_, rows);
    }
  } catch (...) {
  }

  // Starting with the built-in id keeps a stored row from standing in for the built-in server.
  std::set<std::string> seen{builtInId};
  for (const Row& row : rows) {
    // The built-in entry is counted in entries, so this allows kMaxSaved saved servers beside it.
    if (entries.size() > kMaxSaved) break;
    const auto id = row.find("serverId");
    const auto name = row.find("name");
    const auto endpoint = row.find("endpoint");
    if (id == row.end() || !id->is_string() || name == row.end() || !name->is_string() ||
        endpoint == row.end()) {
      // A faulty row costs only its own server; the rest still load.
      continue;
    }
    const std::string serverId = id->get<std::string>();
    if (!isIdText(serverId) || serverId == builtInId || seen.count(serverId) != 0) continue;
    const auto trimmedName = decodeUtf8(name->get_ref<const std::string&>());
    if (!trimmedName) continue;
    const std::string cleanName = encodeUtf8(trimSpace(*trimmedName));
    // Tested after trimming, so spaces around a reserved brand name do not hide it.
    if (cleanName.empty() || app::isReservedBrandName(cleanName)) continue;
    const auto origin = normalizeServerEndpoint(nlohmann::json(*endpoint));
    if (!origin) continue;

    ServerEntry entry;
    entry.id = serverId;
    entry.name = cleanName;
    entry.endpoint = *origin;
    // A missing token does not drop the server: it is listed with hasToken() false.
    const StoredToken token = co_await storeReadToken(*secrets_, serverId);
    entry.memberToken = token.token;
    entry.memberTokenExpiresAtMs = token.expiresAtMs;
    const auto previous = row.find("previous");
    const auto previousAt = row.find("previousAt");
    if (previous != row.end() && previousAt != row.end() && previousAt->is_number_integer()) {
      const auto prevOrigin = normalizeServerEndpoint(nlohmann::json(*previous));
      const auto at = previousAt->get<std::int64_t>();
      // The same age limit as in candidateEndpoints; an expired pair is left out of the entry.
      if (prevOrigin && now - at < kPreviousEndpointMs) {
        entry.previousEndpoint = prevOrigin;
        entry.previousEndpointAtMs = at;
      }
    }
    if (const auto pin = row.find("pin"); pin != row.end() && pin->is_string() &&
                                          app::V2Pin::isValid(pin->get_ref<const std::string&>())) {
      entry.pin = pin->get<std::string>();
    }
    entry.memberName = memberNameOf(row);
    entry.resolvedServerId = co_await storeReadWireId(*secrets_, serverId);
    // displayName prefers the reported name on saved servers, so a reserved brand name reported by
    // one is ignored and the row's name shows instead.
    if (auto reported = reportedFor(names, serverId);
        reported && !app::isReservedBrandName(*reported)) {
      entry.reportedName = std::move(reported);
    }
    // Marked only once the row is accepted: an invalid row does not block a later valid one with
    // the same id, and of two valid rows the first wins.
    seen.insert(serverId);
    entries.push_back(std::move(entry));
  }
  co_return entries;
}

// Returns the stored id as it is, without checking that such a server is still in the list.
QCoro::Task<std::optional<std::string>> ServerListStore::loadSelectedId() {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  try {
    co_return co_await plain_->read(kSelectedKey);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<> ServerListStore::saveSelectedId(std::string id) {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  co_await plain_->write(kSelectedKey, std::move(id));
}

// Adds a server or replaces the one with the same id. The argument checks come before any storage
// is touched, and a replaced server moves to the end of the list.
QCoro::Task<> ServerListStore::upsert(ServerEntry entry) {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  if (entry.builtIn || entry.id == kBuiltInServerId || app::isReservedBrandName(entry.name)) {
    throw DefaultServerImmutableError();
  }
  // Also guarantees that memberToken can be dereferenced below and that storeToken does not refuse
  // it as empty.
  if (!entry.hasToken()) throw ServerArgumentError("entry", "A server needs a member token");
  std::vector<Row> rows = co_await storeReadRows(*plain_);
  // The old row goes before the limit is tested, so a full list still accepts a replacement:
  // kMaxSaved rows become kMaxSaved - 1, then kMaxSaved again.
  std::erase_if(rows, [&](const Row& r) { return rowHasId(r, entry.id); });
  if (rows.size() >= kMaxSaved) throw TooManyServersError();
  // Secrets go first: if a later write fails, a new server leaves a token without a row rather
  // than a listed server without its token.
  co_await storeToken(entry.id, *entry.memberToken, entry.memberTokenExpiresAtMs,
                      entry.resolvedServerId);
  rows.push_back(rowOf(entry));
  co_await storeWriteRows(*plain_, rows);
  // With no name given, one stored earlier for this id stays.
  if (entry.reportedName) co_await storeReportedName(entry.id, entry.reportedName);
}

// Writes the whole row, not just the endpoint, so the entry must also carry its pin and memberName
// or they are lost. The row keeps its place in the list.
QCoro::Task<bool> ServerListStore::updateEndpoint(ServerEntry entry) {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  if (entry.builtIn || entry.id == kBuiltInServerId) throw DefaultServerImmutableError();
  std::vector<Row> rows = co_await storeReadRows(*plain_);
  auto it = rows.begin();
  while (it != rows.end() && !rowHasId(*it, entry.id)) ++it;
  // The server was removed in the meantime; adding it here would bring it back.
  if (it == rows.end()) co_return false;
  *it = rowOf(entry);
  co_await storeWriteRows(*plain_, rows);
  co_return true;
}

QCoro::Task<> ServerListStore::remove(std::string id) {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  if (id == kBuiltInServerId) throw DefaultServerImmutableError();
  std::vector<Row> rows = co_await storeReadRows(*plain_);
  std::erase_if(rows, [&](const Row& r) { return rowHasId(r, id); });
  // The row goes first, and the deletes after it are quiet, so a secret that cannot be deleted
  // does not keep the server listed.
  co_await storeWriteRows(*plain_, rows);
  // For kLegacyId this delete matters beyond tidiness: loadNow rebuilds that row while its token
  // is stored.
  co_await storeDeleteQuietly(*secrets_, tokenKey(id));
  co_await storeDeleteQuietly(*secrets_, tokenExpiryKey(id));
  co_await storeDeleteQuietly(*secrets_, wireIdKey(id));
  co_await storeReportedName(id, std::nullopt);
}

// Does not look for a row, so it serves the built-in server as well as saved ones.
QCoro::Task<> ServerListStore::saveToken(std::string id, std::string token,
                                         std::optional<std::int64_t> expiresAtMs,
                                         std::optional<std::string> wireId) {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  co_await storeToken(std::move(id), std::move(token), expiresAtMs, std::move(wireId));
}

QCoro::Task<> ServerListStore::storeToken(std::string id, std::string token,
                                          std::optional<std::int64_t> expiresAtMs,
                                          std::optional<std::string> wireId) {
  auto self = shared_from_this();
  if (token.empty()) throw ServerArgumentError("token", "Invalid argument (token): empty");
  co_await secrets_->writeSecret(tokenKey(id), std::move(token));
  // Three cases: a wire id that differs from the local id is stored, an equal one removes the
  // stored one, and none leaves it as it was, in line with withToken.
  if (wireId && *wireId != id) {
    co_await secrets_->writeSecret(wireIdKey(id), *wireId);
  } else if (wireId) {
    // The server now knows the membership by its own id: an older wire id
    // would keep addressing it by the wrong one.
    co_await storeDeleteQuietly(*secrets_, wireIdKey(id));
  }
  // An old expiry has to go when the new token has none, or the next load would pair the two.
  if (!expiresAtMs) {
    co_await storeDeleteQuietly(*secrets_, tokenExpiryKey(id));
  } else {
    co_await secrets_->writeSecret(tokenExpiryKey(id), std::to_string(*expiresAtMs));
  }
}

QCoro::Task<bool> ServerListStore::saveReportedName(std::string id,
                                                    std::optional<std::string> name) {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  co_return co_await storeReportedName(std::move(id), std::move(name));
}

// Returns false when the name is refused or there is no room, true when the stored state matches
// the request, including when nothing had to be written.
QCoro::Task<bool> ServerListStore::storeReportedName(std::string id,
                                                     std::optional<std::string> name) {
  auto self = shared_from_this();
  if (name) {
    name = cleanServerName(nlohmann::json(*name));
    // A name that cleans to nothing is refused and the stored one stays; erasing takes a call
    // without a name.
    if (!name) co_return false;
  }
  Row names = co_await storeReadReported(*plain_);
  if (!name) {
    if (!names.contains(id)) co_return true;
    names.erase(id);
  } else {
    const auto it = names.find(id);
    if (it != names.end() && *it == *name) co_return true;
    // The limit applies to new ids; a name already stored can still be changed when the table is
    // full.
    if (it == names.end() && names.size() >= kMaxReported) co_return false;
    names[id] = *name;
  }
  co_await plain_->write(kReportedKey, names.dump());
  co_return true;
}

QCoro::Task<> ServerListStore::markLocalOffered(std::string key) {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  std::set<std::string> keys = co_await storeReadOffered(*plain_);
  // Once the limit is reached further keys are dropped without an error, and loadLocalOffered will
  // not list them.
  if (keys.size() >= kMaxLocalKeys) co_return;
  keys.insert(std::move(key));
  // The set is written as a sorted array without duplicates, so marking a key twice changes
  // nothing.
  co_await plain_->write(kLocalOfferedKey, nlohmann::json(keys).dump());
}

QCoro::Task<std::set<std::string>> ServerListStore::loadLocalOffered() {
  auto self = shared_from_this();
  auto turn = co_await queue_.turn();
  co_return co_await storeReadOffered(*plain_);
}

}  // namespace qv::servers
