// The device key over the vault secret store in a temporary home.
#include "social/lean_device_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QByteArray>

#include <memory>
#include <string>

#include "base/testing/temp_home.h"
#include "persistence/tests/test_support.h"
#include "persistence/vault_secret_store.h"

namespace qv::chats {
namespace {

using persistence::FriendsSecretStore;
using persistence::VaultSecretStore;
using persistence::testing::FakeSecretStore;
using persistence::testing::run;

// Rebuilds an Ed25519 key from the raw 32 public bytes and checks the signature over the whole
// message in one call. A key that cannot be made, a signature of the wrong length and a plain
// mismatch all come out as false.
bool verifies(const std::array<uint8_t, 32>& pub, const std::vector<uint8_t>& message,
              const std::vector<uint8_t>& signature) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument is null because Ed25519 does its own hashing and OpenSSL rejects a named
  // digest here. The results are compared with 1 since an error can also be a negative number,
  // which would count as true.
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  // Both free functions accept null, so they run whichever step above failed.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// Encodes a given number of equal bytes. Lengths 31, 32 and 33 all give 44 characters, so the text
// length alone does not tell a usable seed from one a byte short or long.
std::string base64Of(size_t length) {
  return QByteArray(static_cast<qsizetype>(length), 'k').toBase64().toStdString();
}

// The vault, with its writes refused on demand.
class Secrets : public FriendsSecretStore {
 public:
  explicit Secrets(FriendsSecretStore& inner) : inner_(inner) {}
  QCoro::Task<std::optional<std::string>> readSecret(std::string key) override {
    // Thrown inside the coroutine body, so the error arrives where the task is awaited, as a real
    // store failure would.
    if (failReads) throw std::runtime_error("read refused");
    co_return co_await inner_.readSecret(std::move(key));
  }
  QCoro::Task<void> writeSecret(std::string key, std::string value) override {
    if (failWrites) throw std::runtime_error("write refused");
    co_await inner_.writeSecret(std::move(key), std::move(value));
  }
  QCoro::Task<void> deleteSecret(std::string key) override {
    co_await inner_.deleteSecret(std::move(key));
  }
  bool failReads = false;
  bool failWrites = false;

 private:
  // Only a reference is held, so the wrapped store has to outlive this object.
  FriendsSecretStore& inner_;
};

struct LeanDeviceKeyTest : ::testing::Test {
  // Reads the vault directly, past the wrapper, so refused reads or writes do not affect what the
  // test sees. A failed read and an absent secret both give nullopt.
  std::optional<std::string> stored() {
    auto read = run(vault.readSecret(kLeanDeviceSeedKey));
    return read.value ? *read.value : std::nullopt;
  }

  // The order of these members matters: the vault is built from the home and the platform store,
  // and the wrapper from the vault. They are destroyed in reverse.
  TempHome home;
  std::shared_ptr<FakeSecretStore> platform = std::make_shared<FakeSecretStore>();
  VaultSecretStore vault{home.data() / "vault.bin", platform, [](const std::string&) {}};
  Secrets secrets{vault};
};

TEST_F(LeanDeviceKeyTest, SecondLoadRestoresTheSameKey) {
  auto first = run(LeanDeviceKey::loadOrCreate(secrets));
  ASSERT_TRUE(first.ok()) << first.errorText();
  ASSERT_TRUE(stored());
  // A 32-byte seed takes 11 groups of 4 base64 characters, the last one padded: 44.
  EXPECT_EQ(stored()->size(), 44u);

  auto second = run(LeanDeviceKey::loadOrCreate(secrets));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*first.value)->publicKey(), (*second.value)->publicKey());
}

