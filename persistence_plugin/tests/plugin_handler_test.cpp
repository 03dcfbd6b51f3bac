/*
 * Feeds byte strings that are not valid UTF-8 to the plugin's method handler and checks the error
 * codes or the stored result. The fixture's call() runs one method on the plain or the secure
 * channel and decodes the reply envelope. Secrets are then checked by reading the registry file
 * and unprotecting the data without the plugin.
 */
#include <gtest/gtest.h>

#include "engine/plugin_host.h"
#include "persistence_plugin/quorvanta_persistence_plugin.h"
#include "base/testing/temp_home.h"

namespace quorvanta_persistence {
namespace {

using qv::engine::EncodableMap;
using qv::engine::MethodResponse;

// Text that is not UTF-8 cannot travel through the codec, so these calls go
// to the handler directly.
class PluginHandlerTest : public ::testing::Test {
 protected:
  MethodResponse call(bool secure, const std::string& method, EncodableMap arguments) {
    std::optional<MethodResponse> response;
    {
      // The inner block destroys result before response is read. A call that never replied comes
      // back as the error "no_answer" instead of an empty optional.
      qv::engine::MethodResult result(
          [&](std::optional<std::vector<uint8_t>> reply) {
            response = qv::engine::StandardMethodCodec::decodeEnvelope(reply);
          },
          secure ? kSecureChannel : kPlainChannel, method);
      plugin.HandleMethodCall({method, std::move(arguments)}, result, secure);
    }
    return response.value_or(MethodResponse::failure({"no_answer", "", {}}));
  }

  // Members are built in this order and destroyed in reverse, so the temporary home outlives the
  // host and the plugin.
  TempHome home;
  qv::engine::PluginHost host;
  QuorvantaPersistencePlugin plugin{host.platformMessenger(), std::make_shared<FileUserRegistry>(),
                                    std::make_shared<MasterKeyDataProtection>()};
};

TEST_F(PluginHandlerTest, RefusesKeysAndPrefixesThatAreNotUtf8) {
  for (bool secure : {false, true}) {
    const auto r = call(secure, secure ? "readSecret" : "read", {{"key", "k\xFF"}});
    EXPECT_EQ(r.error.code, "invalid_key");
    EXPECT_EQ(r.error.message, "Preference key is not valid UTF-8.");
  }
  const auto list = call(true, "listKeys", {{"prefix", "\xFF"}});
  EXPECT_EQ(list.error.code, "invalid_key");
  EXPECT_EQ(list.error.message, "Key prefix is not valid UTF-8.");
}

TEST_F(PluginHandlerTest, PlainValuesMustBeUtf8ButSecretsAreKeptAsBytes) {
  const auto write = call(false, "write", {{"key", "k"}, {"value", "v\xFF"}});
  EXPECT_EQ(write.error.code, "invalid_value");
  EXPECT_EQ(write.error.message, "Preference value is not valid UTF-8.");
  // The refused write must leave nothing behind, not even a shortened value.
  EXPECT_TRUE(call(false, "read", {{"key", "k"}}).value.isNull());

  // The length is given because the middle byte is NUL and would end a C string after one byte.
  const std::string raw("\xFF\x00\xC0", 3);
  ASSERT_TRUE(call(true, "writeSecret", {{"key", "k"}, {"value", raw}}).ok());
  // The reply could not carry these bytes either, so look at what was stored.
  RegistryValue stored;
  // A second registry object finds the value because nothing is cached in the first: both resolve
  // the key to the same file.
  ASSERT_EQ(FileUserRegistry().queryValue(kSecretsKey, u"k", stored), RegistryStatus::ok);
  auto plain = MasterKeyDataProtection().unprotect(stored.data, SecretEntropy());
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->bytes().begin(), plain->bytes().end()), raw);
}

}  // namespace
}  // namespace quorvanta_persistence
