/*
 * Creates, restores and stores the signing key pair behind chat lines, and signs the lines with
 * it. ChatIdentityStore::load starts one detached loadOrCreate and lets all callers wait on the
 * same shared result. That run reads the secret, restores the identity from its seed or makes a
 * new one, tries to save a new one, and then completes the result. ChatMessageAuth uses the
 * identity to sign a canonical body, so signer and verifier must build the same bytes from the
 * same fields.
 */
#include "room_media/chat/chat_identity.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "base/detached_task.h"
#include "persistence/secret_store.h"

namespace qv::room_media {

namespace {

// Rethrows the stored exception to reach its text; a thrown value that is not a std::exception
// gets a fixed text.
std::string chatErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void chatConsole(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

ChatIdentity::ChatIdentity(friends::SigningKeyPair keyPair)
    : keyPair_(keyPair), publicKeyHex_(friends::FriendsCrypto::hex(keyPair.publicKey)) {}

QCoro::Task<ChatIdentity> ChatIdentity::create() {
  auto pair = co_await friends::FriendsCrypto::newSigningKeyPair();
  co_return ChatIdentity(pair);
}

QCoro::Task<ChatIdentity> ChatIdentity::restore(nlohmann::json map) {
  const auto seed = map.is_object() ? map.find("seed") : map.end();
  // The object test comes first, so the iterator is dereferenced only when it points at a real
  // member. The exception reaches the caller through the awaited task.
  if (!map.is_object() || seed == map.end() || !seed->is_string())
    throw std::invalid_argument("chat identity without a seed");
  friends::Bytes bytes = friends::FriendsCrypto::unb64u(seed->get<std::string>());
  auto pairTask = friends::FriendsCrypto::signingKeyPairFromSeed(std::move(bytes));
  auto pair = co_await std::move(pairTask);
  co_return ChatIdentity(pair);
}

// Only the seed is written, since restore derives the whole pair from it.
nlohmann::ordered_json ChatIdentity::exportMap() const {
  nlohmann::ordered_json out;
  out["v"] = 1;
  out["seed"] = friends::FriendsCrypto::b64u(keyPair_.seed);
  return out;
}

QCoro::Task<ChatBytes> ChatIdentity::sign(ChatBytes bytes) const {
  co_return friends::FriendsCrypto::signNow(keyPair_, bytes);
}

ChatIdentityStore::ChatIdentityStore(persistence::FriendsSecretStore& secrets,
                                     base::Scheduler& scheduler)
    : secrets_(secrets), scheduler_(scheduler) {}

QCoro::Task<std::shared_ptr<const ChatIdentity>> ChatIdentityStore::load() {
  if (!pending_) {
    // The slot is filled before the run starts, so a call to load made while the run is waiting
    // joins it and does not create a second identity.
    pending_.emplace(scheduler_);
    auto run = loadOrCreate(*pending_);
    base::runDetached(std::move(run), "chat identity load");
  }
  // A copy, because the slot may be emptied or refilled by another caller while this one is
  // suspended.
  auto result = *pending_;
  try {
    co_return co_await result;
  } catch (...) {
    // Several callers can wake from the same failure. The first empties the slot and may be
    // followed by a new load; the comparison keeps later ones from discarding that new load.
    if (pending_ && *pending_ == result) pending_.reset();
    throw;
  }
}

QCoro::Task<void> ChatIdentityStore::loadOrCreate(
    base::SharedResult<std::shared_ptr<const ChatIdentity>> result) {
  std::optional<std::string> stored;
  bool readFailed = false;
  try {
    auto read = secrets_.readSecret(kSecretKey);
    stored = co_await std::move(read);
  } catch (...) {
    // Remembered apart from an empty stored value: both lead to a new identity, but only a read
    // that succeeded allows the secret to be written.
    readFailed = true;
    chatConsole("[quorvanta] chat identity read failed: " +
                chatErrorText(std::current_exception()));
  }
  if (stored) {
    try {
      auto value = nlohmann::json::parse(*stored);
      // Valid JSON that is not an object raises no exception here; it falls through to the
      // creation below, like text that fails to parse.
      if (value.is_object()) {
        auto restoring = ChatIdentity::restore(std::move(value));
        auto identity = co_await std::move(restoring);
        result.complete(std::make_shared<const ChatIdentity>(std::move(identity)));
        co_return;
      }
    } catch (...) {
      // Not an identity we can read back: a new one replaces it.
    }
  }
  try {
    auto creating = ChatIdentity::create();
    auto identity = std::make_shared<const ChatIdentity>(co_await std::move(creating));
    // After a failed read the stored identity may still be good: overwriting
    // it would lose the authorship of every earlier line, so this identity
    // lasts for this run only.
    if (!readFailed) {
      // A failed write is only logged, and the callers still get the identity. The result is
      // completed after this attempt, so load does not return before the write has ended.
      try {
        auto write = secrets_.writeSecret(kSecretKey, identity->exportMap().dump());
        co_await std::move(write);
      } catch (...) {
        chatConsole("[quorvanta] chat identity not persisted: " +
                    chatErrorText(std::current_exception()));
      }
    }
    result.complete(std::move(identity));
  } catch (...) {
    // Hands the failure to the waiting callers; load then empties the slot, so the next call tries
    // again.
    result.fail(std::current_exception());
  }
}

ChatBytes ChatMessageAuth::body(const std::string& roomId, std::int64_t atMs,
                                const std::string& text, const std::string& authorHex) {
  // These keys and values are what gets signed. Changing any of them makes signatures over earlier
  // lines fail to verify.
  const nlohmann::json body = {{"v", 1},    {"k", "msg"}, {"r", roomId},
                               {"t", text}, {"at", atMs}, {"a", authorHex}};
  return friends::FriendsCrypto::canonical(body);
}

QCoro::Task<ChatMessageAuth> ChatMessageAuth::create(const ChatIdentity& identity,
                                                     std::string roomId, std::int64_t atMs,
                                                     std::string text) {
  ChatMessageAuth auth;
  // The author key is set before signing because it is part of the signed body.
  auth.a = identity.publicKeyHex();
  auto signing = identity.sign(body(roomId, atMs, text, auth.a));
  auth.s = co_await std::move(signing);
  co_return auth;
}

nlohmann::ordered_json ChatMessageAuth::toJson() const {
  nlohmann::ordered_json out;
  out["a"] = a;
  out["s"] = friends::FriendsCrypto::b64u(s);
  return out;
}

}  // namespace qv::room_media
