#pragma once
// What every test of the whole root starts from: the fake engine host with
// the persistence plug-in, its plain store, a scheduler and clock, a
// scripted account API and the root's props over them.
#include <QApplication>
#include <QCoroTask>

#include <memory>
#include <string>
#include <utility>

#include "accounts/testing/scripted_account_api.h"
#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "fake_app_host.h"
#include "main/quorvanta_app.h"
#include "persistence/app_persistence.h"

namespace qv::app::testing {

struct RootRig {
  explicit RootRig(std::string liveOrigin = "https://live.example.org") {
    props.accountApi = api;
    props.liveOrigin = std::move(liveOrigin);
    host.container->resize(1280, 720);
  }
  // The terms answer is the store's, which outlives each test in one run.
  ~RootRig() { QCoro::waitFor(plain.remove("module.terms.state.v1")); }

  // Runs the frame callbacks that are due, n times, with a few loop turns.
  void frames(int n = 1) {
    for (int i = 0; i < n; ++i) {
      auto due = std::move(host.nextFrame);
      host.nextFrame.clear();
      for (auto& f : due) f();
      for (int k = 0; k < 3; ++k) QApplication::processEvents();
    }
  }

  FakeAppHost host;
  persistence::NativeAppPersistence plain{host.messenger()};
  base::QtScheduler scheduler;
  base::RealClock clock;
  std::shared_ptr<account::testing::ScriptedAccountApi> api =
      std::make_shared<account::testing::ScriptedAccountApi>(scheduler, clock);
  QuorvantaAppProps props;
};

}  // namespace qv::app::testing
