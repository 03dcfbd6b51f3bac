/*
 * Tests the plain store, the caching secure store, the provider functions and the lifecycle
 * policy, mostly against a FakePlugin. Stores talk through the host's application messenger and
 * the fake listens on its platform messenger, so a call crosses the real channel code. Most tests
 * then compare the recorded calls with the operations made, which shows what was sent, skipped or
 * refused.
 */
#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/temp_home.h"
#include "engine/plugin_host.h"
#include "fake_plugin.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "persistence/lifecycle_policy.h"
#include "persistence/native_secure_secret_store.h"
#include "persistence/vault_secret_store.h"
#include "test_support.h"

namespace qv::persistence {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// Rethrows the stored exception to find its type. A channel error is copied into out and the
// result points there, so it stays valid as long as the caller's variable; success or any other
// exception gives nullptr.
template <typename T>
const PlatformChannelError* channelError(const Outcome<T>& outcome, PlatformChannelError& out) {
  try {
    if (outcome.error) std::rethrow_exception(outcome.error);
  } catch (const PlatformChannelError& e) {
    out = e;
    return &out;
  } catch (...) {
  }
  return nullptr;
}

class PlainStoreTest : public ::testing::Test {
 protected:
  // Comes first because the plug-in and the store below are built from its messengers.
  engine::PluginHost host;
  FakePlugin plugin{host.platformMessenger(), "quorvanta_persistence/plain"};
  NativeAppPersistence store{host.appMessenger()};
};

// Nothing is cached here: seven operations make seven calls, in order. An absent key reads as
// nullopt and a key holding "" reads as "". The function set from functions() reaches the same
// plug-in, and remove travels as "delete".
TEST_F(PlainStoreTest, EachOperationIsOneCall) {
  EXPECT_EQ(*run(store.read("homeRailCollapsed")).value, std::nullopt);
  EXPECT_TRUE(run(store.remove("homeRailCollapsed")).ok());
  EXPECT_TRUE(run(store.write("homeRailCollapsed", "")).ok());
  EXPECT_EQ(*run(store.read("homeRailCollapsed")).value, "");
  auto functions = store.functions();
  EXPECT_TRUE(run(functions.write("k", "v")).ok());
  EXPECT_EQ(*run(functions.read("k")).value, "v");
  EXPECT_TRUE(run(functions.remove("k")).ok());
  EXPECT_EQ(plugin.methods(),
            (Strings{"read", "delete", "write", "read", "write", "read", "delete"}));
  // The empty string is sent as a value, not left out.
  EXPECT_EQ(plugin.calls[2].value, "");
  EXPECT_EQ(plugin.calls[1].value, std::nullopt);  // delete sends the key only
}

// The plug-in's code and message must arrive unchanged in the exception, and its text must combine
// both.
TEST_F(PlainStoreTest, PluginErrorsReachTheCaller) {
  plugin.failure = [](const FakePlugin::Call&) {
    return std::make_pair(std::string("write_failed"),
                          std::string("Preference could not be saved."));
  };
  const auto r = run(store.write("k", "v"));
  // Only a placeholder for channelError to overwrite.
  PlatformChannelError e = PlatformChannelError::answered("", "");
  ASSERT_TRUE(channelError(r, e));
  EXPECT_EQ(e.kind(), PlatformChannelError::Kind::error);
  EXPECT_EQ(e.code(), "write_failed");
  EXPECT_EQ(r.errorText(), "PlatformException(write_failed, Preference could not be saved.)");
}

// With no handler on the channel the answer is "not implemented", which must surface as its own
// kind of error, naming the method and the channel.
TEST(PlainStoreWithoutPlugin, IsAMissingPluginError) {
  engine::PluginHost host;
  NativeAppPersistence store(host.appMessenger());
  const auto r = run(store.read("k"));
  PlatformChannelError e = PlatformChannelError::answered("", "");
  ASSERT_TRUE(channelError(r, e));
  EXPECT_EQ(e.kind(), PlatformChannelError::Kind::missingPlugin);
  EXPECT_EQ(r.errorText(),
            "MissingPluginException(No implementation found for method read on channel "
            "quorvanta_persistence/plain)");
}

class SecureStoreTest : public ::testing::Test {
 protected:
  engine::PluginHost host;
  FakePlugin plugin{host.platformMessenger(), "quorvanta_persistence/secure"};
  // The real channel backend sits under the store, so the recorded calls are exactly those the
  // cache let through.
  NativeSecureSecretStore store{std::make_shared<ChannelSecretBackend>(host.appMessenger())};
};

// Seven operations, two calls. The first write caches "1" and the repeat is skipped; the first
// read of b caches its absence, which answers the delete and the second read; both reads of a come
// from the cache.
TEST_F(SecureStoreTest, CacheSavesCallsThatChangeNothing) {
  EXPECT_TRUE(run(store.writeSecret("a", "1")).ok());
  EXPECT_TRUE(run(store.writeSecret("a", "1")).ok());
  EXPECT_EQ(*run(store.readSecret("b")).value, std::nullopt);
  EXPECT_TRUE(run(store.deleteSecret("b")).ok());
  EXPECT_EQ(*run(store.readSecret("b")).value, std::nullopt);
  EXPECT_EQ(*run(store.readSecret("a")).value, "1");
  EXPECT_EQ(*run(store.readSecret("a")).value, "1");  // a cached read does not use it up
  EXPECT_EQ(plugin.methods(), (Strings{"writeSecret", "readSecret"}));
}

// Four operations start before any is answered, but only three reach the plug-in. The first write
// caches "1", the second fails and leaves that entry, so the delete still has something to remove;
// it caches the absence, and the read is answered from there.
TEST_F(SecureStoreTest, OperationsRunOneAtATimeInCallOrder) {
  plugin.hold = true;
  plugin.failure =
      [](const FakePlugin::Call& c) -> std::optional<std::pair<std::string, std::string>> {
    // Refuses only the second write, to show that a failed operation passes the turn on.
    if (c.value == "2")
      return std::make_pair("secure_write_failed", "Secret could not be saved securely.");
    return std::nullopt;
  };
  auto write1 = capture(store.writeSecret("a", "1"));
  auto write2 = capture(store.writeSecret("a", "2"));
  auto remove = capture(store.deleteSecret("a"));
  auto read = capture(store.readSecret("a"));
  // Three rounds, since the final read makes no call.
  for (int answered = 0; answered < 3; ++answered) {
    // The next operation reaches the plug-in over a few turns of the loop;
    // wait for it rather than for a fixed time.
    ASSERT_TRUE(base::testing::eventually([&] { return plugin.heldCount() > 0; }, 10000))
        << "after " << answered << " answers";
    // Exactly one call is waiting: the next operation must not be sent while this one is
    // unanswered.
    ASSERT_EQ(plugin.heldCount(), 1u) << "after " << answered << " answers";
    EXPECT_EQ(plugin.calls.size(), size_t(answered + 1));
    plugin.answerNext();
  }
  EXPECT_TRUE(QCoro::waitFor(write1).ok());
  EXPECT_FALSE(QCoro::waitFor(write2).ok());
  EXPECT_TRUE(QCoro::waitFor(remove).ok());
  const auto r = QCoro::waitFor(read);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, std::nullopt);
  EXPECT_EQ(plugin.methods(), (Strings{"writeSecret", "writeSecret", "deleteSecret"}));
}

