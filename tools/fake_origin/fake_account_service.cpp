/*
 * Answers the account requests under one path prefix of a fake origin, from sign-up and log-in to
 * sessions, password and e-mail changes and deletion, with everything held in memory. A request
 * goes from the prefix handler through route() to answer(), which first tries the paths that need
 * no session and then resolves the bearer token for the rest. Mailed links are only recorded and
 * handed to a callback, and a sign-up wait is parked until its account is verified or the waits
 * are released. Tests can also fill, inspect, save and restore the state directly.
 */
#include "fake_origin/fake_account_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>
#include <utility>

namespace qv::tools {

namespace {

// Addresses are told apart without regard to case, as mail systems do.
bool sameEmail(const std::string& a, const std::string& b) {
  // An empty address matches nothing, so an empty login cannot find an account that has no
  // address.
  return !a.empty() &&
         QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

using nlohmann::json;

constexpr const char* kPrefix = "/api/accounts/";

FakeResponse accountReply(int status, const json& body) {
  return FakeResponse::json(status, QByteArray::fromStdString(body.dump()));
}

FakeResponse accountError(int status, const char* code) {
  return accountReply(status, {{"code", code}});
}

// A missing member and one of another type both come back as an empty string, so callers need only
// test for empty.
std::string textMember(const json& body, const char* name) {
  const auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Saved hashes depend on this count: after a change, passwords in a restored state would no longer
// match.
constexpr int kPasswordRounds = 20000;

// Gives the 32-byte key as 64 hex digits, or an empty string when the derivation fails.
std::string pbkdf2Hex(const std::string& password, const std::string& saltHex) {
  const QByteArray salt = QByteArray::fromHex(QByteArray::fromStdString(saltHex));
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()),
                        static_cast<int>(salt.size()), kPasswordRounds, EVP_sha256(), sizeof out,
                        out) != 1) {
    return {};
  }
  return QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex().toStdString();
}

}  // namespace

FakeAccountService::FakeAccountService(FakeOrigin& origin) {
  // The handler captures this, so the service must stay alive and in place for as long as the
  // origin can call it.
  origin.setPrefixHandler(kPrefix, [this](const FakeHttpRequest& r) { return route(r); });
}

void FakeAccountService::setPassword(Account& account, const std::string& password) {
  // The salt is renewed with each password and must be set first, since the hash is made from it.
  account.salt = randomHex(16).toStdString();
  account.passwordHash = pbkdf2Hex(password, account.salt);
}

bool FakeAccountService::passwordIs(const Account& account, const std::string& password) {
  const std::string digest = pbkdf2Hex(password, account.salt);
  // A failed derivation gives an empty digest and must not match an empty stored hash. The sizes
  // are compared first because CRYPTO_memcmp reads the same length from both sides.
  return !digest.empty() && digest.size() == account.passwordHash.size() &&
         CRYPTO_memcmp(digest.data(), account.passwordHash.data(), digest.size()) == 0;
}

