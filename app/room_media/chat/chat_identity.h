#pragma once
// The chat identity of this installation: an Ed25519 key pair whose seed
// is the secret "chat.identity.v1", and the signature of one chat line.
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/scheduler.h"
#include "base/async_result.h"
#include "friends/friends_crypto.h"

namespace qv::persistence {
class FriendsSecretStore;
}

namespace qv::room_media {

using ChatBytes = friends::Bytes;

class ChatIdentity {
 public:
  static QCoro::Task<ChatIdentity> create();
  // Fails unless map["seed"] is a text of a 32-byte seed in base64url.
  static QCoro::Task<ChatIdentity> restore(nlohmann::json map);

  // {"v": 1, "seed": …}
  nlohmann::ordered_json exportMap() const;
  QCoro::Task<ChatBytes> sign(ChatBytes bytes) const;

  // 64 lower-case hexadecimal digits: the author value of signed bodies.
  const std::string& publicKeyHex() const noexcept { return publicKeyHex_; }
  const friends::SigningKeyPair& keyPair() const noexcept { return keyPair_; }

  explicit ChatIdentity(friends::SigningKeyPair keyPair);

 private:
  friends::SigningKeyPair keyPair_;
  std::string publicKeyHex_;
};

// One load for all callers: later calls share the first until it fails.
class ChatIdentityStore {
 public:
  static constexpr const char* kSecretKey = "chat.identity.v1";

  ChatIdentityStore(persistence::FriendsSecretStore& secrets, base::Scheduler& scheduler);

  QCoro::Task<std::shared_ptr<const ChatIdentity>> load();

 private:
  QCoro::Task<void> loadOrCreate(base::SharedResult<std::shared_ptr<const ChatIdentity>> result);

  persistence::FriendsSecretStore& secrets_;
  base::Scheduler& scheduler_;
  std::optional<base::SharedResult<std::shared_ptr<const ChatIdentity>>> pending_;
};

// The signature of one chat line (or reaction, with the emoji as text).
struct ChatMessageAuth {
  std::string a;  // author public-key hex
  ChatBytes s;    // 64-byte signature

  // The canonical body {"a","at","k":"msg","r","t","v":1} in UTF-8.
  static ChatBytes body(const std::string& roomId, std::int64_t atMs, const std::string& text,
                        const std::string& authorHex);
  static QCoro::Task<ChatMessageAuth> create(const ChatIdentity& identity, std::string roomId,
                                             std::int64_t atMs, std::string text);
  // {"a": …, "s": base64url}
  nlohmann::ordered_json toJson() const;
};

}  // namespace qv::room_media
