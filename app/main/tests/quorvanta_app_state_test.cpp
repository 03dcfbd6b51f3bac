#include "main/quorvanta_app_state.h"
#include "persistence/app_persistence_providers.h"
#include "v2_client/session_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_app_host.h"
#include "main/quorvanta_app.h"

namespace qv::app {
namespace {

using testing::FakeAppHost;

class CompositionRoot : public ::testing::Test {
 protected:
  CompositionRoot() : view(std::make_unique<QuorvantaApp>(QuorvantaAppProps{}, host)) {
    view->state().setStepObserver([this](std::string_view step) { steps.emplace_back(step); });
  }

  FakeAppHost host;
  std::unique_ptr<QuorvantaApp> view;
  std::vector<std::string> steps;
};

TEST_F(CompositionRoot, StartsOnceAndDisposesOnceInOrder) {
  QuorvantaAppState& state = view->state();
  EXPECT_EQ(host.handlerChanges, 0);  // nothing before start

  state.start();
  state.start();
  EXPECT_EQ(steps, (std::vector<std::string>{"sessionToken", "persistence", "exitHook"}));
  EXPECT_EQ(host.handlerChanges, 1);
  EXPECT_EQ(host.requestExit(), engine::ExitResponse::exit);
  ASSERT_NE(state.stores(), nullptr);
  EXPECT_NE(state.stores()->plain, nullptr);
  EXPECT_NE(state.stores()->secrets, nullptr);

  state.dispose();
  state.dispose();
  EXPECT_EQ(steps, (std::vector<std::string>{"sessionToken", "persistence", "exitHook",
                                             "appSession", "lifecycleListener"}));
  EXPECT_TRUE(state.disposed());
  EXPECT_FALSE(static_cast<bool>(host.handlers.exitRequested));
  EXPECT_EQ(host.handlerChanges, 2);

  state.start();  // a disposed root never starts again
  EXPECT_EQ(steps.size(), 5u);
}

TEST_F(CompositionRoot, DisposesOnlyTheSessionTokenServiceItInstalled) {
  view->state().start();
  EXPECT_NE(v2::SessionScope::installed(), nullptr);
  view->state().dispose();
  EXPECT_EQ(v2::SessionScope::installed(), nullptr);

  auto early = v2::ensureAppSession();
  QuorvantaApp second(QuorvantaAppProps{}, host);
  second.state().start();
  second.state().dispose();
  EXPECT_EQ(v2::SessionScope::installed(), early);
  v2::disposeAppSession();
}

TEST_F(CompositionRoot, RemovingTheViewDisposes) {
  view->state().start();
  view.reset();
  EXPECT_EQ(steps, (std::vector<std::string>{"sessionToken", "persistence", "exitHook",
                                             "appSession", "lifecycleListener"}));
  EXPECT_FALSE(static_cast<bool>(host.handlers.exitRequested));
}

TEST_F(CompositionRoot, AViewThatNeverStartedReleasesNothing) {
  view.reset();
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(host.handlerChanges, 0);
}

}  // namespace
}  // namespace qv::app
