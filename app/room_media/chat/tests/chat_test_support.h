#pragma once
// Running coroutines to their end in the chat tests, and a synchronous
// verifier so the ledger needs no verifier thread.
#include <QCoroTask>

#include <exception>

#include "friends/friends_crypto.h"
#include "room_media/chat/chat_ledger.h"

namespace qv::room_media::testing {

template <class T>
QCoro::Task<T> chatCatching(QCoro::Task<T> task, std::exception_ptr& error) {
  try {
    co_return co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
    co_return T{};
  }
}

// QCoro's waitFor does not return from a task that throws.
template <class T>
T chatRun(QCoro::Task<T> task) {
  std::exception_ptr error;
  T value = QCoro::waitFor(chatCatching(std::move(task), error));
  if (error) std::rethrow_exception(error);
  return value;
}

inline ChatVerifier chatSyncVerifier() {
  return [](ChatBytes key, ChatBytes message, ChatBytes signature) -> QCoro::Task<bool> {
    co_return friends::FriendsCrypto::verifyNow(key, message, signature);
  };
}

}  // namespace qv::room_media::testing
