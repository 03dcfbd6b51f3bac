#pragma once
// Restores the stored call tuning once per process and from then on stores
// every user change under the same key.
#include <QCoroTask>

#include <memory>

namespace qv::persistence {
class AppPersistence;
}

namespace qv::room_media {

class CallTuning;

inline constexpr const char* kCallTuningKey = "quorvanta.calltuning.v1";

class CallTuningLoader {
 public:
  explicit CallTuningLoader(CallTuning& tuning);
  ~CallTuningLoader();
  CallTuningLoader(const CallTuningLoader&) = delete;
  CallTuningLoader& operator=(const CallTuningLoader&) = delete;

  // The first call loads from `store` (errors ignored) and then installs
  // the save hook, also after a failed read; every call completes when
  // that load has.
  QCoro::Task<void> ensureLoaded(std::shared_ptr<persistence::AppPersistence> store);
  bool loaded() const;

  struct State;

 private:
  CallTuning& tuning_;
  std::shared_ptr<State> state_;
};

// The process's loader over CallTuning::instance().
QCoro::Task<void> ensureCallTuningLoaded(std::shared_ptr<persistence::AppPersistence> store);

}  // namespace qv::room_media
