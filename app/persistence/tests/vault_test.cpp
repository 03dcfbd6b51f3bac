/*
 * Tests a file-backed secret store from the outside: reads, writes and deletes are run, then the
 * results, the error texts, the bytes on disk and the questions put to a fake platform store are
 * checked. The fixture holds one temporary home, one platform store, the diagnostic lines and a
 * count of file replacements, so a test can drop a store and build another over the same data, as
 * a restart would. Damaged contents are sealed by hand, because the codec refuses or cannot
 * express them. For locking and crashes the binary starts itself again as a second process,
 * steered through environment variables.
 */
#include "persistence/vault_secret_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>

#include <QCoreApplication>
#include <QProcess>
#include <cstring>
#include <iostream>

#include "base/testing/temp_home.h"
#include "persistence/vault_codec.h"
#include "test_support.h"
#include "vault_test_support.h"

namespace qv::persistence {
namespace {

using namespace testing;
using nlohmann::ordered_json;

// The managed keys after a first start with nothing else touched. They are in byte order because
// the vault keeps managed keys in a std::set, while the store migrates them in another order.
const std::vector<std::string> kLegacySorted = {"chat.identity.v1", "friends.identity.v1",
                                                "friends.push.registrations.v1", "friends.state.v1",
                                                "friends.sync.enabled"};
const char* const kKeyMissing = "The vault file exists but its key is missing.";
const char* const kNoDecrypt =
    "The vault file does not decrypt with the stored key (wrong key or damaged file). It was "
    "left untouched.";

class VaultTest : public ::testing::Test {
 protected:
  std::filesystem::path vaultFile() const { return home.data() / "Quorvanta" / "vault.bin"; }

  // Each call gives a new store over the same file and platform store, with nothing remembered
  // from earlier ones except the profile lock, which the process keeps. The hook counts
  // replacements of the vault file; a test that sets its own hook stops that count.
  std::unique_ptr<VaultSecretStore> vault() {
    auto store = std::make_unique<VaultSecretStore>(
        vaultFile(), platform, [this](const std::string& line) { lines.push_back(line); });
    store->setBeforeReplaceHook([this] { ++commits; });
    return store;
  }
  // A vault made by an earlier run, under a key in the platform store.
  void seedVault(const ordered_json& document) {
    const auto key = randomKey();
    platform->values["vault.key.v1"] = base64Url(key);
    std::filesystem::create_directories(vaultFile().parent_path());
    TempHome::writeFile(vaultFile(), VaultCodec::encrypt(key, document));
  }
  ordered_json fileDocument() {
    return VaultCodec::decrypt(fromBase64Url(platform->values.at("vault.key.v1")),
                               TempHome::readFile(vaultFile()));
  }

