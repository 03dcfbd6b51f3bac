// A vision module over a fake camera and tracker on virtual time, attached
// to a real feature host with an in-memory store.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "vision/testing/fake_camera_bridge.h"
#include "vision/ui/ball_tracking_module.h"

namespace qv::tracking::testing {

// An in-memory key/value store whose tasks never suspend. A missing key reads as nullopt, while a
// stored empty text reads as a set optional, so a test can tell the two apart.
class MemoryPersistence : public feature::AppPersistence {
 public:
  std::map<std::string, std::string> values;
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<> write(std::string key, std::string text) override {
    values[key] = std::move(text);
    co_return;
  }
};

// Members are destroyed in reverse order, so the host and the rig's hold on the module go before
// the lifecycle, camera and scheduler they use. The factory lambdas capture this, so a rig must
// stay where it was built.
struct VisionRig {
  VisionRig() {
    module = std::make_shared<BallTrackingModule>(
        std::vector<WidgetBuilder>{}, [this](std::shared_ptr<VisionStore> store) {
          return std::make_unique<BallTrackingService>(
              BallTrackingService::Dependencies{
                  scheduler.clock(), scheduler, camera,
                  [this]() -> std::unique_ptr<TrackerEngine> {
                    // The state is shared with the engine, so a test can still look at it through
                    // engines. Handles count up from 100: the first engine gets 101, the next 102.
                    engines.push_back(std::make_shared<FakeTrackerState>());
                    return std::make_unique<FakeTrackerEngine>(log, ++handles, engines.back());
                  }},
              std::move(store));
        });
  }
  void attach() {
    host = std::make_unique<feature::FeatureHost>(
        std::vector<feature::FeatureHost::ModulePtr>{module}, persistence, scheduler.clock());
    go(host->attach(&lifecycle));
  }
  // Returning does not mean the task has finished: settle() leaves virtual time where it is, so a
  // task waiting for a later moment is still pending until the test advances the scheduler.
  void go(QCoro::Task<> task) {
    base::runDetached(std::move(task), "test step");
    settle();
  }
  void settle() { scheduler.advance(std::chrono::milliseconds(0)); }
  BallTrackingService& service() { return module->service(); }
  void startRunning(bool allowed = true) {
    // Set before start() so that the predicate already answers correctly. It reads gate on each
    // call, so a test can flip the member later without installing it again.
    gate = allowed;
    service().setCanTrack([this] { return gate; });
    go(service().start());
  }

  base::VirtualScheduler scheduler;
  CallLog log = std::make_shared<std::vector<std::string>>();
  FakeCameraBridge camera{scheduler, log};
  std::int64_t handles = 100;
  std::vector<std::shared_ptr<FakeTrackerState>> engines;
  std::shared_ptr<MemoryPersistence> persistence = std::make_shared<MemoryPersistence>();
  base::Broadcast<feature::AppLifecycleState> lifecycle;
  std::shared_ptr<BallTrackingModule> module;
  std::unique_ptr<feature::FeatureHost> host;
  bool gate = false;
};

}  // namespace qv::tracking::testing
