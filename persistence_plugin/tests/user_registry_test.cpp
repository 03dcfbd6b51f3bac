/*
 * Runs the file-backed registry against a temporary home and checks both the statuses it returns
 * and the files it leaves. The tests cover where a key is stored and with which modes, how values
 * keep their order, spelling, type and bytes, and how absent, damaged and malformed keys are told
 * apart. The last test forks two writers to show that a change, which reads and rewrites the whole
 * file, is serialised between processes.
 */
#include "persistence_plugin/user_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/temp_home.h"

namespace quorvanta_persistence {
namespace {

constexpr const char* kKey = "Software\\Quorvanta\\Live\\Preferences";

std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

class UserRegistryTest : public ::testing::Test {
 protected:
  // Expects the key to exist: on a missing or damaged key it records a test failure and returns an
  // empty list.
  std::vector<std::u16string> names() {
    std::vector<std::u16string> out;
    EXPECT_EQ(registry.valueNames(kKey, out), RegistryStatus::ok);
    return out;
  }
  TempHome home;
  FileUserRegistry registry;
};

TEST_F(UserRegistryTest, StoresOneFilePerKeyInPrivateFolders) {
  ASSERT_EQ(registry.setValue(kKey, u"a", RegistryValueType::string, bytes("x")),
            RegistryStatus::ok);
  // "Software" is dropped from the path, the middle parts become folders and the last part names
  // the file.
  const auto file = home.config() / "Quorvanta" / "Live" / "Preferences.reg";
  EXPECT_EQ(registry.keyFile(kKey), file);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(TempHome::mode(file), 0600u);
  EXPECT_EQ(TempHome::mode(home.config() / "Quorvanta"), 0700u);
  EXPECT_EQ(TempHome::mode(home.config() / "Quorvanta" / "Live"), 0700u);
  // Only the key and its lock: no temporary file is left behind.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    entries.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"Preferences.reg", "Preferences.reg.lock"}));
}

TEST_F(UserRegistryTest, NarrowsOurExistingFoldersAndHonoursHomeFallback) {
  // A relative XDG_CONFIG_HOME has to be passed over in favour of $HOME/.config; the check on
  // Preferences.reg below shows which one was used.
  setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  setenv("HOME", home.root().c_str(), 1);
  // The folder exists beforehand with mode 0755, so the 0700 below proves that existing folders
  // are narrowed and not just new ones created privately.
  std::filesystem::create_directories(home.root() / ".config" / "Quorvanta");
  ::chmod((home.root() / ".config" / "Quorvanta").c_str(), 0755);
  ASSERT_EQ(registry.setValue(kKey, u"a", RegistryValueType::string, bytes("x")),
            RegistryStatus::ok);
  EXPECT_TRUE(std::filesystem::exists(home.root() / ".config/Quorvanta/Live/Preferences.reg"));
  EXPECT_EQ(TempHome::mode(home.root() / ".config" / "Quorvanta"), 0700u);
}

TEST_F(UserRegistryTest, KeepsStoredOrderAndFirstSpelling) {
  for (auto name : {u"a", u"Bee", u"c"}) {
    ASSERT_EQ(registry.setValue(kKey, name, RegistryValueType::string, bytes("1")),
              RegistryStatus::ok);
  }
  // Writing "BEE" hits the entry stored as "Bee": type and data change, while its spelling and its
  // place between "a" and "c" stay.
  ASSERT_EQ(registry.setValue(kKey, u"BEE", RegistryValueType::binary, bytes("2")),
            RegistryStatus::ok);
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"a", u"Bee", u"c"}));
  RegistryValue value;
  ASSERT_EQ(registry.queryValue(kKey, u"bee", value), RegistryStatus::ok);
  EXPECT_EQ(value.type, RegistryValueType::binary);
  EXPECT_EQ(value.data, bytes("2"));

  // Deleting "A" removes "a", and the new "d" goes to the end instead of filling the gap.
  ASSERT_EQ(registry.deleteValue(kKey, u"A"), RegistryStatus::ok);
  ASSERT_EQ(registry.setValue(kKey, u"d", RegistryValueType::string, {}), RegistryStatus::ok);
  EXPECT_EQ(names(), (std::vector<std::u16string>{u"Bee", u"c", u"d"}));
}