  TempHome home;
  std::shared_ptr<FakeSecretStore> platform = std::make_shared<FakeSecretStore>();
  std::vector<std::string> lines;
  int commits = 0;
};

TEST_F(VaultTest, FirstStartCreatesKeyAndFileThenMigrates) {
  std::vector<ordered_json> written;
  auto store = vault();
  // The hook runs when the temporary file is complete but not yet renamed, so it can decrypt the
  // exact bytes of each commit.
  store->setBeforeReplaceHook([&] {
    written.push_back(VaultCodec::decrypt(fromBase64Url(platform->values.at("vault.key.v1")),
                                          TempHome::readFile(vaultFile().string() + ".tmp")));
  });
  const auto r = run(store->readSecret("chat.identity.v1"));
  ASSERT_TRUE(r.ok()) << r.errorText();
  EXPECT_EQ(*r.value, std::nullopt);

  const std::string keyText = platform->values.at("vault.key.v1");
  // 32 bytes are 256 bits: 42 characters carry 252 of them and a 43rd carries the last 4. Padding
  // would make it 44.
  EXPECT_EQ(keyText.size(), 43u);
  EXPECT_EQ(keyText.find('='), std::string::npos);
  EXPECT_EQ(fromBase64Url(keyText).size(), 32u);
  // Opening commits twice: first an empty document under the new key, then one listing the five
  // legacy keys, found absent, as managed. Reading one of them adds no third commit.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].dump(), R"({"v":1,"s":{},"m":[]})");
  EXPECT_EQ(written[1], vaultDocument({}, kLegacySorted));
  EXPECT_EQ(fileDocument(), vaultDocument({}, kLegacySorted));

  EXPECT_EQ(TempHome::mode(vaultFile()), 0600u);
  EXPECT_EQ(TempHome::mode(vaultFile().parent_path()), 0700u);
  EXPECT_TRUE(std::filesystem::exists(vaultFile().string() + ".lock"));
  EXPECT_FALSE(std::filesystem::exists(vaultFile().string() + ".tmp"));
  EXPECT_EQ(platform->reads["chat.identity.v1"], 1);
}

TEST_F(VaultTest, ReopenReadsWhatWasWritten) {
  {
    auto store = vault();
    ASSERT_TRUE(run(store->writeSecret("account.token", "tok")).ok());
    ASSERT_TRUE(run(store->writeSecret("member.token", "")).ok());
    // Deleting a key that was never stored still records it as managed, so the platform store is
    // not asked for it later.
    ASSERT_TRUE(run(store->deleteSecret("gone")).ok());
  }
  platform->reads.clear();
  auto again = vault();
  EXPECT_EQ(*run(again->readSecret("account.token")).value, "tok");
  EXPECT_EQ(*run(again->readSecret("member.token")).value, "");
  EXPECT_EQ(*run(again->readSecret("gone")).value, std::nullopt);
  EXPECT_EQ(platform->reads.count("account.token") + platform->reads.count("gone"), 0u);
  EXPECT_EQ(fileDocument()["m"],
            ordered_json({"account.token", "chat.identity.v1", "friends.identity.v1",
                          "friends.push.registrations.v1", "friends.state.v1",
                          "friends.sync.enabled", "gone", "member.token"}));
}

TEST_F(VaultTest, ReadingDoesNotUseUpASecret) {
  auto store = vault();
  ASSERT_TRUE(run(store->writeSecret("account.token", "tok")).ok());
  // Reading twice guards the copy made in the store's read: moving the value out could leave an
  // empty secret in memory, which the next commit would then save to the file.
  EXPECT_EQ(*run(store->readSecret("account.token")).value, "tok");
  EXPECT_EQ(*run(store->readSecret("account.token")).value, "tok");
  // The next write saves every secret as it is kept.
  ASSERT_TRUE(run(store->writeSecret("other", "x")).ok());
  EXPECT_EQ(*run(vault()->readSecret("account.token")).value, "tok");
}

TEST_F(VaultTest, TakesOverLegacySecretsForGood) {
  platform->values["chat.identity.v1"] = "legacy-id";
  platform->values["account.token"] = "legacy-token";
  {
    auto store = vault();
    EXPECT_EQ(*run(store->readSecret("chat.identity.v1")).value, "legacy-id");
    EXPECT_EQ(fileDocument()["s"]["chat.identity.v1"], "legacy-id");
    // After this delete the platform store still holds the old value, but the key stays managed,
    // so neither this store nor a later one falls back to it.
    ASSERT_TRUE(run(store->deleteSecret("chat.identity.v1")).ok());
    EXPECT_EQ(*run(store->readSecret("chat.identity.v1")).value, std::nullopt);

    // Any other key moves over on its first read.
    EXPECT_EQ(*run(store->readSecret("account.token")).value, "legacy-token");
    EXPECT_EQ(*run(store->readSecret("account.token")).value, "legacy-token");
    EXPECT_EQ(platform->reads["account.token"], 1);
  }
  auto again = vault();
  EXPECT_EQ(*run(again->readSecret("chat.identity.v1")).value, std::nullopt);
  EXPECT_EQ(*run(again->readSecret("account.token")).value, "legacy-token");
  EXPECT_EQ(platform->reads["chat.identity.v1"], 1);
  EXPECT_EQ(platform->reads["account.token"], 1);
  EXPECT_EQ(platform->values["chat.identity.v1"], "legacy-id");  // left in place
}

TEST_F(VaultTest, FailedLegacyReadsAreSkippedAndRetried) {
  platform->failReads = {"friends.state.v1", "other.key"};
  {
    auto store = vault();
    EXPECT_EQ(*run(store->readSecret("other.key")).value, std::nullopt);
    // Five legacy keys less the one that failed. other.key is not listed either, since a failed
    // read must not mark a key as managed.
    EXPECT_EQ(fileDocument()["m"].size(), 4u);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[quorvanta] legacy secret \"friends.state.v1\" could not be read: "
                       "PlatformException(secure_read_failed, read refused)",
                       "[quorvanta] legacy secret \"other.key\" could not be read: "
                       "PlatformException(secure_read_failed, read refused)"}));
  platform->failReads.clear();
  platform->values["friends.state.v1"] = "state";
  platform->values["other.key"] = "other";
  auto again = vault();
  EXPECT_EQ(*run(again->readSecret("friends.state.v1")).value, "state");
  EXPECT_EQ(*run(again->readSecret("other.key")).value, "other");
}

