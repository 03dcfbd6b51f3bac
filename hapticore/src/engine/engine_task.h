#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/shared_state.h"
#include "toydev/async.h"

namespace qv::hapticore {

// The one-message initialisation reply from the engine task to the
// creating call; a sender that goes away unsent closes it.
class InitReply {
 public:
  enum class Outcome { Success, Failure, Closed, TimedOut };

  void succeed() { put(true, {}); }
  void fail(std::string text) { put(false, std::move(text)); }
  void close();
  Outcome wait(std::chrono::nanoseconds limit, std::string& text);

 private:
  void put(bool ok, std::string text);
  std::mutex mutex_;
  std::condition_variable cv_;
  bool replied_ = false;
  bool closed_ = false;
  bool ok_ = false;
  std::string text_;
};

class InitReplySender {
 public:
  InitReplySender() = default;
  explicit InitReplySender(std::shared_ptr<InitReply> r) : reply_(std::move(r)) {}
  InitReplySender(InitReplySender&&) noexcept = default;
  InitReplySender& operator=(InitReplySender&& o) noexcept {
    if (this != &o) {
      if (reply_) reply_->close();
      reply_ = std::move(o.reply_);
    }
    return *this;
  }
  ~InitReplySender() {
    if (reply_) reply_->close();
  }
  void succeed() {
    if (reply_) reply_->succeed();
    reply_.reset();
  }
  void fail(std::string text) {
    if (reply_) reply_->fail(std::move(text));
    reply_.reset();
  }

 private:
  std::shared_ptr<InitReply> reply_;
};

// What the engine thread hands the engine task it runs.
struct EngineContext {
  std::shared_ptr<SharedState> state;
  StartSettings start;
  InitReplySender reply;
  toydev::async::Executor exec;
};

using EngineTaskFn = std::function<toydev::async::Task<void>(EngineContext)>;

// The engine task a library build runs: the real engine in libhapticore.so,
// the scripted one in its test build.
toydev::async::Task<void> runEngineTask(EngineContext ctx);

}  // namespace qv::hapticore