TEST_F(UserRegistryTest, KeepsForeignTypesAndExactBytes) {
  // Three bytes cannot be whole UTF-16 text and 0x1234 is no named type, so this shows that
  // neither is interpreted on the way through.
  const std::vector<uint8_t> odd = {1, 2, 3};
  ASSERT_EQ(registry.setValue(kKey, u"odd", static_cast<RegistryValueType>(0x1234), odd),
            RegistryStatus::ok);
  RegistryValue value;
  ASSERT_EQ(registry.queryValue(kKey, u"odd", value), RegistryStatus::ok);
  EXPECT_EQ(static_cast<uint32_t>(value.type), 0x1234u);
  EXPECT_EQ(value.data, odd);
}

TEST_F(UserRegistryTest, AbsenceIsNotFound) {
  RegistryValue value;
  std::vector<std::u16string> out;
  // Here the key file itself is missing; after the setValue below the file exists and just the
  // value is absent. Both cases give notFound.
  EXPECT_EQ(registry.queryValue(kKey, u"a", value), RegistryStatus::notFound);
  EXPECT_EQ(registry.valueNames(kKey, out), RegistryStatus::notFound);
  EXPECT_EQ(registry.deleteValue(kKey, u"a"), RegistryStatus::notFound);
  ASSERT_EQ(registry.setValue(kKey, u"a", RegistryValueType::string, {}), RegistryStatus::ok);
  EXPECT_EQ(registry.queryValue(kKey, u"b", value), RegistryStatus::notFound);
  EXPECT_EQ(registry.deleteValue(kKey, u"b"), RegistryStatus::notFound);
}

TEST_F(UserRegistryTest, DamagedKeyIsNeverReplaced) {
  ASSERT_EQ(registry.setValue(kKey, u"a", RegistryValueType::string, bytes("x")),
            RegistryStatus::ok);
  const auto file = *registry.keyFile(kKey);
  auto damaged = TempHome::readFile(file);
  // The record's size field still says one byte of data, but none is left, so parsing fails.
  damaged.resize(damaged.size() - 1);  // truncated record
  TempHome::writeFile(file, damaged);

  RegistryValue value;
  std::vector<std::u16string> out;
  EXPECT_EQ(registry.queryValue(kKey, u"a", value), RegistryStatus::openFailed);
  EXPECT_EQ(registry.valueNames(kKey, out), RegistryStatus::openFailed);
  EXPECT_EQ(registry.deleteValue(kKey, u"a"), RegistryStatus::openFailed);
  // Writing a different name is refused too, because saving it would mean rewriting the file
  // without the values that could not be read.
  EXPECT_EQ(registry.setValue(kKey, u"b", RegistryValueType::string, {}),
            RegistryStatus::openFailed);
  EXPECT_EQ(TempHome::readFile(file), damaged);
}

TEST_F(UserRegistryTest, RefusesMalformedKeyPathsAndOverlongNames) {
  // In turn: a ".." part, an empty part between two backslashes, nothing left once "Software" is
  // dropped, a slash inside a part, and an empty path.
  for (const char* key : {"Software\\..\\x", "Software\\a\\\\b", "Software", "a/b", ""}) {
    EXPECT_EQ(registry.setValue(key, u"a", RegistryValueType::string, {}),
              RegistryStatus::openFailed)
        << key;
  }
  // 16383 units is the last length accepted. One more gives failed, not openFailed, because the
  // length is tested before the key is located.
  const std::u16string longest(UserRegistry::kMaxValueNameLength, u'n');
  EXPECT_EQ(registry.setValue(kKey, longest, RegistryValueType::string, {}), RegistryStatus::ok);
  EXPECT_EQ(registry.setValue(kKey, longest + u"n", RegistryValueType::string, {}),
            RegistryStatus::failed);
}

// Two processes changing the same key at once lose none of each other's values.
TEST_F(UserRegistryTest, ConcurrentWritersLoseNothing) {
  constexpr int kPerWriter = 40;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      // The child inherits the environment, so its own registry object resolves kKey to the same
      // file as its sibling's.
      FileUserRegistry own;
      bool ok = true;
      for (int i = 0; i < kPerWriter; ++i) {
        // The writers use separate names, w0.0 to w0.39 and w1.0 to w1.39, so a lost update shows
        // up as a missing name.
        const std::string name = "w" + std::to_string(w) + "." + std::to_string(i);
        ok &= own.setValue(kKey, std::u16string(name.begin(), name.end()),
                           RegistryValueType::string, bytes("v")) == RegistryStatus::ok;
      }
      // _exit ends the child without running destructors or exit handlers; the fixture and the
      // rest of the test run belong to the parent.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    // Both writers must have finished before the names are counted; 2 times 40 gives 80.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(names().size(), 2u * kPerWriter);
}

}  // namespace
}  // namespace quorvanta_persistence