TEST_F(VaultTest, NeverHandsOutItsOwnKeys) {
  platform->values["vault.other"] = "x";
  auto store = vault();
  for (const char* key : {"vault.key.v1", "vault.other"}) {
    const auto r = run(store->readSecret(key));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, std::nullopt) << key;
  }
  // The reserved name is refused before the platform store is asked. vault.key.v1 is left out here
  // because opening the vault reads it.
  EXPECT_EQ(platform->reads["vault.other"], 0);
}

TEST_F(VaultTest, UnchangedWritesAndRepeatedDeletesWriteNothing) {
  auto store = vault();
  ASSERT_TRUE(run(store->writeSecret("a", "1")).ok());
  // By now opening has committed twice and the write once, so the counter is 3; only the
  // difference matters below.
  const int afterFirst = commits;
  ASSERT_TRUE(run(store->writeSecret("a", "1")).ok());
  EXPECT_EQ(commits, afterFirst);
  ASSERT_TRUE(run(store->deleteSecret("a")).ok());
  ASSERT_TRUE(run(store->deleteSecret("a")).ok());
  EXPECT_EQ(commits, afterFirst + 1);
}

TEST_F(VaultTest, OperationsRunInCallOrderAndFailuresDoNotBlock) {
  auto store = vault();
  // All four calls are made before any is awaited, so their order comes from the store's queue.
  // The refused write must give up its turn for the later ones to finish.
  auto first = capture(store->writeSecret("a", "1"));
  auto bad = capture(store->writeSecret("a", "\xFF"));  // not UTF-8: refused
  auto second = capture(store->writeSecret("a", "2"));
  auto read = capture(store->readSecret("a"));
  EXPECT_TRUE(QCoro::waitFor(first).ok());
  EXPECT_FALSE(QCoro::waitFor(bad).ok());
  EXPECT_TRUE(QCoro::waitFor(second).ok());
  const auto r = QCoro::waitFor(read);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, "2");
}

struct KeyCase {
  const char* name;
  std::optional<std::string> keyText;  // what the platform store holds
};