// A refused write or read must neither replace a cached value nor create an entry. Of the seven
// operations six make a call; only the later read of a is answered from the cache.
TEST_F(SecureStoreTest, FailuresLeaveTheCacheAsItWas) {
  bool failing = false;
  plugin.failure =
      [&](const FakePlugin::Call&) -> std::optional<std::pair<std::string, std::string>> {
    if (failing)
      return std::make_pair("secure_write_failed", "Secret could not be saved securely.");
    return std::nullopt;
  };
  ASSERT_TRUE(run(store.writeSecret("a", "1")).ok());
  // Placed directly in the plug-in, so the store has not cached b.
  plugin.values["b"] = "stored";
  failing = true;
  EXPECT_FALSE(run(store.writeSecret("a", "2")).ok());
  EXPECT_FALSE(run(store.writeSecret("b", "new")).ok());
  EXPECT_FALSE(run(store.readSecret("c")).ok());
  failing = false;
  EXPECT_EQ(*run(store.readSecret("a")).value, "1");       // from the cache
  // The refused write of "new" cached nothing, and the fake kept "stored", so this read makes a
  // call and finds it.
  EXPECT_EQ(*run(store.readSecret("b")).value, "stored");  // asks again
  // The earlier read of c failed, so its absence was not recorded and it is asked for again.
  EXPECT_EQ(*run(store.readSecret("c")).value, std::nullopt);
  EXPECT_EQ(plugin.methods(), (Strings{"writeSecret", "writeSecret", "writeSecret", "readSecret",
                                       "readSecret", "readSecret"}));
}

