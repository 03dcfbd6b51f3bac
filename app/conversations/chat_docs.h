// The account's per-conversation chat state that follows it across its
// devices, kept in the synced namespace "chat": the outbox of unconfirmed
// messages ("ob/"), mutes ("mute/") and drafts ("draft/").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/broadcast.h"
#include "base/clock.h"
#include "conversations/chat_docs_namespace.h"
#include "conversations/chat_message.h"

namespace qv::conv {

class ChatDocs {
 public:
  static constexpr std::int64_t kOutboxMaxAgeMs = 604'800'000;  // 7 days
  static constexpr std::size_t kDraftMaxBytes = 2048;

  // Both must outlive this object.
  ChatDocs(ChatDocsNamespace& ns, const base::Clock& clock);
  ChatDocs(const ChatDocs&) = delete;
  ChatDocs& operator=(const ChatDocs&) = delete;

  // Outbox.
  void put(const std::string& conversationId, const OutboxEntry& entry);
  void remove(const std::string& clientMsgId);
  // Oldest first; entries over 7 days old or with a broken payload are
  // deleted as they are met.
  std::vector<OutboxEntry> entriesFor(const std::string& conversationId);

  // Mutes: "until" 0 (or unusable) is muted until unmuted.
  void setMuted(const std::string& conversationId, bool muted);
  bool isMuted(const std::string& conversationId) const;
  std::optional<std::int64_t> muteUntil(const std::string& conversationId) const;
  KeySet mutedConversations() const;
  // Conversation ids whose mute document changed, one set per change.
  base::Broadcast<KeySet>& muteKeyChanges() { return muteKeyChanges_; }
  // One event per changed mute document.
  base::Broadcast<>& mutesChanged() { return mutesChanged_; }

  // Drafts: a non-empty text of at most 2,048 bytes.
  std::optional<std::string> draftOf(const std::string& conversationId) const;
  void setDraft(const std::string& conversationId, const std::string& text);
  base::Broadcast<std::string>& draftChanges() { return draftChanges_; }

  void dispose();
  bool disposed() const { return disposed_; }

 private:
  void route(const KeySet& keys);

  ChatDocsNamespace& ns_;
  const base::Clock& clock_;
  base::Broadcast<KeySet> muteKeyChanges_;
  base::Broadcast<> mutesChanged_;
  base::Broadcast<std::string> draftChanges_;
  base::Subscription changes_;
  bool disposed_ = false;
};

}  // namespace qv::conv
