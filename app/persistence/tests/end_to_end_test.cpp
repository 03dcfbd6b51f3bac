/*
 * Runs the stores against the registered plug-in and then inspects the files they leave behind.
 * The fixture registers the plug-in with the host and collects the secret store's diagnostic
 * lines. One test covers the plain store's round trip; the other writes secrets, reopens the store
 * and searches every regular file under the temporary home for their bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/temp_home.h"
#include "engine/plugin_host.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "persistence/native_secure_secret_store.h"
#include "persistence_plugin/quorvanta_persistence_plugin_c_api.h"
#include "test_support.h"
#include "vault_test_support.h"

namespace qv::persistence {
namespace {

using namespace testing;

// The shipped plug-in behind the real messenger, with the stores and the
// vault on top, all in one temporary home.
class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() {
    QuorvantaPersistencePluginRegisterWithRegistrar(
        host.registrarForPlugin("QuorvantaPersistencePlugin"));
  }
  // The sink captures the fixture, so a store made here must not outlive the test. Each call
  // passes the same vault file, which lets a second store stand for a restart.
  std::shared_ptr<ListableSecretStore> secretStore() {
    return createSecretStore(host.appMessenger(), defaultVaultFile(),
                             [this](const std::string& line) { lines.push_back(line); });
  }

  // Declared before host, so it is constructed first and destroyed last.
  TempHome home;
  engine::PluginHost host;
  std::vector<std::string> lines;
};

TEST_F(EndToEndTest, PlainStoreOverThePlugin) {
  NativeAppPersistence plain(host.appMessenger());
  EXPECT_EQ(*run(plain.read("servers.list.v1")).value, std::nullopt);
  // Removing a key that was never written succeeds.
  EXPECT_TRUE(run(plain.remove("servers.list.v1")).ok());
  EXPECT_TRUE(run(plain.write("servers.list.v1", "[\"a\"]")).ok());
  EXPECT_EQ(*run(plain.read("servers.list.v1")).value, "[\"a\"]");
  EXPECT_TRUE(std::filesystem::exists(home.config() / "Quorvanta/Live/Preferences.reg"));
}

// An empty needle would match any non-empty file, so needles must hold at least one byte.
bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Appends a zero byte after each character, so "ab" becomes 61 00 62 00. This is right for ASCII
// input only.
std::vector<uint8_t> utf16le(const std::string& ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

TEST_F(EndToEndTest, SecretsSurviveRestartAndNeverLandInTheClear) {
  const std::vector<std::string> secrets = {"legacy-identity-5f1c9a", "account-token-8d2e47",
                                            "device-key-b03f66"};
  // Written by an earlier version straight into the platform store.
  MethodChannelQuorvantaSecurePersistence direct(host.appMessenger());
  ASSERT_TRUE(run(direct.writeSecret("chat.identity.v1", secrets[0])).ok());
  {
    auto store = secretStore();
    ASSERT_TRUE(run(store->writeSecret("account.token.v1", secrets[1])).ok());
    ASSERT_TRUE(run(store->writeSecret("device.key.v1", secrets[2])).ok());
    // This secret was written through the direct client, so the new store has to find it in the
    // platform store.
    EXPECT_EQ(*run(store->readSecret("chat.identity.v1")).value, secrets[0]);
  }
  auto restarted = secretStore();  // a fresh cache and vault over the same files
  EXPECT_EQ(*run(restarted->readSecret("account.token.v1")).value, secrets[1]);
  EXPECT_EQ(*run(restarted->readSecret("device.key.v1")).value, secrets[2]);
  EXPECT_EQ(*run(restarted->readSecret("chat.identity.v1")).value, secrets[0]);
  EXPECT_TRUE(std::filesystem::exists(home.data() / "Quorvanta" / "vault.bin"));

  // The vault key is itself kept as a secret in the platform store, as base64url text, so it must
  // not appear on disk either.
  const auto keyText = run(direct.readSecret("vault.key.v1"));
  ASSERT_TRUE(keyText.ok() && *keyText.value);
  std::vector<std::vector<uint8_t>> needles;
  for (const auto& s : secrets) {
    needles.emplace_back(s.begin(), s.end());
    needles.push_back(utf16le(s));
  }
  // The key is sought both as text and as decoded bytes. With three secrets in two encodings that
  // makes eight needles: 0 to 5 are the secrets, 6 the key text and 7 its raw bytes.
  needles.emplace_back((*keyText.value)->begin(), (*keyText.value)->end());
  needles.push_back(fromBase64Url(**keyText.value));

  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const auto bytes = TempHome::readFile(entry.path());
    for (size_t i = 0; i < needles.size(); ++i) {
      EXPECT_FALSE(contains(bytes, needles[i])) << entry.path() << " holds secret " << i;
    }
  }
  // Without a minimum, an empty home would pass the search above with nothing checked.
  EXPECT_GE(files, 4u);  // vault, its lock, the secrets key and the master key
  for (const auto& line : lines) {
    for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qv::persistence
