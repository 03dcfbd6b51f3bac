/*
 * Keeps an ordered list of chat keys without duplicates and mirrors it to the store as a JSON
 * array. open, close and unread counts change the list in memory, start a detached save of the
 * whole list and then tell the listeners. load merges the stored list in, and clear drops both.
 */
#include "social/open_chats.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/detached_task.h"
#include "conversations/conversations_service.h"
#include "friends/friends_repository.h"
#include "persistence/app_persistence.h"

namespace qv::chats {
namespace {

// Runs detached, so it owns the value. A failed write leaves the stored list behind until a later
// save succeeds.
QCoro::Task<> writeQuietly(persistence::AppPersistence& plain, std::string value) {
  try {
    co_await plain.write(OpenChats::kStoreKey, std::move(value));
  } catch (...) {
  }
}

}  // namespace

OpenChats::OpenChats(persistence::AppPersistence& plain) : plain_(plain) {}

std::string OpenChats::groupKey(std::string_view conversationId) {
  return "g:" + std::string(conversationId);
}

std::string OpenChats::convOfGroupKey(std::string_view key) {
  // Cuts two characters without checking the prefix: "g:42" gives "42", "g" gives an empty string.
  return key.size() < 2 ? std::string() : std::string(key.substr(2));
}

bool OpenChats::contains(const std::string& key) const {
  return std::find(ids_.begin(), ids_.end(), key) != ids_.end();
}

QCoro::Task<> OpenChats::load() {
  if (loaded_) co_return;
  // Set before the wait, so a second load returns at once. A failed read is not tried again.
  loaded_ = true;
  std::optional<std::string> stored;
  try {
    stored = co_await plain_.read(kStoreKey);
  } catch (...) {
    co_return;
  }
  if (!stored) co_return;
  // With exceptions off, broken JSON gives a discarded value, which is not an array.
  const auto value = nlohmann::json::parse(*stored, nullptr, false);
  if (!value.is_array()) co_return;
  for (const auto& element : value) {
    if (!element.is_string()) continue;
    const auto& key = element.get_ref<const std::string&>();
    // Chats opened during the read keep their place; stored ones follow them.
    if (!contains(key)) ids_.push_back(key);
  }
  changed_.emit();
}

void OpenChats::save() {
  base::runDetached(writeQuietly(plain_, nlohmann::json(ids_).dump()), "open chats save");
}

void OpenChats::append(const std::string& key) {
  ids_.push_back(key);
  save();
  changed_.emit();
}

void OpenChats::open(const std::string& key) {
  if (!contains(key)) append(key);
}

void OpenChats::close(const std::string& key) {
  auto it = std::find(ids_.begin(), ids_.end(), key);
  if (it == ids_.end()) return;
  ids_.erase(it);
  save();
  changed_.emit();
}

QCoro::Task<> OpenChats::clear() {
  loaded_ = true;
  const bool hadAny = !ids_.empty();
  ids_.clear();
  try {
    co_await plain_.remove(kStoreKey);
  } catch (...) {
  }
  if (hadAny) changed_.emit();
}

base::Subscription OpenChats::watchUnread(conv::ConversationsService& service,
                                          IsBlocked isBlocked) {
  // Captures this, so the subscription must not fire after this object is gone. An empty isBlocked
  // blocks nobody.
  auto check = [this, &service, isBlocked](const conv::UnreadMap& unread) {
    for (const auto& [conversationId, count] : unread) {
      if (count <= 0) continue;
      std::string key;
      if (service.groups().byId(conversationId)) {
        key = groupKey(conversationId);
      } else {
        if (conversationId.empty()) continue;
        const auto friendOf = service.friends().state().byConvId(conversationId);
        if (!friendOf || friendOf->state != conv::FriendshipState::accepted) continue;
        if (isBlocked && isBlocked(friendOf->userId)) continue;
        key = friendOf->userId;
      }
      if (!contains(key)) append(key);
    }
  };
  // Covers the counts that exist before the first change arrives.
  check(service.unreadByConversation());
  return service.unreadChanges().subscribe(check);
}

}  // namespace qv::chats
