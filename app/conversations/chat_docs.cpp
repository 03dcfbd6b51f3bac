/*
 * Stores outbox entries, mutes and drafts as documents in one namespace, told apart by key prefix,
 * and turns its key changes into events. Reads query the namespace each time, so no copy is held
 * here that could go stale. Events come only through the subscription made in the constructor,
 * which feeds route(); outbox changes pass through it without an event.
 */
#include "conversations/chat_docs.h"

#include <algorithm>

#include "conversations/json_read.h"
#include "conversations/text_codec.h"

namespace qv::conv {

namespace {

constexpr std::string_view kOutbox = "ob/";
constexpr std::string_view kMute = "mute/";
constexpr std::string_view kDraft = "draft/";

std::string keyOf(std::string_view prefix, const std::string& id) {
  return std::string(prefix) + id;
}

}  // namespace

ChatDocs::ChatDocs(ChatDocsNamespace& ns, const base::Clock& clock) : ns_(ns), clock_(clock) {
  changes_ = ns_.changedKeys().subscribe([this](const KeySet& keys) { route(keys); });
}

// The client message id forms the key, so putting the same id again replaces the entry. The
// payload is base64 because JSON strings hold text, not raw bytes.
void ChatDocs::put(const std::string& conversationId, const OutboxEntry& entry) {
  ns_.set(
      keyOf(kOutbox, entry.clientMsgId),
      nlohmann::json{{"c", conversationId}, {"p", base64Encode(entry.payload)}, {"at", entry.at}});
}

void ChatDocs::remove(const std::string& clientMsgId) {
  ns_.remove(keyOf(kOutbox, clientMsgId));
}

std::vector<OutboxEntry> ChatDocs::entriesFor(const std::string& conversationId) {
  const std::int64_t now = clock_.nowMs();
  std::vector<OutboxEntry> out;
  for (const auto& key : ns_.keysWithPrefix(kOutbox)) {
    const auto doc = ns_.getMap(key);
    if (!doc) continue;
    const auto conv = detail::stringMember(*doc, "c");
    const auto payload = detail::stringMember(*doc, "p");
    if (!conv || *conv != conversationId || !payload) continue;
    const auto at = detail::intMember(*doc, "at");
    if (!at) continue;
    // An entry exactly 604,800,000 ms old is kept and one a millisecond older is deleted. The loop
    // can delete as it goes because keysWithPrefix returned its own list.
    if (*at < now - kOutboxMaxAgeMs) {
      ns_.remove(key);
      continue;
    }
    auto bytes = base64Decode(*payload);
    if (!bytes) {
      ns_.remove(key);
      continue;
    }
    out.push_back(OutboxEntry{key.substr(kOutbox.size()), std::move(*bytes), *at});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const OutboxEntry& a, const OutboxEntry& b) { return a.at < b.at; });
  return out;
}

void ChatDocs::setMuted(const std::string& conversationId, bool muted) {
  if (muted) {
    ns_.set(keyOf(kMute, conversationId), nlohmann::json{{"until", 0}});
  } else {
    ns_.remove(keyOf(kMute, conversationId));
  }
}

bool ChatDocs::isMuted(const std::string& conversationId) const {
  const auto doc = ns_.getMap(keyOf(kMute, conversationId));
  if (!doc) return false;
  const auto until = detail::intMember(*doc, "until");
  if (!until || *until == 0) return true;
  // A timed mute ends when the clock reaches it: an until of 5000 still mutes at 4999 but not at
  // 5000.
  return *until > clock_.nowMs();
}

// Gives 0 for a mute without end. A time already past is still returned, so only isMuted() tells
// whether the mute applies.
std::optional<std::int64_t> ChatDocs::muteUntil(const std::string& conversationId) const {
  const auto doc = ns_.getMap(keyOf(kMute, conversationId));
  if (!doc) return std::nullopt;
  return detail::intMember(*doc, "until").value_or(0);
}

KeySet ChatDocs::mutedConversations() const {
  KeySet ids;
  for (const auto& key : ns_.keysWithPrefix(kMute)) {
    std::string id = key.substr(kMute.size());
    if (isMuted(id)) ids.insert(std::move(id));
  }
  return ids;
}

std::optional<std::string> ChatDocs::draftOf(const std::string& conversationId) const {
  auto text = ns_.getString(keyOf(kDraft, conversationId));
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// An over-long text is ignored and the previous draft stays; an empty one removes the document.
void ChatDocs::setDraft(const std::string& conversationId, const std::string& text) {
  if (text.empty()) {
    ns_.remove(keyOf(kDraft, conversationId));
  } else if (text.size() <= kDraftMaxBytes) {
    ns_.set(keyOf(kDraft, conversationId), text);
  }
}

void ChatDocs::route(const KeySet& keys) {
  if (disposed_) return;
  KeySet mutes;
  for (const auto& key : keys) {
    if (key.starts_with(kDraft)) {
      draftChanges_.emit(key.substr(kDraft.size()));
    } else if (key.starts_with(kMute)) {
      mutes.insert(key.substr(kMute.size()));
      mutesChanged_.emit();
    }
    // A listener may have called dispose() during the emit; then nothing more is sent, the
    // collected mute set included.
    if (disposed_) return;
  }
  if (!mutes.empty()) muteKeyChanges_.emit(mutes);
}

void ChatDocs::dispose() {
  disposed_ = true;
  changes_.cancel();
}

}  // namespace qv::conv
