#include "store_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include <QCoroTask>

#include "accounts/account_session_store.h"
#include "base/testing/temp_home.h"
#include "engine/plugin_host.h"
#include "persistence/app_persistence_providers.h"
#include "persistence_plugin/quorvanta_persistence_plugin_c_api.h"

namespace qv::app::testing {
namespace {

class StoreHostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    // Never destroyed: the secret store of the process refers to its
    // messenger until the process ends.
    host_ = new engine::PluginHost();
    QuorvantaPersistencePluginRegisterWithRegistrar(
        host_->registrarForPlugin("QuorvantaPersistencePlugin"));
  }
  void TearDown() override {
    // Later sends are dropped; then the home goes.
    if (host_) host_->shutdown();
    home_.reset();
  }
  engine::PluginHost* host() const { return host_; }

 private:
  std::unique_ptr<TempHome> home_;
  engine::PluginHost* host_ = nullptr;
};

StoreHostEnvironment* const environment = static_cast<StoreHostEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new StoreHostEnvironment));

// The secret store is the process's: a test that signed in (or stopped
// before it signed out) would hand its account to the next test of the run,
// whose root then connects as that account. Every test starts signed out.
class SignedOutBetweenTests : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (!environment->host()) return;
    account::AccountSessionStore session(
        persistence::AppPersistenceProviders::native(storeMessenger()).secrets);
    QCoro::waitFor(session.clear());
  }
};

const bool signedOutBetweenTests = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SignedOutBetweenTests);
  return true;
}();

}  // namespace

engine::BinaryMessenger& pluginMessenger() {
  if (!environment->host()) throw std::logic_error("the store host starts with the test run");
  return environment->host()->platformMessenger();
}

engine::BinaryMessenger& storeMessenger() {
  if (!environment->host()) throw std::logic_error("the store host starts with the test run");
  return environment->host()->appMessenger();
}

}  // namespace qv::app::testing
