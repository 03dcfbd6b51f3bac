/*
 * Keeps the conversations layer's state in a key-value store: one meta record with owner, friends,
 * groups and the list of cached conversations, plus one record of messages per conversation. The
 * operations first take a turn on lock_ and hold it to their end, since they suspend between
 * reading and writing and would otherwise overwrite each other's changes. They then go through
 * loadMeta, which reads the meta once, migrates an older format and keeps the result in memory.
 * Changes are made on a copy and handed to saveMeta. The "convs" list is what lets clear and the
 * migration find the conversation records.
 */
#include "conversations/conversation_cache.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "conversations/json_read.h"

namespace qv::conv {

using nlohmann::json;

namespace {

bool isFormat(const json& object, std::int64_t version) {
  const auto v = detail::intMember(object, "v");
  return v && *v == version;
}

std::string dumpJson(const json& value) {
  // With the default error handler, dump throws on malformed UTF-8; replace writes U+FFFD for it,
  // so one bad name cannot block a save.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string lowerConversationId(const std::string& conversationId) {
  return QString::fromStdString(conversationId).toLower().toStdString();
}

KeyValueConversationCache::KeyValueConversationCache(ConversationKeyValueStore& store,
                                                     std::string prefix, base::Scheduler& scheduler)
    : store_(store), prefix_(std::move(prefix)), lock_(scheduler) {}

KeyValueConversationCache::~KeyValueConversationCache() = default;

std::string KeyValueConversationCache::recordKey(const std::string& conversationId) const {
  // Lower-casing makes ids that differ only in case share a record: with prefix "p", both "G-Ab"
  // and "g-ab" give "p.c.g-ab".
  return prefix_ + ".c." + lowerConversationId(conversationId);
}

std::vector<std::string> KeyValueConversationCache::listedConversations(const json& meta) {
  // Returns copies, so a caller can go on awaiting store calls without holding on to the meta.
  // Entries that are not strings are skipped.
  std::vector<std::string> ids;
  const auto it = meta.find("convs");
  if (it == meta.end() || !it->is_array()) return ids;
  for (const auto& id : *it) {
    if (id.is_string()) ids.push_back(id.get<std::string>());
  }
  return ids;
}

// Call with the turn held. The returned pointer is never null, but it is good only until the next
// saveMeta or clear, both of which drop the object behind it.
QCoro::Task<json*> KeyValueConversationCache::loadMeta() {
  if (meta_) co_return meta_.get();
  json result = json::object();
  try {
    const std::optional<std::string> text = co_await store_.read(metaKey());
    if (text) {
      // Parsing without exceptions turns broken text into a discarded value, which is no object,
      // so both branches are passed over and the meta starts empty.
      json parsed = json::parse(*text, nullptr, false);
      if (parsed.is_object() && isFormat(parsed, kFormat)) {
        result = std::move(parsed);
      } else if (parsed.is_object()) {
        // An older format: its records are not trusted, only v1's owner and
        // friends carry over.
        for (const auto& id : listedConversations(parsed)) {
          try {
            co_await store_.remove(recordKey(id));
          } catch (...) {
          }
        }
        json migrated = json::object();
        if (isFormat(parsed, 1)) {
          if (auto o = parsed.find("owner"); o != parsed.end() && o->is_string()) {
            migrated["owner"] = *o;
          }
          if (auto f = parsed.find("friends"); f != parsed.end() && f->is_array()) {
            migrated["friends"] = *f;
          }
        }
        co_await saveMeta(migrated);
        result = std::move(migrated);
      }
    }
  } catch (...) {
    // A store failure counts as an empty cache, so a later load reports nothing stored instead of
    // throwing.
    result = json::object();
  }
  meta_ = std::make_unique<json>(std::move(result));
  co_return meta_.get();
}

// The argument must not be the object held in meta_: the first line frees that one, and the
// argument is read again after it. Memory changes before the store does, so a failed write throws
// with the new state already in memory.
QCoro::Task<> KeyValueConversationCache::saveMeta(const json& meta) {
  meta_ = std::make_unique<json>(meta);
  json out = meta;
  // The version is stamped here, so callers need not put it into a new or migrated meta.
  out["v"] = kFormat;
  co_await store_.write(metaKey(), dumpJson(out));
}

QCoro::Task<std::optional<std::string>> KeyValueConversationCache::owner() {
  auto turn = co_await lock_.turn();
  const json* meta = co_await loadMeta();
  if (auto it = meta->find("owner"); it != meta->end() && it->is_string()) {
    co_return it->get<std::string>();
  }
  co_return std::nullopt;
}

// The owner is taken by value because the coroutine suspends before using it, when a caller's
// temporary could be gone.
QCoro::Task<> KeyValueConversationCache::setOwner(std::string owner) {
  auto turn = co_await lock_.turn();
  // A copy, since saveMeta replaces the object that loadMeta points to.
  json next = *co_await loadMeta();
  next["owner"] = owner;
  co_await saveMeta(next);
}

namespace {

// The readable entries of a list in the meta; none when it is no list.
template <class T>
std::optional<std::vector<T>> readList(const json& meta, const char* key) {
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_array()) return std::nullopt;
  std::vector<T> out;
  for (const auto& entry : *it) {
    // Unreadable entries are dropped one by one and the rest kept, unlike decodeRecord, which
    // gives up the whole record.
    if (auto value = T::fromJson(entry)) out.push_back(std::move(*value));
  }
  return out;
}

template <class T>
json writeList(const std::vector<T>& items) {
  json list = json::array();
  for (const auto& item : items) list.push_back(json(item.toJson()));
  return list;
}

}  // namespace

QCoro::Task<std::optional<CachedFriends>> KeyValueConversationCache::loadFriends() {
  auto turn = co_await lock_.turn();
  auto friends = readList<ConvFriend>(*co_await loadMeta(), "friends");
  // None means that no list was ever saved; a saved empty list comes back as a present, empty one.
  if (!friends) co_return std::nullopt;
  co_return CachedFriends{std::move(*friends)};
}

QCoro::Task<> KeyValueConversationCache::saveFriends(std::vector<ConvFriend> friends) {
  auto turn = co_await lock_.turn();
  json next = *co_await loadMeta();
  next["friends"] = writeList(friends);
  co_await saveMeta(next);
}

QCoro::Task<std::optional<CachedGroups>> KeyValueConversationCache::loadGroups() {
  auto turn = co_await lock_.turn();
  auto groups = readList<GroupInfo>(*co_await loadMeta(), "groups");
  if (!groups) co_return std::nullopt;
  co_return CachedGroups{std::move(*groups)};
}

QCoro::Task<> KeyValueConversationCache::saveGroups(std::vector<GroupInfo> groups) {
  auto turn = co_await lock_.turn();
  json next = *co_await loadMeta();
  next["groups"] = writeList(groups);
  co_await saveMeta(next);
}

// Joins the text by hand so that the messages keep the key order of their toJson. With cursor 7
// and no messages the result ends in "c":7,"m":[]}. Nothing is checked here: messages must have
// rising ids and the cursor must not be below the last one, or decodeRecord refuses the record.
std::string KeyValueConversationCache::encodeRecord(const std::vector<ChatMessage>& messages,
                                                    std::int64_t cursor) {
  std::string out =
      "{\"v\":" + std::to_string(kFormat) + ",\"c\":" + std::to_string(cursor) + ",\"m\":[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) out += ',';
    out += messages[i].toJson().dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out += "]}";
  return out;
}

std::optional<CachedConversation> KeyValueConversationCache::decodeRecord(std::string_view text) {
  const json record = json::parse(text, nullptr, false);
  if (!record.is_object() || !isFormat(record, kFormat)) return std::nullopt;
  const auto cursor = detail::intMember(record, "c");
  const auto list = record.find("m");
  if (!cursor || list == record.end() || !list->is_array()) return std::nullopt;
  CachedConversation out;
  out.cursor = *cursor;
  out.messages.reserve(list->size());
  for (const auto& entry : *list) {
    auto m = ChatMessage::fromJson(entry);
    if (!m) return std::nullopt;
    // Ids must rise strictly, so a duplicate also rejects the record: 5, 7, 7 gives none.
    if (!out.messages.empty() && m->id <= out.messages.back().id) return std::nullopt;
    out.messages.push_back(std::move(*m));
  }
  // The cursor may equal the newest id or lie beyond it: with a last id of 12, cursor 12 passes
  // and 9 gives none.
  if (!out.messages.empty() && out.cursor < out.messages.back().id) return std::nullopt;
  return out;
}

QCoro::Task<std::optional<CachedConversation>> KeyValueConversationCache::loadConversation(
    std::string conversationId) {
  auto turn = co_await lock_.turn();
  co_await loadMeta();  // migrates an older format first
  try {
    const std::optional<std::string> text = co_await store_.read(recordKey(conversationId));
    if (!text) co_return std::nullopt;
    co_return decodeRecord(*text);
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<> KeyValueConversationCache::saveConversation(std::string conversationId,
                                                          std::vector<ChatMessage> messages,
                                                          std::int64_t cursor) {
  auto turn = co_await lock_.turn();
  const json* meta = co_await loadMeta();
  const std::string lower = lowerConversationId(conversationId);
  const auto listed = listedConversations(*meta);
  // The id is listed before its record is written. If the second step fails, the list merely names
  // a record that is not there; the other way round, a record could exist that clear would not
  // find.
  if (std::find(listed.begin(), listed.end(), lower) == listed.end()) {
    json next = *meta;
    if (!next.contains("convs") || !next["convs"].is_array()) next["convs"] = json::array();
    next["convs"].push_back(lower);
    co_await saveMeta(next);
  }
  // Without messages the record is removed and the cursor is not stored, so the next load gives
  // none. The id stays listed.
  if (messages.empty()) {
    co_await store_.remove(recordKey(conversationId));
  } else {
    co_await store_.write(recordKey(conversationId), encodeRecord(messages, cursor));
  }
}

QCoro::Task<> KeyValueConversationCache::deleteConversation(std::string conversationId) {
  auto turn = co_await lock_.turn();
  const json* meta = co_await loadMeta();
  const std::string lower = lowerConversationId(conversationId);
  // The reverse order of saving: if the removal throws, the id is still listed and the record can
  // still be found.
  co_await store_.remove(recordKey(conversationId));
  auto it = meta->find("convs");
  if (it == meta->end() || !it->is_array()) co_return;
  json convs = json::array();
  bool listed = false;
  for (const auto& id : *it) {
    if (id.is_string() && id.get<std::string>() == lower) {
      listed = true;
    } else {
      convs.push_back(id);
    }
  }
  // Saves a write of the meta when the list would not change.
  if (!listed) co_return;
  json next = *meta;
  next["convs"] = std::move(convs);
  co_await saveMeta(next);
}

QCoro::Task<> KeyValueConversationCache::clear() {
  auto turn = co_await lock_.turn();
  const json* meta = co_await loadMeta();
  // Holds the latest failure, so one record that cannot be removed does not keep the others from
  // being tried; the caller still gets an exception at the end.
  std::exception_ptr failure;
  for (const auto& id : listedConversations(*meta)) {
    try {
      co_await store_.remove(recordKey(id));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Dropped whether or not the removals succeed, so the next operation reads the meta from the
  // store again.
  meta_.reset();
  try {
    co_await store_.remove(metaKey());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qv::conv
