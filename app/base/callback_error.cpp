/*
 * Keeps one process-wide handler behind a mutex and sends callback failures to it, or to stderr
 * when none is set or the handler itself throws. reportCurrentException turns the exception being
 * handled into text and passes it to reportCallbackError.
 */
#include "base/callback_error.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

namespace qv::base {
namespace {

// Created on first use, so a report made during static initialisation still finds a live mutex.
std::mutex& handlerMutex() {
  static std::mutex m;
  return m;
}

// Shared so that a report can run the handler outside the lock while another
// thread replaces it.
std::shared_ptr<const CallbackErrorHandler>& handlerSlot() {
  static std::shared_ptr<const CallbackErrorHandler> slot;
  return slot;
}

void writeToStderr(std::string_view where, std::string_view what) {
  // A string_view need not end in a null byte, so the precision bounds each read.
  std::fprintf(stderr, "uncaught exception in %.*s: %.*s\n", static_cast<int>(where.size()),
               where.data(), static_cast<int>(what.size()), what.data());
}

}  // namespace

CallbackErrorHandler setCallbackErrorHandler(CallbackErrorHandler handler) {
  std::shared_ptr<const CallbackErrorHandler> next;
  if (handler) next = std::make_shared<const CallbackErrorHandler>(std::move(handler));
  // Declared outside the locked block so that the last reference to a replaced handler is dropped
  // after the mutex is free.
  std::shared_ptr<const CallbackErrorHandler> previous;
  {
    std::lock_guard lock(handlerMutex());
    previous = std::exchange(handlerSlot(), std::move(next));
  }
  return previous ? *previous : CallbackErrorHandler{};
}

void reportCallbackError(std::string_view where, std::string_view what) noexcept {
  std::shared_ptr<const CallbackErrorHandler> handler;
  {
    std::lock_guard lock(handlerMutex());
    // Copying the pointer keeps this handler alive through the call even if it is replaced
    // meanwhile.
    handler = handlerSlot();
  }
  try {
    if (handler) {
      (*handler)(where, what);
      return;
    }
  } catch (...) {
    // A failing handler must not turn a report into a crash; fall back.
  }
  writeToStderr(where, what);
}

void reportCurrentException(std::string_view where) noexcept {
  if (!std::current_exception()) {
    reportCallbackError(where, "unknown exception");
    return;
  }
  try {
    // Rethrowing recovers the type; without a current exception this would terminate, hence the
    // check above.
    throw;
  } catch (const std::exception& e) {
    reportCallbackError(where, e.what());
  } catch (...) {
    reportCallbackError(where, "unknown exception");
  }
}

}  // namespace qv::base
