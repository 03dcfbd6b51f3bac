#include "listening/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "base/testing/temp_home.h"

namespace qv::listening {
namespace {

namespace fs = std::filesystem;

TEST(DvrFolder, PerUserAndPrivate) {
  TempHome home;
  const fs::path cache = home.cache();
  const std::string folder = listeningDvrFolder();
  EXPECT_EQ(folder, (cache / "Quorvanta" / "quorvanta-dvr").string());
  EXPECT_EQ(TempHome::mode(folder), 0700u);
  EXPECT_EQ(TempHome::mode(cache / "Quorvanta"), 0700u);

  // A folder left open to others is closed again.
  ::chmod(folder.c_str(), 0777);
  EXPECT_EQ(listeningDvrFolder(), folder);
  EXPECT_EQ(TempHome::mode(folder), 0700u);

  // Unset or relative: under $HOME/.cache.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/cache"}) {
    if (value) {
      setenv("XDG_CACHE_HOME", value, 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    setenv("HOME", home.root().c_str(), 1);
    EXPECT_EQ(listeningDvrFolder(), (home.root() / ".cache/Quorvanta/quorvanta-dvr").string());
  }
}

TEST(DvrFolder, RefusesWhatIsNotThisUsersFolder) {
  TempHome home;
  const fs::path cache = home.cache();
  fs::create_directories(cache / "Quorvanta");
  // A link planted where the folder goes is not followed.
  fs::create_directory_symlink(home.root(), cache / "Quorvanta" / "quorvanta-dvr");
  try {
    listeningDvrFolder();
    FAIL() << "a link was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is not a folder"), std::string::npos) << e.what();
  }
  fs::remove(cache / "Quorvanta" / "quorvanta-dvr");

  // A folder another user owns (made so here when the test may hand it over;
  // otherwise the root folder, which is never this user's).
  std::string foreign = "/";
  if (::getuid() == 0) {
    foreign = (cache / "Quorvanta" / "quorvanta-dvr").string();
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_THROW(listeningDvrFolder(), std::runtime_error);
  }
  EXPECT_NE(ensurePrivateFolder(foreign).find("belongs to another user"), std::string::npos);
  unsetenv("XDG_CACHE_HOME");
  EXPECT_NE(ensurePrivateFolder("relative"), "");
}

}  // namespace
}  // namespace qv::listening
