// Helpers shared by the safety tests: the in-memory plain store with faults,
// and running coroutines on virtual time.
#pragma once

#include <QCoroTask>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "net/session_http_client.h"
#include "net/shared_http_client.h"
#include "persistence/app_persistence.h"
#include "v2_client/testing/memory_store.h"

namespace qv::v2::testing {

// The result of a coroutine started with `start`, filled when it ends.
template <class T>
struct Result {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;

  const T& get() const {
    if (error) std::rethrow_exception(error);
    return *value;
  }
};

template <class T>
QCoro::Task<> collectInto(QCoro::Task<T> task, std::shared_ptr<Result<T>> out) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// App session tokens of the process for HTTP tests; installed while alive.
class ScopedSessionTokens final : public app::SessionTokens,
                                  public std::enable_shared_from_this<ScopedSessionTokens> {
 public:
  static std::shared_ptr<ScopedSessionTokens> install() {
    auto tokens = std::make_shared<ScopedSessionTokens>();
    app::SharedHttpClient::setSessionTokens(tokens);
    return tokens;
  }
  ~ScopedSessionTokens() override = default;
  QCoro::Task<QString> tokenFor(QUrl) override { co_return QString("session-1"); }
  QCoro::Task<std::optional<QString>> onUnauthorized(QUrl, QString) override {
    co_return std::nullopt;
  }
  static void uninstall() { app::SharedHttpClient::setSessionTokens(nullptr); }
};

struct Unit {};

inline QCoro::Task<Unit> asUnit(QCoro::Task<> task) {
  co_await std::move(task);
  co_return Unit{};
}

template <class T>
std::shared_ptr<Result<T>> start(QCoro::Task<T> task) {
  auto out = std::make_shared<Result<T>>();
  collectInto(std::move(task), out);
  return out;
}

inline std::shared_ptr<Result<Unit>> start(QCoro::Task<> task) {
  return start(asUnit(std::move(task)));
}

}  // namespace qv::v2::testing