// A file whose key is absent or does not decode to exactly 32 bytes gives keyLost and no new key,
// since a new key could not open the existing secrets. The 31-byte key has 42 valid characters and
// the 33-byte one 44, so both fail on length alone.
TEST_F(VaultTest, FileWithoutUsableKeyIsKeyLostAndUntouched) {
  const KeyCase cases[] = {
      {"missing", std::nullopt},
      {"not base64url", std::string(43, '!')},
      {"standard alphabet", std::string(42, 'A') + "+"},
      {"31 bytes", base64Url(std::vector<uint8_t>(31, 7))},
      {"33 bytes", base64Url(std::vector<uint8_t>(33, 7))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seedVault(vaultDocument({{"a", "1"}}, {"a"}));
    const auto before = TempHome::readFile(vaultFile());
    if (c.keyText) {
      platform->values["vault.key.v1"] = *c.keyText;
    } else {
      platform->values.erase("vault.key.v1");
    }
    platform->reads.clear();
    lines.clear();
    auto store = vault();
    const auto read = run(store->readSecret("a"));
    const auto write = run(store->writeSecret("a", "2"));
    const auto remove = run(store->deleteSecret("a"));
    for (const auto* r : {&read.error, &write.error, &remove.error}) ASSERT_TRUE(*r);
    EXPECT_EQ(read.vaultState(), VaultState::keyLost);
    EXPECT_EQ(write.errorText(), std::string("VaultOpenError(VaultState.keyLost): ") + kKeyMissing);
    EXPECT_EQ(remove.vaultState(), VaultState::keyLost);
    EXPECT_EQ(platform->reads["vault.key.v1"], 1);  // remembered, not retried
    EXPECT_EQ(lines,
              (std::vector<std::string>{std::string("[quorvanta] vault unavailable: VaultOpenError("
                                                    "VaultState.keyLost): ") +
                                        kKeyMissing}));
    EXPECT_EQ(TempHome::readFile(vaultFile()), before);
    EXPECT_EQ(commits, 0);
  }
}

TEST_F(VaultTest, PaddedKeyTextIsAccepted) {
  const auto key = randomKey();
  platform->values["vault.key.v1"] = base64Url(key, true);
  std::filesystem::create_directories(vaultFile().parent_path());
  TempHome::writeFile(vaultFile(), VaultCodec::encrypt(key, vaultDocument({{"a", "1"}}, {"a"})));
  EXPECT_EQ(*run(vault()->readSecret("a")).value, "1");
}

// The replaced key is well formed, so decoding succeeds and the failure comes from the
// authentication tag. A wrong key and a damaged file look the same there, hence the shared
// message.
TEST_F(VaultTest, ForeignKeyIsKeyLost) {
  seedVault(vaultDocument({{"a", "1"}}, {"a"}));
  platform->values["vault.key.v1"] = base64Url(randomKey());
  const auto r = run(vault()->readSecret("a"));
  EXPECT_EQ(r.errorText(), std::string("VaultOpenError(VaultState.keyLost): ") + kNoDecrypt);
}

// Every byte of a small vault, each with one bit flipped.
TEST_F(VaultTest, AnyFlippedBitIsRefusedAndTheFileLeftAlone) {
  seedVault(vaultDocument({{"account.token", "tok"}}, {"account.token"}));
  const auto good = TempHome::readFile(vaultFile());
  for (size_t i = 0; i < good.size(); ++i) {
    auto flipped = good;
    flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
    TempHome::writeFile(vaultFile(), flipped);
    // A new store is needed for each byte, because a store remembers keyLost and corrupt and would
    // not read the file again.
    auto store = vault();
    const auto read = run(store->readSecret("account.token"));
    const auto write = run(store->writeSecret("account.token", "new"));
    // Bytes 0 to 7 are the header, which is compared before any decryption, so a change there is
    // corrupt. The rest is nonce, ciphertext and tag, where a change makes authentication fail and
    // gives keyLost.
    const VaultState expected = i < 8 ? VaultState::corrupt : VaultState::keyLost;
    EXPECT_EQ(read.vaultState(), expected) << "byte " << i;
    EXPECT_EQ(write.vaultState(), expected) << "byte " << i;
    if (i < 8) {
      EXPECT_EQ(read.errorText(),
                "VaultOpenError(VaultState.corrupt): The vault file has an unknown header.");
    }
    ASSERT_EQ(TempHome::readFile(vaultFile()), flipped) << "byte " << i;
  }
  EXPECT_EQ(commits, 0);
}

// Builds a vault file around any text, valid JSON or not, in the codec's layout: 8 header bytes,
// 12 nonce bytes, ciphertext, 16-byte tag. With an empty text that is 36 bytes. Under the right
// key such a file passes authentication, so a test reaches the checks on the contents.
std::vector<uint8_t> sealRaw(const std::vector<uint8_t>& key, const std::string& plain) {
  std::vector<uint8_t> out = {'Q', 'V', 'V', 'L', 'T', '1', 0, 1};
  std::vector<uint8_t> nonce(12, 9);
  out.insert(out.end(), nonce.begin(), nonce.end());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  std::vector<uint8_t> cipher(plain.size() + 16);
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  // A null output buffer feeds the 8 header bytes in as authenticated data only, as the codec
  // does.
  EVP_EncryptUpdate(ctx, nullptr, &len, out.data(), 8);
  if (!plain.empty()) {
    EVP_EncryptUpdate(ctx, cipher.data(), &len, reinterpret_cast<const uint8_t*>(plain.data()),
                      static_cast<int>(plain.size()));
  }
  EVP_EncryptFinal_ex(ctx, cipher.data() + plain.size(), &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, cipher.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  out.insert(out.end(), cipher.begin(), cipher.end());
  return out;
}

struct ContentCase {
  const char* name;
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>& key)> file;
  std::string error;
};

// The stored key is right in each of these cases, so none may be reported as keyLost: the file is
// too short to hold its parts, or it authenticates and what is inside is not a JSON object.
TEST_F(VaultTest, DamagedContentsAreCorrupt) {
  const ContentCase cases[] = {
      {"35 bytes",
       [](auto& key) {
         auto f = sealRaw(key, "");
         f.pop_back();
         return f;
       },
       "VaultOpenError(VaultState.corrupt): The vault file is too short."},
      {"36 bytes, empty contents", [](auto& key) { return sealRaw(key, ""); },
       "VaultOpenError(VaultState.corrupt): The vault contents are not valid."},
      {"not JSON", [](auto& key) { return sealRaw(key, "{\"v\":1,"); },
       "VaultOpenError(VaultState.corrupt): The vault contents are not valid."},
      {"not an object", [](auto& key) { return sealRaw(key, "[1]"); },
       "VaultOpenError(VaultState.corrupt): The vault contents are not valid."},
      {"not UTF-8", [](auto& key) { return sealRaw(key, "{\"s\":{\"a\":\"\xFF\"}}"); },
       "VaultOpenError(VaultState.corrupt): The vault contents are not valid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = randomKey();
    platform->values["vault.key.v1"] = base64Url(key);
    std::filesystem::create_directories(vaultFile().parent_path());
    const auto file = c.file(key);
    TempHome::writeFile(vaultFile(), file);
    auto store = vault();
    EXPECT_EQ(run(store->readSecret("a")).errorText(), c.error);
    EXPECT_EQ(run(store->deleteSecret("a")).errorText(), c.error);
    EXPECT_EQ(TempHome::readFile(vaultFile()), file);
  }
}

TEST_F(VaultTest, LenientDocumentFieldsAndRetriedBadManagedList) {
  const auto key = randomKey();
  platform->values["vault.key.v1"] = base64Url(key);
  std::filesystem::create_directories(vaultFile().parent_path());
  // The number under s and the number in m are skipped. n therefore stays managed without a value
  // and reads as absent. The document also has no v, which loading does not look at.
  TempHome::writeFile(vaultFile(), sealRaw(key, R"({"s":{"a":"1","n":2},"m":["a",3,"n"]})"));
  auto store = vault();
  EXPECT_EQ(*run(store->readSecret("a")).value, "1");
  EXPECT_EQ(*run(store->readSecret("n")).value, std::nullopt);  // managed, no text value

  // This m is an object, not a list. That raises a plain error instead of a VaultOpenError, so the
  // store does not remember it.
  TempHome::writeFile(vaultFile(), sealRaw(key, R"({"s":{},"m":{}})"));
  platform->reads.clear();
  auto bad = vault();
  EXPECT_FALSE(run(bad->readSecret("a")).ok());
  EXPECT_FALSE(run(bad->readSecret("a")).ok());
  EXPECT_EQ(platform->reads["vault.key.v1"], 2);  // a plain error: opened again
}

TEST_F(VaultTest, SecureStoreFailuresAreUnavailableAndRetried) {
  // Three stages on one store: the key cannot be read, then a new key cannot be written, then both
  // work. The unavailable state is retried by the same store, so no new one is built in between.
  platform->failReads = {"vault.key.v1"};
  auto store = vault();
  EXPECT_EQ(run(store->readSecret("a")).errorText(),
            "VaultOpenError(VaultState.unavailable): The secure store could not be read: "
            "PlatformException(secure_read_failed, read refused)");
  platform->failReads.clear();
  platform->failWrites = true;
  EXPECT_EQ(run(store->writeSecret("a", "1")).errorText(),
            "VaultOpenError(VaultState.unavailable): The secure store could not be written: "
            "PlatformException(secure_write_failed, write refused)");
  // The key must be in the platform store before a file is made under it, so a refused key write
  // leaves no file.
  EXPECT_FALSE(std::filesystem::exists(vaultFile()));
  platform->failWrites = false;
  EXPECT_TRUE(run(store->writeSecret("a", "1")).ok());
  EXPECT_EQ(*run(store->readSecret("a")).value, "1");
}

TEST_F(VaultTest, FailedReplaceKeepsFileAndState) {
  auto store = vault();
  ASSERT_TRUE(run(store->writeSecret("a", "old")).ok());
  const auto before = TempHome::readFile(vaultFile());
  store->setBeforeReplaceHook([] { throw std::runtime_error("disk gone"); });
  EXPECT_EQ(run(store->writeSecret("a", "new")).errorText(), "disk gone");
  EXPECT_EQ(TempHome::readFile(vaultFile()), before);
  // Memory is changed only after the rename, so it still agrees with the file.
  EXPECT_EQ(*run(store->readSecret("a")).value, "old");
  store->setBeforeReplaceHook({});
  EXPECT_TRUE(run(store->writeSecret("a", "new")).ok());
  EXPECT_EQ(fileDocument()["s"]["a"], "new");
}

// The other copy of the application: this test binary run again.
class OtherProcess {
 public:
  // Starts the child with the wanted mode, vault path and key in its environment and a filter that
  // picks the one test written for it. Callers then wait with waitUntilReady or exitCode.
  OtherProcess(const char* mode, const std::filesystem::path& vault, const std::string& keyText) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QV_VAULT_CHILD", mode);
    env.insert("QV_VAULT_FILE", QString::fromStdString(vault.string()));
    env.insert("QV_VAULT_KEY", QString::fromStdString(keyText));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QCoreApplication::applicationFilePath(),
                   {"--gtest_filter=VaultChildProcess.Run"});
  }
  // Closing the child's input ends its waiting loop, and with it the lock it holds. The kill after
  // 5 seconds keeps a stuck child from outliving the test.
  ~OtherProcess() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  bool waitUntilReady() {
    QByteArray seen;
    // Output arrives in pieces that may split the marker, so it is gathered before each search.
    // The wait fails after 10 seconds without new output or when the child has ended.
    while (!seen.contains("VAULT-CHILD-READY")) {
      if (!process_.waitForReadyRead(10000)) return false;
      seen += process_.readAll();
    }
    return true;
  }
  int exitCode() {
    process_.closeWriteChannel();
    process_.waitForFinished(10000);
    return process_.exitCode();
  }

 private:
  QProcess process_;
};

