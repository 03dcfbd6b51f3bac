/*
 * Tests the updater's core functions and the installer with real files, keys and processes.
 * Archives come from tarArchive(), signatures from key pairs made during the test, and files live
 * under a TempHome. The install tests share one fixture that writes an old program, packs and
 * signs a new one and fills in the request for runInstall(); afterwards they look at what the
 * target folder holds and whether anything was left beside it.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <thread>

#include "base/testing/temp_home.h"
#include "updater_plugin/installer/install_steps.h"
#include "updater_plugin/tests/tar_writer.h"
#include "updater_plugin/update_core.h"

namespace quorvanta_updater {
namespace {

namespace fs = std::filesystem;
using testing::tarArchive;
using testing::TarEntry;

// Replaces an existing file. The temporary stream is closed at the end of the statement, so the
// text is on file when the function returns.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a comparison fails with a message instead
// of an exception.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An Ed25519 key pair made for one test.
struct TestSigner {
  // Owned by this object and freed in its destructor, so a TestSigner must not be copied.
  EVP_PKEY* key = nullptr;
  TestSigner() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestSigner() { EVP_PKEY_free(key); }
  std::vector<std::uint8_t> publicKey() const {
    std::vector<std::uint8_t> out(32);
    // Goes in as the buffer's size and comes back as the number of bytes written.
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(key, out.data(), &n);
    return out;
  }
  std::vector<std::uint8_t> sign(const std::string& data) const {
    std::vector<std::uint8_t> sig(64);
    std::size_t n = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, hence the null arguments, and signs the whole message in a
    // single call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, sig.data(), &n, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
};

TEST(UpdateVersions, CompareAsDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0.1.29", "1.0.1.29", 0},
      {"1.0.1.30", "1.0.1.29", 1},
      {"1.0.10", "1.0.9", 1},
      {"1.2", "1.2.0.0", 0},
      {"0.9.9.9", "1.0", -1},
      {"bad", "0.0.0.1", -1},
      {"1..2", "1.0.2", -1},
      {"1.0.2-dev", "1.0.1", 1},
      {"1.0.1.29-dev", "1.0.1.29", -1},
      {"1.0.1.29-dev", "1.0.1.28", 1},
      {"1.0.1.29-dev", "1.0.1.29-dev", 0},
      {"1.0.1.29-", "0.0.0.1", -1},
      {"1.0.1.29-d.v", "0.0.0.1", -1},
  };
  for (const auto& c : cases) {
    int got = compareVersions(c.a, c.b);
    // Reduces the result to its sign, so compareVersions() may return any positive or negative
    // number.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
}

// The build's own version may name its kind; a feed's never does.
TEST(UpdateVersions, TheBuildVersionMayCarryItsKindAndOtherTextsAreRead0000) {
  struct Case {
    const char* configured;
    const char* reported;
  } cases[] = {
      {"1.0.1.29", "1.0.1.29"}, {"1.0.1.29-dev", "1.0.1.29-dev"}, {"1.0.1-dev", "0.0.0.0"},
      {"1.0.1.29-", "0.0.0.0"}, {"1.0.1.29-dev-2", "0.0.0.0"},    {"", "0.0.0.0"},
      {"1.0.1.x", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applicationVersionOf(c.configured), c.reported) << c.configured;
  }
  EXPECT_FALSE(isDottedVersion("1.0.1.29-dev"));
}

TEST(UpdateFeedParse, AcceptsTheFeedAndRefusesMalformedOnes) {
  // Has the 64-byte length of an Ed25519 signature but signs nothing; parsing looks at its form
  // and leaves verification to others.
  std::string sig = encodeBase64(std::vector<std::uint8_t>(64, 7));
  auto feed = [&](const std::string& members) { return "{" + members + "}"; };
  std::string good =
      R"("version":"1.2.0.0","build":"31","url":"https://h/p.tar","length":10,"signature":")" +
      sig + "\"";
  FeedParse ok = parseFeed(feed(good));
  ASSERT_TRUE(ok.info) << ok.error;
  EXPECT_EQ(ok.info->version, "1.2.0.0");
  EXPECT_EQ(ok.info->build, "31");
  EXPECT_EQ(ok.info->length, 10);
  EXPECT_EQ(ok.info->signature.size(), 64u);

  // "AAAA" decodes to 3 bytes instead of 64. The last two texts take the accepted feed and add one
  // member, deeply nested arrays or padding that carries the text past kMaxFeedBytes.
  std::string bad[] = {
      "not json",
      "[1]",
      feed(R"("version":"x","url":"https://h/p","length":1,"signature":")" + sig + "\""),
      feed(R"("version":"1.2","url":"http://h/p","length":1,"signature":")" + sig + "\""),
      feed(R"("version":"1.2","url":"https://h/p","length":0,"signature":")" + sig + "\""),
      feed(R"("version":"1.2","url":"https://h/p","length":"1","signature":")" + sig + "\""),
      feed(R"("version":"1.2","url":"https://h/p","length":1,"signature":"AAAA")"),
      feed(good + R"(,"x":[[[[1]]]])"),
      feed(good + ",\"pad\":\"" + std::string(kMaxFeedBytes, 'a') + "\""),
  };
  for (const auto& text : bad) EXPECT_FALSE(parseFeed(text).info) << text.substr(0, 80);
}

TEST(UpdateSignatures, FileCheckCoversTheExactBytes) {
  TempHome home;
  TestSigner signer;
  fs::path file = home.root() / "p.tar";
  writeText(file, "package bytes");
  auto sig = signer.sign("package bytes");
  EXPECT_TRUE(verifyFileEd25519(signer.publicKey(), file, sig));
  writeText(file, "package bytes!");
  EXPECT_FALSE(verifyFileEd25519(signer.publicKey(), file, sig));
  // This signature does match the new bytes; the public key is from another pair, so the key alone
  // must cause the refusal.
  EXPECT_FALSE(verifyFileEd25519(TestSigner().publicKey(), file, signer.sign("package bytes!")));
  EXPECT_FALSE(verifyFileEd25519(signer.publicKey(), home.root() / "missing", sig));
}

TEST(UpdateSkippedVersion, RemembersUnderTheConfigFolder) {
  // Made before defaultFile() is asked, because the path is expected under this home's config
  // folder.
  TempHome home;
  SkippedVersionStore store(SkippedVersionStore::defaultFile());
  EXPECT_EQ(store.read(), "");
  ASSERT_TRUE(store.write("1.2.0.0"));
  // A second store on the spelled-out path shows where the file went, which reading through the
  // first store would not.
  EXPECT_EQ(SkippedVersionStore(home.config() / "Quorvanta" / "Updater" / "skipped-version").read(),
            "1.2.0.0");
}

TEST(UpdateUnpack, RefusesEverythingButPlainRelativeEntries) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    bool ok;
  } cases[] = {
      {"files and folders",
       {{"bin", "", '5', 0755}, {"bin/app", "#!", '0', 0755}, {"a.txt", "x"}},
       true},
      {"parent step", {{"../evil", "x"}}, false},
      {"inner parent step", {{"bin/../../evil", "x"}}, false},
      {"absolute", {{"/tmp/evil", "x"}}, false},
      {"symbolic link", {{"link", "", '2', 0777, "/etc"}}, false},
      {"hard link", {{"link", "", '1', 0644, "a"}}, false},
      {"twice", {{"a", "x"}, {"a", "y"}}, false},
  };
  for (const auto& c : cases) {
    TempHome home;
    writeText(home.root() / "p.tar", tarArchive(c.entries));
    std::string error;
    fs::path into = home.root() / "out";
    EXPECT_EQ(unpackTar(home.root() / "p.tar", into, error), c.ok) << c.what << ": " << error;
    // A refused archive must leave no output folder behind, not even a partly filled one.
    EXPECT_EQ(fs::exists(into), c.ok) << c.what;
    // Both entries with parent steps would land here if followed: out/../evil and
    // out/bin/../../evil are the same path.
    EXPECT_FALSE(fs::exists(home.root() / "evil")) << c.what;
    if (c.ok) {
      EXPECT_EQ(readText(into / "bin/app"), "#!");
      EXPECT_EQ(TempHome::mode(into / "bin/app"), 0755u);
      EXPECT_EQ(TempHome::mode(into / "a.txt"), 0644u);
    }
  }
}

TEST(UpdateUnpack, RefusesDamagedArchives) {
  // The archive is 2560 bytes: a 512-byte header, 700 body bytes padded to 1024, and 1024 zeros.
  // Cutting at 900 ends inside the body; cutting at 1536 removes just the end blocks.
  std::string good = tarArchive({{"a.txt", std::string(700, 'x')}});
  // Byte 10 lies in the name field behind the zero that ends "a.txt", so the checksum is what
  // gives the change away.
  std::string damaged = good;
  damaged[10] = 'Z';  // name changes, checksum no longer matches
  for (const auto& [what, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"truncated body", good.substr(0, 900)},
                                                        {"no end blocks", good.substr(0, 1536)},
                                                        {"checksum", damaged}}) {
    TempHome home;
    writeText(home.root() / "p.tar", bytes);
    std::string error;
    EXPECT_FALSE(unpackTar(home.root() / "p.tar", home.root() / "out", error)) << what;
    EXPECT_FALSE(fs::exists(home.root() / "out")) << what;
  }
}

// The installed program: a folder with a script that, started again,
// leaves a mark.
struct Installation {
  // Declared first because target and mark are built from it, and members are initialised in
  // declaration order.
  TempHome home;
  TestSigner signer;
  fs::path target = home.root() / "install" / "hushlantern";
  fs::path mark = home.root() / "restarted";

  Installation() { writeText(target / "hushlantern", "old"); }

  // Writes the archive and signs the same bytes, so the request is valid until a test alters it.
  // waitPid stays 0, so there is no process to wait for unless a test names one.
  InstallRequest request(const std::string& archive) {
    fs::path package = home.root() / "p.tar";
    writeText(package, archive);
    InstallRequest r;
    r.package = package;
    r.signature = signer.sign(archive);
    r.publicKey = signer.publicKey();
    r.target = target;
    r.program = "hushlantern";
    return r;
  }
  // The mark's full path is written into the script, so it does not matter which working folder
  // the program is started in.
  std::string newProgram() const { return "#!/bin/sh\necho restarted > '" + mark.string() + "'\n"; }
};

TEST(UpdateInstall, SwapsInTheNewFolderAndStartsTheProgram) {
  Installation inst;
  InstallRequest request =
      inst.request(tarArchive({{"hushlantern", inst.newProgram(), '0', 0755}, {"data/x", "1"}}));
  // Waits for a process that ends a little later.
  pid_t child = fork();
  // The child leaves through _exit, so it runs neither the remaining tests nor the exit handlers
  // copied from the parent.
  if (child == 0) {
    ::usleep(200'000);
    ::_exit(0);
  }
  request.waitPid = child;
  // An ended child keeps its pid until its parent collects it, so this thread does so while
  // runInstall() is waiting for that pid to go.
  std::thread reaper([child] { ::waitpid(child, nullptr, 0); });
  std::string error;
  EXPECT_TRUE(runInstall(request, error)) << error;
  reaper.join();
  EXPECT_EQ(readText(inst.target / "data/x"), "1");
  // The mark comes from another process, so the test polls for up to 100 times 20 ms, about 2 s.
  for (int i = 0; i < 100 && !fs::exists(inst.mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readText(inst.mark), "restarted\n");
  // Counts the entries of the parent folder; 1 means only the installation itself, with neither
  // the unpacked sibling nor the old folder remaining.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(inst.target.parent_path()), fs::directory_iterator()), 1)
      << "no folder left over beside the installation";
}

TEST(UpdateInstall, AnyFailureLeavesTheOldProgram) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    bool badSignature;
  } cases[] = {
      {"unsafe entry", {{"hushlantern", "new", '0', 0755}, {"../../evil", "x"}}, false},
      {"no program", {{"other", "x"}}, false},
      {"bad signature", {{"hushlantern", "new", '0', 0755}}, true},
  };
  for (const auto& c : cases) {
    // Each case gets its own installation, so one failure cannot affect the next.
    Installation inst;
    InstallRequest request = inst.request(tarArchive(c.entries));
    // Flipping one bit keeps the length at 64, so it is the verification that has to refuse it.
    if (c.badSignature) request.signature[0] ^= 1;
    std::string error;
    EXPECT_FALSE(runInstall(request, error)) << c.what;
    EXPECT_EQ(readText(inst.target / "hushlantern"), "old") << c.what;
    EXPECT_EQ(
        std::distance(fs::directory_iterator(inst.target.parent_path()), fs::directory_iterator()),
        1)
        << c.what;
  }
}

TEST(UpdateInstall, APackageChangedAfterItsCheckIsNeverInstalled) {
  struct Case {
    const char* what;
    bool inPlace;  // rewritten through the same file, else replaced by another one
  } cases[] = {{"replaced", false}, {"rewritten in place", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installation inst;
    InstallRequest request = inst.request(tarArchive({{"hushlantern", "signed", '0', 0755}}));
    const std::string forged = tarArchive({{"hushlantern", "forged", '0', 0755}});
    // Runs between the check and the unpacking, the moment at which a changed package would
    // matter.
    request.afterCheck = [&] {
      if (c.inPlace) {
        // Opening for both reading and writing does not truncate, so the bytes change inside the
        // same file. "signed" and "forged" have equal length, so the archives do too.
        std::fstream(request.package, std::ios::binary | std::ios::in | std::ios::out) << forged;
      } else {
        const fs::path other = inst.home.root() / "forged.tar";
        writeText(other, forged);
        // The rename puts a different file at the path, while a handle opened earlier would still
        // read the old one.
        fs::rename(other, request.package);
      }
    };
    std::string error;
    runInstall(request, error);  // the signed program does not start: it is no script
    // Unpacking from a second read of the package would leave "forged" here.
    EXPECT_EQ(readText(inst.target / "hushlantern"), "signed");
    EXPECT_EQ(
        std::distance(fs::directory_iterator(inst.target.parent_path()), fs::directory_iterator()),
        1)
        << "no copy left over beside the installation";
  }
}

TEST(UpdateInstall, ArgumentsNeedAnAbsoluteTargetAndAPlainProgramName) {
  std::string key = encodeBase64(std::vector<std::uint8_t>(32, 1));
  auto parse = [&](std::vector<std::string> args) {
    InstallRequest r;
    std::string error;
    return parseInstallArguments(args, r, error);
  };
  // Odd positions hold the values that with() replaces: 3 the key, 5 the target, 7 the program.
  // --wait-pid and --signature are left out, and the arguments are still expected to parse.
  std::vector<std::string> good{"--package", "/p.tar", "--public-key", key,
                                "--target",  "/opt/h", "--program",    "hushlantern"};
  EXPECT_TRUE(parse(good));
  auto with = [&](std::size_t index, std::string value) {
    auto args = good;
    args[index] = std::move(value);
    return args;
  };
  EXPECT_FALSE(parse(with(5, "relative/h")));
  EXPECT_FALSE(parse(with(7, "../hushlantern")));
  EXPECT_FALSE(parse(with(7, "bin/hushlantern")));
  EXPECT_FALSE(parse(with(3, "!!")));
  EXPECT_FALSE(parse(with(0, "--unknown")));
}

}  // namespace
}  // namespace quorvanta_updater
