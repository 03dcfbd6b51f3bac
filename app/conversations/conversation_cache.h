// What the conversations layer keeps on the device to show something before
// the server answers: the owning account, the friends and groups lists and
// the newest messages of each conversation, over a string key-value store.
#pragma once

#include <QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async_result.h"
#include "conversations/chat_message.h"
#include "conversations/conv_friend.h"

namespace qv::conv {

// Strings by key; every operation may fail.
class ConversationKeyValueStore {
 public:
  virtual ~ConversationKeyValueStore() = default;
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  virtual QCoro::Task<> write(std::string key, std::string value) = 0;
  virtual QCoro::Task<> remove(std::string key) = 0;
};

// The store as three functions (the plain store's read, write and delete).
class FunctionKeyValueStore final : public ConversationKeyValueStore {
 public:
  using Read = std::function<QCoro::Task<std::optional<std::string>>(std::string key)>;
  using Write = std::function<QCoro::Task<>(std::string key, std::string value)>;
  using Remove = std::function<QCoro::Task<>(std::string key)>;

  FunctionKeyValueStore(Read read, Write write, Remove remove)
      : read_(std::move(read)), write_(std::move(write)), remove_(std::move(remove)) {}

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    return read_(std::move(key));
  }
  QCoro::Task<> write(std::string key, std::string value) override {
    return write_(std::move(key), std::move(value));
  }
  QCoro::Task<> remove(std::string key) override { return remove_(std::move(key)); }

 private:
  Read read_;
  Write write_;
  Remove remove_;
};

struct CachedConversation {
  std::vector<ChatMessage> messages;  // ascending id
  std::int64_t cursor = 0;            // contiguous with the conversation up to here
};
struct CachedFriends {
  std::vector<ConvFriend> friends;
};
struct CachedGroups {
  std::vector<GroupInfo> groups;
};

class ConversationCache {
 public:
  virtual ~ConversationCache() = default;
  virtual QCoro::Task<std::optional<std::string>> owner() = 0;
  virtual QCoro::Task<> setOwner(std::string owner) = 0;
  virtual QCoro::Task<std::optional<CachedFriends>> loadFriends() = 0;
  virtual QCoro::Task<> saveFriends(std::vector<ConvFriend> friends) = 0;
  virtual QCoro::Task<std::optional<CachedGroups>> loadGroups() = 0;
  virtual QCoro::Task<> saveGroups(std::vector<GroupInfo> groups) = 0;
  virtual QCoro::Task<std::optional<CachedConversation>> loadConversation(
      std::string conversationId) = 0;
  virtual QCoro::Task<> saveConversation(std::string conversationId,
                                         std::vector<ChatMessage> messages,
                                         std::int64_t cursor) = 0;
  virtual QCoro::Task<> deleteConversation(std::string conversationId) = 0;
  virtual QCoro::Task<> clear() = 0;
};

// The cache as a meta document ("<prefix>.meta") and one record per
// conversation ("<prefix>.c." + the lower-cased id). Operations run one at
// a time in call order; reading never fails for bad data.
class KeyValueConversationCache final : public ConversationCache {
 public:
  static constexpr int kFormat = 2;

  KeyValueConversationCache(ConversationKeyValueStore& store, std::string prefix,
                            base::Scheduler& scheduler);
  ~KeyValueConversationCache() override;

  QCoro::Task<std::optional<std::string>> owner() override;
  QCoro::Task<> setOwner(std::string owner) override;
  QCoro::Task<std::optional<CachedFriends>> loadFriends() override;
  QCoro::Task<> saveFriends(std::vector<ConvFriend> friends) override;
  QCoro::Task<std::optional<CachedGroups>> loadGroups() override;
  QCoro::Task<> saveGroups(std::vector<GroupInfo> groups) override;
  QCoro::Task<std::optional<CachedConversation>> loadConversation(
      std::string conversationId) override;
  QCoro::Task<> saveConversation(std::string conversationId, std::vector<ChatMessage> messages,
                                 std::int64_t cursor) override;
  QCoro::Task<> deleteConversation(std::string conversationId) override;
  QCoro::Task<> clear() override;

  std::string metaKey() const { return prefix_ + ".meta"; }
  std::string recordKey(const std::string& conversationId) const;

  // The record text of a conversation and its reading, apart from the
  // store (the benchmark measures them).
  static std::string encodeRecord(const std::vector<ChatMessage>& messages, std::int64_t cursor);
  static std::optional<CachedConversation> decodeRecord(std::string_view text);

 private:
  QCoro::Task<nlohmann::json*> loadMeta();
  QCoro::Task<> saveMeta(const nlohmann::json& meta);
  static std::vector<std::string> listedConversations(const nlohmann::json& meta);

  ConversationKeyValueStore& store_;
  std::string prefix_;
  std::unique_ptr<nlohmann::json> meta_;  // none before loading and after a clear
  base::SerialChain lock_;
};

// Conversation ids compare without letter case in the cache.
std::string lowerConversationId(const std::string& conversationId);

}  // namespace qv::conv