// Body of the second process. lockOnly takes the lock without making a key or file, crash dies
// inside a commit, and any other mode writes one secret and keeps the vault open.
TEST(VaultChildProcess, Run) {
  const char* mode = std::getenv("QV_VAULT_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as the other process of the vault tests";
  const std::filesystem::path file = std::getenv("QV_VAULT_FILE");
  auto platform = std::make_shared<FakeSecretStore>();
  platform->values["vault.key.v1"] = std::getenv("QV_VAULT_KEY");
  VaultSecretStore store(file, platform, {});
  if (std::strcmp(mode, "lockOnly") == 0) {
    std::filesystem::create_directories(file.parent_path());
    const int fd = ::open((file.string() + ".lock").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  } else if (std::strcmp(mode, "crash") == 0) {
    ASSERT_TRUE(run(store.readSecret("a")).ok());
    // _exit ends the process at once, without destructors, after the temporary file is flushed and
    // before the rename. The parent looks for the code 7.
    store.setBeforeReplaceHook([] { ::_exit(7); });
    run(store.writeSecret("a", "new"));
    FAIL() << "the write did not reach the replace";
  } else {
    ASSERT_TRUE(run(store.writeSecret("child.secret", "from-child")).ok());
  }
  std::cout << "VAULT-CHILD-READY" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

TEST_F(VaultTest, SecondProcessReadsButCannotChange) {
  seedVault(vaultDocument({{"a", "1"}}, {"a"}));
  platform->values["legacy.key"] = "legacy";
  // The child opens the seeded file, takes the lock and adds child.secret before it reports ready,
  // so the file is at rest when its bytes are saved below.
  OtherProcess other("hold", vaultFile(), platform->values["vault.key.v1"]);
  ASSERT_TRUE(other.waitUntilReady());
  const auto held = TempHome::readFile(vaultFile());

  auto store = vault();
  EXPECT_EQ(*run(store->readSecret("child.secret")).value, "from-child");
  EXPECT_EQ(*run(store->readSecret("legacy.key")).value, "legacy");
  const std::string inUse =
      "VaultOpenError(VaultState.inUse): Another Hushlantern window or build is using this "
      "profile; this one can read but not change it.";
  EXPECT_EQ(run(store->writeSecret("a", "2")).errorText(), inUse);
  EXPECT_EQ(run(store->deleteSecret("a")).errorText(), inUse);
  EXPECT_EQ(TempHome::readFile(vaultFile()), held);
  EXPECT_FALSE(std::filesystem::exists(vaultFile().string() + ".tmp"));
  EXPECT_EQ(commits, 0);
  EXPECT_EQ(lines.front(), "[quorvanta] the vault is held by another process: read-only here");

  // Read-only lasts for the process, also once the other copy has ended.
  EXPECT_EQ(other.exitCode(), 0);
  // Whether the vault is writable was settled when this store opened it and is not looked at
  // again.
  EXPECT_EQ(run(store->writeSecret("a", "2")).errorText(), inUse);
}

TEST_F(VaultTest, SecondProcessWithoutKeyOrFileStoresNothing) {
  platform->values["chat.identity.v1"] = "legacy-id";
  OtherProcess other("lockOnly", vaultFile(), "unused");
  ASSERT_TRUE(other.waitUntilReady());
  auto store = vault();
  EXPECT_EQ(*run(store->readSecret("chat.identity.v1")).value, "legacy-id");
  EXPECT_EQ(run(store->writeSecret("a", "1")).vaultState(), VaultState::inUse);
  EXPECT_FALSE(std::filesystem::exists(vaultFile()));
  // Without the lock the store makes no key, which could replace one the other process stores.
  EXPECT_EQ(platform->values.count("vault.key.v1"), 0u);
}

TEST_F(VaultTest, CrashBeforeReplaceLeavesOldFile) {
  // Nothing left to migrate, so the other process writes only for its change.
  std::vector<std::string> managed = kLegacySorted;
  // "a" sorts before the legacy names, so the list stays in the order the store would write.
  managed.insert(managed.begin(), "a");
  seedVault(vaultDocument({{"a", "old"}}, managed));
  const auto before = TempHome::readFile(vaultFile());
  {
    OtherProcess crashing("crash", vaultFile(), platform->values["vault.key.v1"]);
    EXPECT_EQ(crashing.exitCode(), 7);
  }
  EXPECT_EQ(TempHome::readFile(vaultFile()), before);
  EXPECT_TRUE(std::filesystem::exists(vaultFile().string() + ".tmp"));  // stale

  auto store = vault();
  EXPECT_EQ(*run(store->readSecret("a")).value, "old");
  // The commit truncates the stale temporary file before writing and then renames it, which is why
  // none is left below.
  ASSERT_TRUE(run(store->writeSecret("a", "newer")).ok());
  EXPECT_EQ(fileDocument()["s"]["a"], "newer");
  EXPECT_FALSE(std::filesystem::exists(vaultFile().string() + ".tmp"));
}

}  // namespace
}  // namespace qv::persistence
