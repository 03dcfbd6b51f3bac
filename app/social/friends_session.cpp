/*
 * Keeps the conversations service in step with the signed-in account and its connection, and
 * derives one unread count from it. Each bind() queues on a serial chain, stops the previous
 * service, makes sure the cache belongs to the new account and only then builds and starts the
 * next service. Changes from the service lead to a recount, and listeners are told when the
 * binding changes. Because the steps suspend, disposed_ is checked again after them, and dispose()
 * waits for the chain before it takes the service down.
 */
#include "social/friends_session.h"

#include <exception>
#include <utility>

#include "base/detached_task.h"
#include "conversations/conversation_cache.h"
#include "conversations/conversations_service.h"
#include "friends/friends_repository.h"
#include "persistence/app_persistence.h"

namespace qv::chats {
namespace {

QCoro::Task<> nothing() {
  co_return;
}

}  // namespace

FriendsSession::FriendsSession(persistence::AppPersistence& plain, base::Scheduler& scheduler,
                               const base::Clock& clock)
    : plain_(plain),
      scheduler_(scheduler),
      clock_(clock),
      unread_(std::make_unique<base::ValueNotifier<int>>(0)),
      excluded_([] { return std::set<std::string>{}; }),
      chain_(scheduler),
      changed_(std::make_unique<base::Broadcast<>>()) {}

// Defined here because the header only forward-declares types its unique_ptr members hold;
// deleting them needs the full definitions.
FriendsSession::~FriendsSession() = default;

base::Subscription FriendsSession::listen(std::function<void()> listener) {
  return changed_->subscribe(std::move(listener));
}

void FriendsSession::notify() {
  if (!disposed_) changed_->emit();
}

QCoro::Task<> FriendsSession::bind(std::optional<std::string> account,
                                   conv::ConversationsTransport* client) {
  // A disposed session answers with a finished task, so callers need no check of their own.
  if (disposed_) return nothing();
  base::SharedResult<> done(scheduler_);
  base::runDetached(runBinding(std::move(account), client, done), "friends session binding");
  return done.task();
}

QCoro::Task<> FriendsSession::runBinding(std::optional<std::string> account,
                                         conv::ConversationsTransport* client,
                                         base::SharedResult<> done) {
  // The turn is a local and is held until this coroutine ends, which keeps a later binding from
  // starting halfway through this one.
  auto awaiter = chain_.turn();
  auto turn = co_await awaiter;
  try {
    co_await applyBinding(std::move(account), client);
  } catch (...) {
    // A failed binding leaves the session without a service until the
    // next one; later bindings still run.
  }
  done.complete();
}

void FriendsSession::newCache() {
  // The lambdas capture the plain store itself rather than the session, so the key-value store
  // does not depend on this object.
  auto& plain = plain_;
  store_ = std::make_unique<conv::FunctionKeyValueStore>(
      [&plain](std::string key) { return plain.read(std::move(key)); },
      [&plain](std::string key, std::string value) {
        return plain.write(std::move(key), std::move(value));
      },
      [&plain](std::string key) { return plain.remove(std::move(key)); });
  cache_ = std::make_unique<conv::KeyValueConversationCache>(*store_, kCachePrefix, scheduler_);
}

QCoro::Task<> FriendsSession::applyBinding(std::optional<std::string> account,
                                           conv::ConversationsTransport* client) {
  if (disposed_) co_return;
  if (!account) {
    co_await stop(true);
    co_return;
  }
  // Binding the same account and client again keeps the running service; without a service, even
  // an equal binding goes through.
  if (client && client == client_ && account == account_ && service_) co_return;

  // Only a change between two known accounts wipes here: A to B does, A to A with a new client
  // keeps the cache. After a restart account_ is empty, so the owner stored under kAccountKey
  // decides below.
  const bool wipe = account_ && *account_ != *account;
  co_await stop(wipe);
  if (disposed_) co_return;

  if (!client) {
    account_ = account;
    notify();
    co_return;
  }

  newCache();
  // An unreadable owner is treated like another account's: showing one
  // account's conversations to another is worse than loading them again.
  bool foreign = false;
  try {
    const auto stored = co_await plain_.read(kAccountKey);
    foreign = stored && *stored != *account;
  } catch (...) {
    foreign = true;
  }
  // Not caught here: if the cache cannot be cleared, the binding ends before a service could show
  // the other account's data.
  if (foreign) co_await cache_->clear();
  if (disposed_) co_return;
  try {
    co_await plain_.write(kAccountKey, *account);
  } catch (...) {
  }
  if (disposed_) co_return;

  service_ = std::make_unique<conv::ConversationsService>(*cache_, *client, scheduler_, clock_);
  client_ = client;
  account_ = account;
  // Subscribed before start(), so that changes arriving while it runs are counted too.
  unreadSub_ =
      service_->unreadChanges().subscribe([this](const conv::UnreadMap&) { recountUnread(); });
  friendsSub_ = service_->friends().changes().subscribe(
      [this](const friends::FriendsState&) { recountUnread(); });
  // Listeners can reach the new service from here on, before start() has finished.
  notify();
  co_await service_->start();
  recountUnread();
}

QCoro::Task<> FriendsSession::stop(bool wipe) {
  unreadSub_.cancel();
  friendsSub_.cancel();
  // Moved out before the first suspension, so service() is already null while the old one shuts
  // down.
  std::unique_ptr<conv::ConversationsService> service = std::move(service_);
  client_ = nullptr;
  if (wipe) account_.reset();
  if (service) {
    // Signing out belongs to a wipe only; a mere change of connection disposes the service and
    // leaves the account's data.
    if (wipe) {
      try {
        co_await service->signOut();
      } catch (...) {
      }
    }
    co_await service->dispose();
    service.reset();
  } else if (wipe) {
    // With no service to sign out, as when the account was known but had no connection, the cache
    // is cleared directly, and created first if need be.
    if (!cache_) newCache();
    try {
      co_await cache_->clear();
    } catch (...) {
    }
  }
  if (wipe) {
    try {
      co_await plain_.remove(kAccountKey);
    } catch (...) {
    }
  }
  if (unread_->value() != 0) unread_->set(0);
  notify();
}

void FriendsSession::setMuted(Excluded excluded) {
  // An empty function is replaced by one that excludes nothing, so recountUnread() can call
  // excluded_ unchecked.
  excluded_ = excluded ? std::move(excluded) : [] { return std::set<std::string>{}; };
  recountUnread();
}

void FriendsSession::recountUnread() {
  if (!service_ || disposed_) return;
  const std::set<std::string> excluded = excluded_();
  int count = 0;
  // With unread lines a: 2 and b: 3, b excluded and one incoming friend entry, the count is 2 + 1
  // = 3. Exclusion does not touch the incoming entries.
  for (const auto& [conversationId, unread] : service_->unreadByConversation()) {
    if (!excluded.count(conversationId)) count += unread;
  }
  count += static_cast<int>(service_->friends().state().incoming().size());
  if (unread_->value() != count) unread_->set(count);
}

QCoro::Task<> FriendsSession::dispose() {
  if (disposed_) co_return;
  // Set before anything suspends: queued bindings return at their first check, and a running one
  // stops at its next.
  disposed_ = true;
  // Whoever still listens hears nothing more.
  unread_ = std::make_unique<base::ValueNotifier<int>>(unread_->value());
  changed_ = std::make_unique<base::Broadcast<>>();
  // A binding under way may still be using the service, so it is disposed only after the chain has
  // run dry.
  co_await chain_.drained();
  unreadSub_.cancel();
  friendsSub_.cancel();
  if (auto service = std::move(service_)) co_await service->dispose();
  client_ = nullptr;
}

}  // namespace qv::chats