class ProvidersTest : public ::testing::Test {
 protected:
  TempHome home;
  engine::PluginHost host;
  FakePlugin plugin{host.platformMessenger(), "quorvanta_persistence/secure"};
  Strings lines;
  DiagnosticSink sink = [this](const std::string& line) { lines.push_back(line); };
};

// Without a vault path the factory returns the native store, so secrets reach the plug-in under
// their own keys and values, and one diagnostic line reports the choice.
TEST_F(ProvidersTest, WithoutPrivateFolderSecretsGoToThePlatformStore) {
  auto store = createSecretStore(host.appMessenger(), std::nullopt, sink);
  EXPECT_NE(dynamic_cast<NativeSecureSecretStore*>(store.get()), nullptr);
  EXPECT_TRUE(run(store->writeSecret("account.token", "t")).ok());
  EXPECT_EQ(*run(store->readSecret("other")).value, std::nullopt);
  EXPECT_EQ(plugin.methods(), (Strings{"writeSecret", "readSecret"}));
  EXPECT_EQ(plugin.values["account.token"], "t");
  EXPECT_EQ(lines, (Strings{"[quorvanta] no private directory for the vault; using the platform "
                            "secure store directly"}));
}

// A relative XDG_DATA_HOME is ignored and the path falls back to .local/share under HOME. With
// neither variable set there is no vault file at all.
TEST_F(ProvidersTest, VaultFileFollowsTheDataHome) {
  EXPECT_EQ(defaultVaultFile(), home.data() / "Quorvanta" / "vault.bin");
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(defaultVaultFile(),
            std::filesystem::path("/home/someone/.local/share/Quorvanta/vault.bin"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(defaultVaultFile(), std::nullopt);
  // The path is passed explicitly, since the environment no longer yields one. The vault store is
  // chosen and no diagnostic line is written.
  auto store = createSecretStore(host.appMessenger(), home.data() / "v" / "vault.bin", sink);
  EXPECT_NE(dynamic_cast<VaultSecretStore*>(store.get()), nullptr);
  EXPECT_TRUE(lines.empty());
}

// Each call creates its own plain store, but the secret store must be the same object, so that one
// cache and one queue serve all users.
TEST_F(ProvidersTest, NativeSharesOneSecretStore) {
  auto first = AppPersistenceProviders::native(host.appMessenger());
  auto second = AppPersistenceProviders::native(host.appMessenger());
  EXPECT_NE(first.plain, second.plain);
  EXPECT_EQ(first.secrets, second.secrets);
  EXPECT_NE(dynamic_cast<VaultSecretStore*>(first.secrets.get()), nullptr);
  EXPECT_TRUE(plugin.calls.empty());  // the vault opens on its first operation
}

// The policy's task must succeed both when no plug-in listens and when the plug-in answers with an
// error.
TEST(LifecyclePolicyTest, AsksForTheDisplayAndIgnoresRefusals) {
  engine::PluginHost host;
  MethodChannelLifecyclePolicy policy(host.appMessenger());
  EXPECT_TRUE(run(policy.setForegroundAwake(true)).ok());  // no plug-in

  // From here on the channel has a handler, so the second request is received and refused.
  engine::MethodChannel control(host.platformMessenger(), "quorvanta_audio/control");
  std::vector<engine::MethodCall> calls;
  control.setMethodCallHandler(
      [&](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
        calls.push_back(call);
        result->error("audio_failed", "no display");
      });
  EXPECT_TRUE(run(policy.setForegroundAwake(false)).ok());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "setDisplayAwake");
  EXPECT_EQ(calls[0].arguments,
            engine::EncodableValue(engine::EncodableMap{
                {engine::EncodableValue("awake"), engine::EncodableValue(false)}}));
  // The handler refers to calls, which is destroyed before control, so it is removed first.
  control.setMethodCallHandler({});
}

}  // namespace
}  // namespace qv::persistence
