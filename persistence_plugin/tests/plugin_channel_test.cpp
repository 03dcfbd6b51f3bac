/*
 * Runs the plugin behind real method channels in a plugin host, over a temporary home, from a
 * table of cases. A case holds a setup, one call, the expected answer and an optional check of the
 * state left behind; the test body plays it against a PersistenceChannels of its own. Setups and
 * checks use the channels, or go around them through a second registry and protection object
 * working on the same files. That lets them plant foreign values, damage files and look at the
 * stored bytes.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <functional>

#include "engine/method_channel.h"
#include "engine/plugin_host.h"
#include "persistence_plugin/data_protection.h"
#include "persistence_plugin/quorvanta_persistence_plugin_c_api.h"
#include "persistence_plugin/user_registry.h"
#include "base/testing/temp_home.h"

namespace quorvanta_persistence {
namespace {

using qv::engine::EncodableList;
using qv::engine::EncodableMap;
using qv::engine::EncodableValue;
using qv::engine::MethodChannel;
using qv::engine::MethodResponse;
using Kind = MethodResponse::Kind;

// Spelled out here and not taken from the plugin's header, so a changed path there makes the cases
// that look into the registry fail.
constexpr const char* kPrefs = "Software\\Quorvanta\\Live\\Preferences";
constexpr const char* kSecrets = "Software\\Quorvanta\\Live\\SecureSecrets";
// Must equal the entropy the plugin is built with, or the check of the re-protected secret fails.
const std::string kEntropy = "Wrenfolding.Ambervault.Hollowquills.k2";

// Adds no terminator. Cases that want NULs put them into the text with an explicit length, which
// lets them store strings with none, one or two.
std::vector<uint8_t> utf16le(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// Builds the argument map of a call. The names become string values, as the plugin looks its
// arguments up by string.
EncodableValue args(std::initializer_list<std::pair<const char*, EncodableValue>> members) {
  EncodableMap map;
  for (const auto& [k, v] : members) map[EncodableValue(k)] = v;
  return map;
}

// The plug-in as the runner loads it, in a plug-in host of its own, and
// the registry as another tool would see it.
class PersistenceChannels {
 public:
  PersistenceChannels()
      : plain(host.appMessenger(), "quorvanta_persistence/plain"),
        secure(host.appMessenger(), "quorvanta_persistence/secure") {
    // Goes through the exported entry point, so the plugin sets up its own file-backed storage
    // just as it does outside the tests.
    QuorvantaPersistencePluginRegisterWithRegistrar(
        host.registrarForPlugin("QuorvantaPersistencePlugin"));
  }

  // Turns the asynchronous invocation into a plain call by running an event loop until the answer
  // arrives.
  MethodResponse call(bool onSecure, const std::string& method, EncodableValue arguments) {
    std::optional<MethodResponse> response;
    QEventLoop loop;
    // Ends the wait after five seconds, so a call without an answer becomes a test failure and not
    // a hang. The loop is the timer's context object, so the timer cannot fire into a loop that is
    // gone.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    (onSecure ? secure : plain).invokeMethod(method, std::move(arguments), [&](MethodResponse r) {
      response = std::move(r);
      loop.quit();
    });
    // The answer may already be there when invokeMethod returns. A quit sent before exec has no
    // effect, so entering the loop then would wait for the timer.
    if (!response) loop.exec();
    if (!response) ADD_FAILURE() << method << ": no answer";
    // A made-up failure lets the caller go on after the failure recorded above.
    return response.value_or(MethodResponse::failure({"no_answer", "", {}}));
  }
  // For steps that prepare a case. The code in the message shows which error stopped a setup.
  void ok(bool onSecure, const std::string& method, EncodableValue arguments) {
    auto r = call(onSecure, method, std::move(arguments));
    EXPECT_TRUE(r.ok()) << method << ": " << r.error.code;
  }
  // Stores a value first, so that the file and its folders exist, then overwrites the file with
  // three bytes that are no valid store. The cases using this expect damaged preferences to read
  // as absent but to refuse writes and deletes, while damaged secrets refuse reads, writes,
  // deletes and listing.
  void damage(const char* key) {
    ASSERT_EQ(registry.setValue(key, u"x", RegistryValueType::string, utf16le(u"x")),
              RegistryStatus::ok);
    TempHome::writeFile(*registry.keyFile(key), {'b', 'a', 'd'});
  }
  // Reads the stored blob from the registry directly, since the channel would hand out the
  // decrypted secret.
  std::vector<uint8_t> secretBlob(std::u16string_view name) {
    RegistryValue value;
    EXPECT_EQ(registry.queryValue(kSecrets, name, value), RegistryStatus::ok);
    return value.data;
  }

  // The order of these members matters. The home comes first so that the storage below works
  // inside it, and the host comes before the two channels, which take its messenger while they are
  // built. Destruction runs backwards, so the channels go before the host and the home goes last.
  TempHome home;
  qv::engine::PluginHost host;
  MethodChannel plain;
  MethodChannel secure;
  FileUserRegistry registry;
  MasterKeyDataProtection protection;
};

// One row of the table. For a success the value is compared, and a row that leaves it out expects
// a null answer. Code and message count for errors alone.
struct ChannelCase {
  const char* name;
  std::function<void(PersistenceChannels&)> setup;
  bool secure;
  const char* method;
  EncodableValue arguments;
  Kind kind;
  EncodableValue value;  // success
  const char* code = "";
  const char* message = "";
  std::function<void(PersistenceChannels&)> check = {};
};

// Setup is called without a test for emptiness, so rows with nothing to prepare need a callable;
// an empty check is skipped.
const auto none = [](PersistenceChannels&) {};
// Returns a setup that plants a value under the name "k" without the plugin's help, with types and
// bytes that the plugin's own write would not produce. The captures are copies because the setup
// runs long after the table has been built.
const auto foreignValue = [](const char* key, RegistryValueType type, std::vector<uint8_t> data) {
  return [=](PersistenceChannels& c) {
    ASSERT_EQ(c.registry.setValue(key, u"k", type, data), RegistryStatus::ok);
  };
};
const char* const kKeyRequired = "A non-empty preference key is required.";
const char* const kSecureRead = "Secret could not be read from Windows secure storage.";

std::vector<ChannelCase> channelCases() {
  return {
      {"read of a key never written", none, false, "read", args({{"key", "a"}}), Kind::success},
      {"delete of a key never written", none, false, "delete", args({{"key", "a"}}), Kind::success},
      {"listKeys before any secret", none, true, "listKeys", args({{"prefix", ""}}), Kind::success,
       EncodableList{}},
      {"readSecret of a secret never written", none, true, "readSecret", args({{"key", "a"}}),
       Kind::success},
      {"deleteSecret of a secret never written", none, true, "deleteSecret", args({{"key", "a"}}),
       Kind::success},
      {"empty value stored as a 2-byte string",
       [](auto& c) {
         // An empty string is a real value and must not be confused with a missing one.
         c.ok(false, "write", args({{"key", "k"}, {"value", ""}}));
       },
       false, "read", args({{"key", "k"}}), Kind::success, "", "", "",
       [](auto& c) {
         RegistryValue v;
         ASSERT_EQ(c.registry.queryValue(kPrefs, u"k", v), RegistryStatus::ok);
         EXPECT_EQ(v.type, RegistryValueType::string);
         // The terminator alone, so the stored value has two bytes and not zero.
         EXPECT_EQ(v.data, (std::vector<uint8_t>{0, 0}));
       }},
      {"written value stored with one NUL",
       [](auto& c) {
         // The accented letter takes two bytes in UTF-8 and one unit in UTF-16. The read that
         // follows asks for "K", so the case also covers lookup that ignores case.
         c.ok(false, "write", args({{"key", "k"}, {"value", "h\xC3\xA9"}}));
       },
       false, "read", args({{"key", "K"}}), Kind::success, "h\xC3\xA9", "", "",
       [](auto& c) {
         RegistryValue v;
         ASSERT_EQ(c.registry.queryValue(kPrefs, u"k", v), RegistryStatus::ok);
         // The explicit length of 3 keeps the NUL, at which a plain literal would end. The
         // expected bytes are 68 00 E9 00 00 00.
         EXPECT_EQ(v.data, utf16le(std::u16string(u"h\u00E9\0", 3)));
       }},
      {"foreign string without NUL reads whole",
       foreignValue(kPrefs, RegistryValueType::string, utf16le(u"abc")), false, "read",
       args({{"key", "k"}}), Kind::success, "abc"},
      {"foreign string with two NULs keeps one",
       foreignValue(kPrefs, RegistryValueType::string, utf16le(std::u16string(u"abc\0\0", 5))),
       false, "read", args({{"key", "k"}}), Kind::success, std::string("abc\0", 4)},
      {"foreign string with an unpaired surrogate",
       foreignValue(kPrefs, RegistryValueType::string, {0x00, 0xD8, 'a', 0}), false, "read",
       args({{"key", "k"}}), Kind::success,
       "\xEF\xBF\xBD"
       "a"},
      {"foreign string of one byte",
       foreignValue(kPrefs, RegistryValueType::string, {'a'}),
       false,
       "read",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "read_failed",
       "Preference could not be read."},
      {"foreign DWORD under preferences",
       foreignValue(kPrefs, RegistryValueType::dword, {1, 0, 0, 0}),
       false,
       "read",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "read_failed",
       "Preference could not be read."},
      {"foreign expandable string under preferences",
       foreignValue(kPrefs, RegistryValueType::expandString, utf16le(std::u16string(u"a\0", 2))),
       false,
       "read",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "read_failed",
       "Preference could not be read."},
      {"foreign string under secrets",
       foreignValue(kSecrets, RegistryValueType::string, utf16le(std::u16string(u"a\0", 2))),
       true,
       "readSecret",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "secure_read_failed",
       kSecureRead},
      {"listKeys ignores case and keeps spelling and order",
       [](auto& c) {
         // Two names match the prefix "CHAT." in other spellings. "chatx" shares the letters but
         // lacks the dot, and "friends.state.v1" does not match at all.
         for (const char* key : {"friends.state.v1", "chat.identity.v1", "Chat.Other", "chatx"}) {
           c.ok(true, "writeSecret", args({{"key", key}, {"value", "v"}}));
         }
       },
       true, "listKeys", args({{"prefix", "CHAT."}}), Kind::success,
       EncodableList{"chat.identity.v1", "Chat.Other"}},
      {"readSecret on the plain channel", none, false, "readSecret", args({{"key", "a"}}),
       Kind::notImplemented},
      {"read on the secure channel", none, true, "read", args({{"key", "a"}}),
       Kind::notImplemented},
      {"listKeys on the plain channel", none, false, "listKeys", args({{"prefix", ""}}),
       Kind::notImplemented},
      {"unknown method", none, true, "clear", {}, Kind::notImplemented},
      {"key given as a number",
       none,
       false,
       "read",
       args({{"key", 7}}),
       Kind::error,
       {},
       "invalid_key",
       kKeyRequired},
      {"key missing",
       none,
       true,
       "writeSecret",
       args({{"value", "v"}}),
       Kind::error,
       {},
       "invalid_key",
       kKeyRequired},
      {"empty key",
       none,
       false,
       "delete",
       args({{"key", ""}}),
       Kind::error,
       {},
       "invalid_key",
       kKeyRequired},
      {"arguments not a map",
       none,
       true,
       "deleteSecret",
       EncodableList{"key", "a"},
       Kind::error,
       {},
       "invalid_key",
       kKeyRequired},
      {"no arguments", none, false, "write", {}, Kind::error, {}, "invalid_key", kKeyRequired},
      // Text that is not UTF-8 never passes the codec (the handler's own checks
      // are covered without it).
      {"key holding 0xFF",
       none,
       false,
       "read",
       args({{"key", "\xFF"}}),
       Kind::error,
       {},
       "codec_error"},
      {"value missing",
       none,
       false,
       "write",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "invalid_value",
       "A string preference value is required."},
      {"value given as a number",
       none,
       false,
       "write",
       args({{"key", "k"}, {"value", 3}}),
       Kind::error,
       {},
       "invalid_value",
       "A string preference value is required."},
      {"secret missing",
       none,
       true,
       "writeSecret",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "invalid_value",
       "A string secret is required."},
      {"prefix missing",
       none,
       true,
       "listKeys",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "invalid_key",
       "A key prefix is required."},
      {"prefix given as bytes",
       none,
       true,
       "listKeys",
       args({{"prefix", std::vector<uint8_t>{'c'}}}),
       Kind::error,
       {},
       "invalid_key",
       "A key prefix is required."},
      {"secret round trip",
       [](auto& c) {
         // Writes the same key twice, so the read shows that the second secret replaced the first.
         // It asks for "TOK", which must find "tok".
         c.ok(true, "writeSecret", args({{"key", "tok"}, {"value", "old"}}));
         c.ok(true, "writeSecret", args({{"key", "tok"}, {"value", "s3cr\xC3\xA9t"}}));
       },
       true, "readSecret", args({{"key", "TOK"}}), Kind::success, "s3cr\xC3\xA9t"},
      {"deleted secret reads as none",
       [](auto& c) {
         // A deleted secret has to answer like one that was never written: success with a null
         // value.
         c.ok(true, "writeSecret", args({{"key", "tok"}, {"value", "v"}}));
         c.ok(true, "deleteSecret", args({{"key", "tok"}}));
       },
       true, "readSecret", args({{"key", "tok"}}), Kind::success},
      {"deleted preference reads as none",
       [](auto& c) {
         c.ok(false, "write", args({{"key", "k"}, {"value", "v"}}));
         c.ok(false, "delete", args({{"key", "k"}}));
       },
       false, "read", args({{"key", "k"}}), Kind::success},
      {"secret protected without entropy is read and re-protected",
       [](auto& c) {
         // Puts a blob made without entropy straight into the registry, as writing through the
         // channel would add the entropy. The read then fails at its first attempt and succeeds at
         // the second. The 6 is the length of the text.
         const std::string plain = "legacy";
         auto blob = c.protection.protect({reinterpret_cast<const uint8_t*>(plain.data()), 6},
                                          u"Quorvanta secret", std::nullopt);
         ASSERT_TRUE(blob);
         ASSERT_EQ(c.registry.setValue(kSecrets, u"k", RegistryValueType::binary, *blob),
                   RegistryStatus::ok);
       },
       true, "readSecret", args({{"key", "k"}}), Kind::success, "legacy", "", "",
       [](auto& c) {
         // The read must have replaced the blob: the stored one now opens with the entropy and no
         // longer opens without it.
         const std::vector<uint8_t> entropy(kEntropy.begin(), kEntropy.end());
         const auto blob = c.secretBlob(u"k");
         EXPECT_TRUE(c.protection.unprotect(blob, entropy));
         EXPECT_FALSE(c.protection.unprotect(blob, std::nullopt));
       }},
      {"blob that does not authenticate",
       [](auto& c) {
         c.ok(true, "writeSecret", args({{"key", "k"}, {"value", "v"}}));
         auto blob = c.secretBlob(u"k");
         // Changes one bit of the last byte, so the attempts with and without entropy both fail
         // and the call ends in an error.
         blob.back() ^= 1;
         ASSERT_EQ(c.registry.setValue(kSecrets, u"k", RegistryValueType::binary, blob),
                   RegistryStatus::ok);
       },
       true,
       "readSecret",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "secure_read_failed",
       kSecureRead},
      {"lost master key",
       [](auto& c) {
         c.ok(true, "writeSecret", args({{"key", "k"}, {"value", "v"}}));
         // The secret stays in the registry while its key disappears. The answer must be an error,
         // because a null would claim that the secret was never stored.
         std::filesystem::remove(*c.protection.keyFile());
       },
       true,
       "readSecret",
       args({{"key", "k"}}),
       Kind::error,
       {},
       "secure_read_failed",
       kSecureRead},
      {"protection impossible",
       [](auto& c) {
         // Places a three-byte key file before the first write. Protection then fails ahead of the
         // registry, which is what the expected message tells apart from a failed save.
         std::filesystem::create_directories(c.protection.keyFile()->parent_path());
         TempHome::writeFile(*c.protection.keyFile(), {1, 2, 3});
       },
       true,
       "writeSecret",
       args({{"key", "k"}, {"value", "v"}}),
       Kind::error,
       {},
       "secure_write_failed",
       "Secret could not be protected by Windows."},
      {"damaged preferences read as none", [](auto& c) { c.damage(kPrefs); }, false, "read",
       args({{"key", "x"}}), Kind::success},
      {"damaged preferences refuse writes",
       [](auto& c) { c.damage(kPrefs); },
       false,
       "write",
       args({{"key", "k"}, {"value", "v"}}),
       Kind::error,
       {},
       "write_failed",
       "Preference could not be saved."},
      {"damaged preferences refuse deletes",
       [](auto& c) { c.damage(kPrefs); },
       false,
       "delete",
       args({{"key", "x"}}),
       Kind::error,
       {},
       "delete_failed",
       "Preference could not be deleted."},
      {"damaged secrets refuse reads",
       [](auto& c) { c.damage(kSecrets); },
       true,
       "readSecret",
       args({{"key", "x"}}),
       Kind::error,
       {},
       "secure_read_failed",
       kSecureRead},
      {"damaged secrets refuse writes",
       [](auto& c) { c.damage(kSecrets); },
       true,
       "writeSecret",
       args({{"key", "k"}, {"value", "v"}}),
       Kind::error,
       {},
       "secure_write_failed",
       "Secret could not be saved securely."},
      {"damaged secrets refuse deletes",
       [](auto& c) { c.damage(kSecrets); },
       true,
       "deleteSecret",
       args({{"key", "x"}}),
       Kind::error,
       {},
       "secure_delete_failed",
       "Secret could not be deleted."},
      {"damaged secrets refuse listing",
       [](auto& c) { c.damage(kSecrets); },
       true,
       "listKeys",
       args({{"prefix", ""}}),
       Kind::error,
       {},
       "secure_list_failed",
       "Secret keys could not be listed."},
  };
}

class PluginChannelTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(PluginChannelTest, Answers) {
  const ChannelCase& c = GetParam();
  // Built anew for each case, so nothing stored by one case is seen by another.
  PersistenceChannels channels;
  c.setup(channels);
  const MethodResponse r = channels.call(c.secure, c.method, c.arguments);
  // Stops at the wrong kind of answer, since the comparisons below would mean nothing, and prints
  // the error that came instead.
  ASSERT_EQ(r.kind, c.kind) << r.error.code << " " << r.error.message;
  if (c.kind == Kind::success) {
    EXPECT_EQ(r.value, c.value);
  }
  if (c.kind == Kind::error) {
    EXPECT_EQ(r.error.code, c.code);
    // This error comes from the codec and not from the plugin's handler, so its code is compared
    // but its text and details are left open.
    if (std::string(c.code) != "codec_error") {
      EXPECT_EQ(r.error.message, c.message);
      EXPECT_TRUE(r.error.details.isNull());
    }
  }
  // Runs after the answer and on the same objects, so it sees what the call left in the registry.
  if (c.check) c.check(channels);
}

// Test names in gtest may hold letters, digits and underscores, so other characters become
// underscores: "2-byte" turns into "2_byte". Two case names must not become equal this way,
// because gtest requires unique names.
std::string caseName(const ::testing::TestParamInfo<ChannelCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
}

// Without the name function gtest would number the cases, and a failure would not say which row it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Cases, PluginChannelTest, ::testing::ValuesIn(channelCases()), caseName);

}  // namespace
}  // namespace quorvanta_persistence