// Sessions are stored under the SHA-256 of their token. The same token gives the same key, so
// lookups work, while the map and the saved state hold no usable bearer token.
std::string FakeAccountService::tokenKey(const std::string& token) {
  return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

bool FakeAccountService::sessionValid(const std::string& token) const {
  return sessions_.count(tokenKey(token)) > 0;
}

void FakeAccountService::revoke(const std::string& token) {
  sessions_.erase(tokenKey(token));
}

std::optional<std::string> FakeAccountService::usernameOf(const std::string& token) const {
  const auto it = sessions_.find(tokenKey(token));
  // Stricter than sessionValid(): a session whose account is gone yields no name.
  if (it == sessions_.end() || !accounts_.count(it->second.username)) return std::nullopt;
  return it->second.username;
}

std::optional<std::string> FakeAccountService::usernameFor(const std::string& login) const {
  for (const auto& [name, a] : accounts_)
    if (name == login || sameEmail(a.email, login)) return name;
  return std::nullopt;
}

// Sessions are written under their digests, so tokens handed out earlier work again after a
// restore. Pending sign-ups, parked waits and the mailbox are not part of the result.
nlohmann::json FakeAccountService::state() const {
  json accounts = json::array();
  for (const auto& [name, a] : accounts_) {
    json one{{"username", a.username}, {"email", a.email},        {"salt", a.salt},
             {"hash", a.passwordHash}, {"verified", a.verified},  {"status", a.status},
             {"failures", a.failures}, {"createdAt", a.createdAt}};
    if (a.deleteAfter) one["deleteAfter"] = *a.deleteAfter;
    accounts.push_back(std::move(one));
  }
  json sessions = json::array();
  for (const auto& [key, s] : sessions_) {
    sessions.push_back({{"key", key},
                        {"id", s.id},
                        {"username", s.username},
                        {"device", s.device},
                        {"lastSeenAt", s.lastSeenAt}});
  }
  json links = json::array();
  for (const auto& [token, l] : links_) {
    links.push_back({{"token", token},
                     {"kind", static_cast<int>(l.kind)},
                     {"username", l.username},
                     {"newEmail", l.newEmail}});
  }
  return {{"version", 1},
          {"accounts", accounts},
          {"sessions", sessions},
          {"links", links},
          {"serial", serial_}};
}

// Reads everything into local maps and replaces the members only at the end, so a state that is
// refused leaves the service as it was. Members read with at() are required: a missing one throws
// and ends in false. A new member that older states lack has to be tested with contains(), as
// deleteAfter is.
bool FakeAccountService::restore(const nlohmann::json& state) {
  try {
    if (!state.is_object() || state.at("version") != 1) return false;
    std::map<std::string, Account> accounts;
    for (const auto& one : state.at("accounts")) {
      Account a;
      a.username = one.at("username").get<std::string>();
      a.email = one.at("email").get<std::string>();
      a.salt = one.at("salt").get<std::string>();
      a.passwordHash = one.at("hash").get<std::string>();
      a.verified = one.at("verified").get<bool>();
      a.status = one.at("status").get<std::string>();
      a.failures = one.at("failures").get<int>();
      a.createdAt = one.at("createdAt").get<std::int64_t>();
      if (one.contains("deleteAfter")) a.deleteAfter = one.at("deleteAfter").get<std::int64_t>();
      if (a.username.empty()) return false;
      accounts[a.username] = std::move(a);
    }
    std::map<std::string, Session> sessions;
    for (const auto& one : state.at("sessions")) {
      sessions[one.at("key").get<std::string>()] =
          Session{one.at("id").get<std::string>(), one.at("username").get<std::string>(),
                  one.at("device").get<std::string>(), one.at("lastSeenAt").get<std::int64_t>()};
    }
    std::map<std::string, Link> links;
    for (const auto& one : state.at("links")) {
      const int kind = one.at("kind").get<int>();
      // The range is checked before the cast, so a number outside it cannot become a LinkKind.
      if (kind < 0 || kind > static_cast<int>(LinkKind::emailChange)) return false;
      links[one.at("token").get<std::string>()] =
          Link{static_cast<LinkKind>(kind), one.at("username").get<std::string>(),
               one.at("newEmail").get<std::string>()};
    }
    const auto serial = state.at("serial").get<std::uint64_t>();
    accounts_ = std::move(accounts);
    sessions_ = std::move(sessions);
    links_ = std::move(links);
    serial_ = serial;
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

FakeResponse FakeAccountService::route(const FakeHttpRequest& request) {
  FakeResponse response = answer(request);
  // Runs after the answer, when the change is already in place. Refused requests are reported too,
  // which matters for a failed log-in because it raises the failure count.
  if (onChange_ && request.method != "GET") onChange_();
  return response;
}

void FakeAccountService::addAccount(const std::string& username, const std::string& email,
                                    const std::string& password, bool verified) {
  Account a;
  a.username = username;
  a.email = email;
  setPassword(a, password);
  a.verified = verified;
  a.status = verified ? "active" : "pending";
  // An account of the same name is replaced. createdAt is left at its default here; sign-up sets
  // it afterwards.
  accounts_[username] = std::move(a);
}

std::string FakeAccountService::addSession(const std::string& username, const std::string& id,
                                           const std::string& device, std::int64_t lastSeenAt) {
  // The plain token exists only in the return value; the map gets its digest.
  const std::string token = "acct-" + randomHex(16).toStdString();
  sessions_[tokenKey(token)] = Session{id, username, device, lastSeenAt};
  return token;
}

std::optional<std::string> FakeAccountService::mailedLink(LinkKind kind,
                                                          const std::string& email) const {
  // Holds the newest token for this kind and address, and it stays after the link has been used.
  // Unlike a log-in, the lookup heeds upper and lower case in the address.
  const auto it = mailbox_.find({static_cast<int>(kind), email});
  if (it == mailbox_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeAccountService::statusOf(const std::string& username) const {
  const auto it = accounts_.find(username);
  if (it == accounts_.end()) return std::nullopt;
  return it->second.status;
}

void FakeAccountService::releaseWaits() {
  // The waits are taken out before any is answered, so a send that leads to a new wait adds it to
  // the emptied map and not to the one being walked.
  auto waits = std::move(waits_);
  waits_.clear();
  for (auto& [user, send] : waits) send(accountReply(200, {{"status", "pending"}}));
}

void FakeAccountService::answerWaits(const std::string& username, const char* status) {
  // One user can have several waits open. Their callbacks are moved out and the entries erased
  // before the first send, so a change to waits_ during a send cannot upset the loop.
  auto [first, last] = waits_.equal_range(username);
  std::vector<std::function<void(FakeResponse)>> sends;
  for (auto it = first; it != last; ++it) sends.push_back(std::move(it->second));
  waits_.erase(first, last);
  for (auto& send : sends) send(accountReply(200, {{"status", status}}));
}

// The pointer goes into the map and stays valid while other accounts are added, until this one is
// erased.
FakeAccountService::Account* FakeAccountService::byLogin(const std::string& login) {
  for (auto& [name, a] : accounts_) {
    if (name == login || sameEmail(a.email, login)) return &a;
  }
  return nullptr;
}

FakeAccountService::Account* FakeAccountService::byToken(const FakeHttpRequest& request,
                                                         std::string* token) {
  const QByteArray auth = request.header("authorization");
  // The scheme must be spelled exactly so; the 7 characters skipped below are "Bearer" and its
  // space. token is written only on success.
  if (!auth.startsWith("Bearer ")) return nullptr;
  const std::string bearer = auth.mid(7).toStdString();
  const auto it = sessions_.find(tokenKey(bearer));
  if (it == sessions_.end()) return nullptr;
  const auto account = accounts_.find(it->second.username);
  if (account == accounts_.end()) return nullptr;
  if (token) *token = bearer;
  return &account->second;
}

std::string FakeAccountService::openSession(const Account& account, const std::string& device) {
  // The serial keeps ids apart even for equal device names: the fourth session on "Phone" is "s/4
  // Phone". It is part of the saved state, so ids do not start over after a restore.
  ++serial_;
  return addSession(account.username, "s/" + std::to_string(serial_) + " " + device, device,
                    QDateTime::currentSecsSinceEpoch());
}

std::string FakeAccountService::mail(LinkKind kind, const Account& account, const std::string& to,
                                     const std::string& newEmail) {
  const std::string token = "link-" + randomHex(12).toStdString();
  // The link is stored before the callback runs, so the callback may use the token at once.
  // Earlier links of the same kind are not withdrawn.
  links_[token] = Link{kind, account.username, newEmail};
  mailbox_[{static_cast<int>(kind), to}] = token;
  if (onMail_) onMail_(kind, to, token);
  return token;
}

namespace {

json profileOf(const std::string& username, const std::string& email, const std::string& status,
               std::int64_t createdAt, const std::optional<std::int64_t>& deleteAfter) {
  json p{{"username", username}, {"email", email}, {"status", status}, {"createdAt", createdAt}};
  if (deleteAfter) p["deleteAfter"] = *deleteAfter;
  return p;
}

}  // namespace

FakeResponse FakeAccountService::answer(const FakeHttpRequest& request) {
  // The prefix is 14 characters long, so "/api/accounts/login" becomes "login".
  const std::string path = request.path.mid(static_cast<qsizetype>(strlen(kPrefix))).toStdString();
  // With exceptions off, a malformed body parses to a discarded value, which is no object. It is
  // then treated like an empty object, and the text members read as empty.
  const json body = json::parse(request.body.toStdString(), nullptr, false);
  const json in = body.is_object() ? body : json::object();
  const bool post = request.method == "POST";
  auto profile = [](const Account& a) {
    return profileOf(a.username, a.email, a.status, a.createdAt, a.deleteAfter);
  };
  auto loginReply = [&](const Account& a, const std::string& device) {
    // Opens a session on each call, so it must run only once a log-in or completion has been
    // accepted.
    json reply{{"token", openSession(a, device)}, {"account", profile(a)}};
    if (a.deleteAfter) reply["deletion"] = {{"deleteAfter", *a.deleteAfter}};
    return accountReply(200, reply);
  };

  if (post && path == "signup") {
    const std::string username = textMember(in, "username");
    const std::string email = textMember(in, "email");
    const std::string password = textMember(in, "password");
    if (username.empty() || email.empty()) return accountError(400, "invalid_input");
    if (password.size() < 10) return accountError(400, "weak_password");
    if (accounts_.count(username)) return accountError(409, "username_taken");
    // byLogin() compares user names as well, so an address equal to someone's user name is also
    // taken.
    if (byLogin(email)) return accountError(409, "email_taken");
    addAccount(username, email, password, autoVerify_);
    accounts_[username].createdAt = QDateTime::currentSecsSinceEpoch();
    const std::string pending = "pending-" + randomHex(12).toStdString();
    pending_[pending] = username;
    // The link is mailed even when autoVerify_ has made the account active already.
    mail(LinkKind::verify, accounts_[username], email);
    return accountReply(200, {{"pendingToken", pending}});
  }
  if (post && (path == "signup/wait" || path == "signup/complete")) {
    const auto it = pending_.find(textMember(in, "pendingToken"));
    if (it == pending_.end()) {
      // For a wait, an unknown token is a normal outcome with status 200; for a completion it is
      // an error.
      return path == "signup/wait" ? accountReply(200, {{"status", "expired"}})
                                   : accountError(400, "token_invalid");
    }
    Account& a = accounts_[it->second];
    if (path == "signup/complete") {
      if (!a.verified) return accountError(403, "not_verified");
      // Completion uses up the pending token, while waiting leaves it in place so that a client
      // can ask again.
      pending_.erase(it);
      // The completion names the installation by its id, not by a name to
      // show: its session reads as the app's own name, as a log-in's does.
      return loginReply(a, "Hushlantern");
    }
    if (a.verified) return accountReply(200, {{"status", "verified"}});
    FakeResponse held;
    // Leaves the request open: send is kept under the user name until answerWaits() or
    // releaseWaits() calls it. The name is copied because this runs after answer() has returned.
    held.hold = [this, user = a.username](std::function<void(FakeResponse)> send) {
      waits_.emplace(user, std::move(send));
    };
    return held;
  }
  if (post && (path == "verify" || path == "email/confirm" || path == "password/reset")) {
    const auto it = links_.find(textMember(in, "token"));
    const LinkKind wanted = path == "verify"          ? LinkKind::verify
                            : path == "email/confirm" ? LinkKind::emailChange
                                                      : LinkKind::reset;
    // The kind must fit the path, so a reset token cannot confirm an address.
    if (it == links_.end() || it->second.kind != wanted) return accountError(400, "token_invalid");
    // Copied because the erase, which makes the link good for one use, destroys the original.
    const Link link = it->second;
    links_.erase(it);
    Account& a = accounts_[link.username];
    if (wanted == LinkKind::verify) {
      a.verified = true;
      // Only "pending" moves on; a suspended account, or one waiting for deletion, keeps its
      // status.
      if (a.status == "pending") a.status = "active";
      answerWaits(a.username, "verified");
    } else if (wanted == LinkKind::emailChange) {
      a.email = link.newEmail;
    } else {
      const std::string password = textMember(in, "password");
      if (password.size() < 10) return accountError(400, "weak_password");
      setPassword(a, password);
      // Also ends a lock, which depends on this count alone.
      a.failures = 0;
    }
    return accountReply(200, json::object());
  }
  if (post && path == "resend") {
    // An unknown or already verified address gets the same reply, but no mail.
    if (Account* a = byLogin(textMember(in, "email")); a && !a->verified) {
      mail(LinkKind::verify, *a, a->email);
    }
    return accountReply(200, json::object());
  }
  if (post && path == "password/forgot") {
    if (Account* a = byLogin(textMember(in, "email"))) mail(LinkKind::reset, *a, a->email);
    return accountReply(200, json::object());  // the same whether the address is known
  }
  if (post && path == "login") {
    Account* a = byLogin(textMember(in, "login"));
    if (!a) return accountError(401, "bad_credentials");
    // The HTTP client asks once more after a 401 (with a fresh app session
    // token): the same body right after a failure is that replay, not
    // another attempt.
    if (!lastFailedBody_.isEmpty() && request.body == lastFailedBody_) {
      // Forgetting the body lets the next identical one count again: three equal wrong posts in a
      // row leave failures at 1, 1 and 2.
      lastFailedBody_.clear();
      return accountError(401, "bad_credentials");
    }
    lastFailedBody_.clear();
    // A lockAfter_ of 0 turns locking off. With 3, the attempt after three counted failures gets
    // 429 even if its password is right, because the check comes before the password.
    if (lockAfter_ > 0 && a->failures >= lockAfter_) {
      return accountReply(429, {{"code", "locked"}, {"retryAfter", lockSeconds_}});
    }
    if (!passwordIs(*a, textMember(in, "password"))) {
      ++a->failures;
      lastFailedBody_ = request.body;
      return accountError(401, "bad_credentials");
    }
    // The right password clears the count even if the account is then refused as unverified or
    // suspended. An account waiting for deletion may log in, which it needs to do to reactivate.
    a->failures = 0;
    if (!a->verified) return accountError(403, "not_verified");
    if (a->status == "suspended") return accountError(403, "suspended");
    return loginReply(*a, textMember(in, "device"));
  }

  // Everything below needs the session.
  std::string token;
  Account* a = byToken(request, &token);
  if (!a) return accountError(401, "unauthorized");
  if (request.method == "GET" && path == "me") return accountReply(200, profile(*a));
  if (post && path == "logout") {
    sessions_.erase(tokenKey(token));
    return accountReply(200, json::object());
  }
  if (request.method == "GET" && path == "sessions") {
    json list = json::array();
    for (const auto& [t, s] : sessions_) {
      if (s.username != a->username) continue;
      // Clients see the id and not the map key; the current session is found by comparing digests.
      list.push_back({{"id", s.id},
                      {"device", s.device},
                      {"lastSeenAt", s.lastSeenAt},
                      {"current", t == tokenKey(token)}});
    }
    return accountReply(200, {{"sessions", list}});
  }
  if (request.method == "DELETE" && path.rfind("sessions/", 0) == 0) {
    const std::string segment = path.substr(9);
    // Ids contain a slash, so it must arrive encoded: "s%2F4%20Phone" passes and decodes to "s/4
    // Phone", while a bare slash is refused. Decoding first would make the two look alike.
    if (segment.find('/') != std::string::npos) return accountError(404, "not_found");
    const std::string id =
        QUrl::fromPercentEncoding(QByteArray::fromStdString(segment)).toStdString();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      // Another user's id is passed over and ends in the same 404 as an unknown one.
      if (it->second.username == a->username && it->second.id == id) {
        sessions_.erase(it);
        return accountReply(200, json::object());
      }
    }
    return accountError(404, "not_found");
  }
  if (post && path == "sessions/revoke-others") {
    int revoked = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second.username == a->username && it->first != tokenKey(token)) {
        // erase() returns the next entry, so the loop steps forward itself only when it keeps one.
        // With four sessions of this user, three are revoked.
        it = sessions_.erase(it);
        ++revoked;
      } else {
        ++it;
      }
    }
    return accountReply(200, {{"revoked", revoked}});
  }
  if (post && path == "password/change") {
    if (!passwordIs(*a, textMember(in, "current"))) return accountError(401, "bad_credentials");
    const std::string password = textMember(in, "password");
    if (password.size() < 10) return accountError(400, "weak_password");
    setPassword(*a, password);
    return accountReply(200, json::object());
  }
  if (post && path == "email/change") {
    if (!passwordIs(*a, textMember(in, "password"))) return accountError(401, "bad_credentials");
    const std::string next = textMember(in, "newEmail");
    if (next.empty()) return accountError(400, "invalid_input");
    // This finds the caller's own account too, so asking for the present address, even in other
    // letter case, gives 409.
    if (byLogin(next)) return accountError(409, "email_taken");
    // The link goes to the new address, and the account keeps the old one until email/confirm is
    // called with that token.
    mail(LinkKind::emailChange, *a, next, next);
    return accountReply(200, json::object());
  }
  if (post && path == "delete") {
    if (!passwordIs(*a, textMember(in, "password"))) return accountError(401, "bad_credentials");
    // Only marks the account; its data and sessions stay. Asking again moves the deadline, counted
    // in seconds from now.
    a->status = "deletion_pending";
    a->deleteAfter = QDateTime::currentSecsSinceEpoch() + kDeletionDelay;
    return accountReply(200, {{"deleteAfter", *a->deleteAfter}});
  }
  if (post && path == "reactivate") {
    if (a->status != "deletion_pending") return accountError(409, "invalid_state");
    a->status = "active";
    // Has to go together with the status, because profiles and log-in replies report a deletion
    // whenever this is set.
    a->deleteAfter.reset();
    return accountReply(200, json::object());
  }
  if (post && path == "export") return accountReply(200, json::object());
  return accountError(404, "not_found");
}

}  // namespace qv::tools
