#pragma once
// Signed edits and deletions of room chat lines, and the per-room ledger
// that applies them so that every client ends with the same lines and
// texts whatever order lines and operations arrive in.
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "room_media/chat/chat_identity.h"

namespace qv::room_media {

enum class ChatOpKind { edit, remove, deleteAll };
// "edit", "delete", "delete-all"
const char* chatOpKindText(ChatOpKind kind) noexcept;

// Milliseconds from microseconds, rounded toward minus infinity.
std::int64_t chatFloorMs(std::int64_t micros) noexcept;

class ChatOpFormatError : public std::runtime_error {
 public:
  ChatOpFormatError() : std::runtime_error("Invalid chat op") {}
};

// Verifies an Ed25519 signature (public key, message, signature).
using ChatVerifier = std::function<QCoro::Task<bool>(ChatBytes, ChatBytes, ChatBytes)>;
ChatVerifier defaultChatVerifier();

struct ChatOp {
  ChatOpKind kind = ChatOpKind::edit;
  std::string r;
  std::int64_t at = 0;  // milliseconds since the epoch
  std::string a;        // author public-key hex
  ChatBytes s;
  std::optional<std::string> m;
  std::optional<std::string> t;

  // timeMicros: the operation time; at is its floored millisecond.
  static QCoro::Task<ChatOp> create(const ChatIdentity& identity, ChatOpKind kind,
                                    std::optional<std::string> messageId, std::int64_t timeMicros,
                                    std::string roomId, std::optional<std::string> text);
  // Throws ChatOpFormatError.
  static ChatOp fromJson(const nlohmann::json& value);
  nlohmann::ordered_json toJson() const;
  // The canonical signed body.
  ChatBytes body() const;
  // False for an author key that is not hexadecimal.
  QCoro::Task<bool> verify(const ChatVerifier& verifier = defaultChatVerifier()) const;
  // Later at, or the same at with the greater signature text.
  bool newerThan(const ChatOp& other) const;
  bool operator==(const ChatOp&) const = default;
};

// A verified chat operation for a room, as the chat transport reports it.
struct RoomChatOpEvent {
  std::string roomId;
  ChatOp op;
};

struct LedgerMessage {
  std::string id;
  std::string name;
  std::string text;
  std::int64_t sentAtMicros = 0;
  std::optional<std::string> author;
  std::optional<std::int64_t> editedAtMicros;

  LedgerMessage withEdit(std::string newText, std::int64_t editedAt) const;
  nlohmann::ordered_json toJson() const;
  bool operator==(const LedgerMessage&) const = default;
};

class ChatLedger {
 public:
  static constexpr std::size_t kMaxPendingEdits = 500;

  explicit ChatLedger(std::string roomId, ChatVerifier verifier = defaultChatVerifier());

  QCoro::Task<bool> addMessage(LedgerMessage message);
  // True when the visible lines or texts changed.
  QCoro::Task<bool> applyOp(ChatOp op);
  bool overwriteServerText(const std::string& id, const std::string& text);
  void forget(const std::vector<std::string>& ids);

  std::vector<LedgerMessage> messages() const;
  // One stored message, or null.
  const LedgerMessage* find(const std::string& id) const { return messages_.find(id); }
  std::size_t size() const noexcept { return messages_.size(); }
  // Microseconds of the last applied delete or delete-all.
  std::optional<std::int64_t> lastDeleteAtMicros() const;
  std::vector<ChatOp> syncOps() const;
  nlohmann::ordered_json toJson() const;
  std::size_t pendingEditCount() const noexcept { return pendingEdits_.size(); }

 private:
  // Keys in insertion order; replacing a value keeps its place.
  template <class V>
  class Ordered {
   public:
    V* find(const std::string& key) {
      auto it = index_.find(key);
      return it == index_.end() ? nullptr : &it->second->second;
    }
    const V* find(const std::string& key) const {
      auto it = index_.find(key);
      return it == index_.end() ? nullptr : &it->second->second;
    }
    void put(const std::string& key, V value) {
      if (V* v = find(key)) {
        *v = std::move(value);
        return;
      }
      items_.emplace_back(key, std::move(value));
      index_[key] = std::prev(items_.end());
    }
    bool erase(const std::string& key) {
      auto it = index_.find(key);
      if (it == index_.end()) return false;
      items_.erase(it->second);
      index_.erase(it);
      return true;
    }
    void popFront() { erase(items_.front().first); }
    std::size_t size() const noexcept { return items_.size(); }
    const std::list<std::pair<std::string, V>>& items() const noexcept { return items_; }
    template <class Pred>
    void eraseIf(Pred pred) {
      for (auto it = items_.begin(); it != items_.end();) {
        if (pred(it->first, it->second)) {
          index_.erase(it->first);
          it = items_.erase(it);
        } else {
          ++it;
        }
      }
    }

   private:
    std::list<std::pair<std::string, V>> items_;
    std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> index_;
  };

  bool applyVerified(const ChatOp& op);
  bool applyDeleteAll(const ChatOp& op);
  bool applyDelete(const ChatOp& op);
  bool applyEdit(const ChatOp& op);
  void noteDelete(std::int64_t atMs);
  static std::string authorKey(const std::string& author, const std::string& id) {
    return author + ":" + id;
  }

  std::string roomId_;
  ChatVerifier verifier_;
  Ordered<LedgerMessage> messages_;
  Ordered<ChatOp> deletes_;
  Ordered<ChatOp> deleteAlls_;
  Ordered<ChatOp> edits_;
  Ordered<ChatOp> pendingEdits_;
  std::optional<std::int64_t> lastDeleteMs_;
};

}  // namespace qv::room_media
