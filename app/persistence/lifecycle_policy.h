#pragma once

#include <QCoroTask>
#include <memory>

namespace qv::engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace qv::engine

namespace qv::persistence {

// Whether the display must stay awake while the application is in front.
class LifecyclePolicy {
 public:
  virtual ~LifecyclePolicy() = default;
  virtual QCoro::Task<void> setForegroundAwake(bool awake) = 0;
};

// One "setDisplayAwake" call on "quorvanta_audio/control"; a missing plug-in
// or its error answer is ignored.
class MethodChannelLifecyclePolicy : public LifecyclePolicy {
 public:
  explicit MethodChannelLifecyclePolicy(engine::BinaryMessenger& messenger);
  QCoro::Task<void> setForegroundAwake(bool awake) override;

 private:
  std::shared_ptr<engine::MethodChannel> channel_;
};

}  // namespace qv::persistence
