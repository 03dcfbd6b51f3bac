#include <gtest/gtest.h>

#include <sstream>

#include "base/testing/temp_home.h"
#include "host/testing/pulse_daemon.h"
#include "watchers/tests/sysfs_tree.h"

namespace qv::audio {
namespace {

// The watcher against real netlink messages: veth and tun links and their
// routes change inside a namespace of the test's own. The sysfs tree is a
// fake, so that the classification of those links is known.
TEST(NetnsLinkWatcher, RouteChangesAreReportedAsTheyHappen) {
  if (qv::audio::testing::runProgram({"unshare", "-n", "true"}) != 0)
    GTEST_SKIP() << "no permission for a network namespace here (unshare -n)";
  if (qv::audio::testing::runProgram({"ip", "-V"}) != 0) GTEST_SKIP() << "ip (iproute2) missing";
  TempHome sysfs;
  testing::addInterface(sysfs.root(), "veth0", {});
  testing::addInterface(sysfs.root(), "tun0", {.device = false, .tun = true});
  std::string out;
  const int rc = qv::audio::testing::runProgram(
      {"unshare", "-n", QV_NETNS_PROBE, sysfs.root().string()}, &out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out,
            "start 1 unknown\n"
            "quiet 0 -\n"
            "veth 1 wired\n"
            "tun 1 unknown\n"
            "noroute 0 -\n");
}

}  // namespace
}  // namespace qv::audio
