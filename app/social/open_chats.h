// The chats open in the home rail, in the order they were opened, kept in
// the plain store. A conversation that receives a line opens itself.
#pragma once

#include <QCoroTask>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/broadcast.h"

namespace qv::conv {
class ConversationsService;
}
namespace qv::persistence {
class AppPersistence;
}

namespace qv::chats {

class OpenChats {
 public:
  static constexpr const char* kStoreKey = "qvconv.open";
  using IsBlocked = std::function<bool(const std::string& userId)>;

  // The plain store outlives this.
  explicit OpenChats(persistence::AppPersistence& plain);
  OpenChats(const OpenChats&) = delete;
  OpenChats& operator=(const OpenChats&) = delete;

  // Reads the stored list once per object; appends what is not open yet.
  QCoro::Task<> load();
  void open(const std::string& key);
  void close(const std::string& key);
  // Empties the list and the store; a later load reads nothing, so the
  // previous account's chats do not come back.
  QCoro::Task<> clear();

  std::vector<std::string> ids() const { return ids_; }
  bool loaded() const { return loaded_; }
  base::Subscription listen(std::function<void()> listener) {
    return changed_.subscribe(std::move(listener));
  }

  // Opens the chat of every conversation with unread lines, now and on
  // each unread change: groups by their group key, accepted friends who
  // are not blocked by user id. The service outlives the subscription or
  // the subscription goes quiet with it.
  base::Subscription watchUnread(conv::ConversationsService& service, IsBlocked isBlocked);

  static std::string groupKey(std::string_view conversationId);
  static bool isGroupKey(std::string_view key) { return key.starts_with("g:"); }
  static std::string convOfGroupKey(std::string_view key);

 private:
  bool contains(const std::string& key) const;
  void append(const std::string& key);
  void save();

  persistence::AppPersistence& plain_;
  std::vector<std::string> ids_;
  bool loaded_ = false;
  base::Broadcast<> changed_;
};

}  // namespace qv::chats