TEST_F(LeanDeviceKeyTest, UnusableStoredSeedIsReplaced) {
  const std::string cases[] = {base64Of(31), base64Of(33), "not*base64*at*all", ""};
  for (const auto& old : cases) {
    SCOPED_TRACE(old);
    run(vault.writeSecret(kLeanDeviceSeedKey, old));
    auto key = run(LeanDeviceKey::loadOrCreate(secrets));
    ASSERT_TRUE(key.ok()) << key.errorText();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->size(), 44u);
    // The size check cannot show a replacement for the 31 and 33 byte cases, whose old text also
    // has 44 characters, so the text itself is compared.
    EXPECT_NE(*stored(), old);
    // The replacement is the seed of the key that was returned.
    auto again = run(LeanDeviceKey::loadOrCreate(secrets));
    EXPECT_EQ((*again.value)->publicKey(), (*key.value)->publicKey());
  }
}

TEST_F(LeanDeviceKeyTest, StoreFailuresReachTheCallerAndLeaveNoKey) {
  secrets.failWrites = true;
  auto refused = run(LeanDeviceKey::loadOrCreate(secrets));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.errorText(), "write refused");
  EXPECT_FALSE(stored());

  secrets.failWrites = false;
  // Writes are allowed again here, so an empty vault afterwards shows that a failed read is not
  // taken for a missing key and answered with a new one.
  secrets.failReads = true;
  auto unread = run(LeanDeviceKey::loadOrCreate(secrets));
  EXPECT_EQ(unread.errorText(), "read refused");
  EXPECT_FALSE(stored());
}

TEST_F(LeanDeviceKeyTest, SignaturesVerifyWithTheStoredKey) {
  auto key = *run(LeanDeviceKey::loadOrCreate(secrets)).value;
  const std::vector<uint8_t> record{1, 2, 3, 4};

  auto viaTask = *run(key->sign(record)).value;
  auto viaSigner = *run(key->signer()(record)).value;
  std::vector<uint8_t> viaCallback;
  // The cast selects the callback form of sign in the base class. The callback has to run before
  // sign returns, because its result is read right below.
  static_cast<lean::LeanDeviceKey&>(*key).sign(
      record, [&](std::vector<uint8_t> sig, std::exception_ptr) { viaCallback = std::move(sig); });
  for (const auto* sig : {&viaTask, &viaSigner, &viaCallback}) {
    EXPECT_EQ(sig->size(), 64u);
    EXPECT_TRUE(verifies(key->publicKey(), record, *sig));
  }
  // Only the last byte differs from the signed record, which also shows that the helper can say
  // no.
  EXPECT_FALSE(verifies(key->publicKey(), {1, 2, 3, 5}, viaTask));

  auto proof = *run(key->registrationProof("client", "srv", "a:alice")).value;
  const auto pub = key->publicKey();
  EXPECT_TRUE(
      verifies(pub, LeanDeviceKey::registrationBytes("client", pub, "srv", "a:alice"), proof));
  // The fields are in their own order: a proof never matches swapped ids.
  EXPECT_FALSE(
      verifies(pub, LeanDeviceKey::registrationBytes("srv", pub, "client", "a:alice"), proof));
}

TEST(LeanRegistrationBytes, LayoutAndLowerCaseHex) {
  std::array<uint8_t, 32> pub{};
  // The bytes run from 0xa0 to 0xbf, so each one has a letter as its first hex digit and upper
  // case output would be noticed.
  for (size_t i = 0; i < pub.size(); ++i) pub[i] = static_cast<uint8_t>(0xa0 + i);
  const std::string client(36, 'c');
  const auto bytes = LeanDeviceKey::registrationBytes(client, pub, "srv", "a:12345678");
  // 21 for the prefix, 3 for the server, 10 for the account, 36 for the client and 64 for the hex
  // key make 134, and the four zero separators bring it to 138.
  ASSERT_EQ(bytes.size(), 138u);

  std::string hex;
  for (uint8_t b : pub) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 0xf];
  }
  // The prefix is made a std::string first so that adding '\0' appends a character; on a bare
  // literal it would be pointer arithmetic. The client id and key come last here although they are
  // the first arguments.
  const std::string expected = std::string("quorvanta-lean-key-v1") + '\0' + "srv" + '\0' +
                               "a:12345678" + '\0' + client + '\0' + hex;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

}  // namespace
}  // namespace qv::chats
