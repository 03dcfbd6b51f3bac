/*
 * Checks how the folder of a network interface becomes a link class with an expensive flag, and
 * when the watcher hands out a snapshot. The table cases and the watcher fixture build fake
 * interface folders in a temporary tree, so their results do not hang on the machine; two tests
 * look at the real /sys/class/net instead. The watcher tests choose the route through a callback
 * and then force a poll or call classify directly, with a fake desktop bus giving the metered
 * answer.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "base/testing/temp_home.h"
#include "fake_desktop_bus/fake_desktop_bus.h"
#include "watchers/network_link.h"
#include "watchers/network_link_watcher.h"
#include "watchers/tests/sysfs_tree.h"

namespace qv::audio {
namespace {

using testing::addInterface;
using testing::FakeInterface;

TEST(NetworkLink, InterfacesAreClassifiedFromTheirSysfsFolder) {
  TempHome sysfs;
  struct Case {
    const char* name;
    FakeInterface i;
    const char* linkClass;
    bool expensive;
  };
  // An empty entry is a plain interface that reads as wired, and a row changes only the fields it
  // names. So the wwan devtype alone gives cellular, but together with type 65534 it gives
  // unknown.
  const Case cases[] = {
      {"eth0", {}, "wired", false},
      {"eth1", {.operstate = "down"}, "unknown", false},
      {"eth2", {.operstate = "dormant"}, "unknown", false},
      {"lo", {.operstate = "unknown", .type = "772", .device = false}, "unknown", false},
      {"tun0", {.type = "65534", .device = false, .tun = true}, "unknown", false},
      {"tap0", {.tun = true}, "unknown", false},
      {"veth0", {.device = false}, "unknown", false},
      {"br0", {.device = false}, "unknown", false},
      {"wlan0", {.wireless = true}, "wifi", false},
      {"wlp2s0", {.phy80211 = true}, "wifi", false},
      {"wwan0", {.type = "65534", .devtype = "wwan"}, "unknown", false},
      {"wwp0s20", {.devtype = "wwan"}, "cellular", true},
      {"ib0", {.type = "32"}, "unknown", false},
  };
  for (const auto& c : cases) addInterface(sysfs.root(), c.name, c.i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LinkSnapshot s = classifyInterface(sysfs.root().string(), c.name);
    EXPECT_EQ(s.linkClass, c.linkClass);
    EXPECT_EQ(s.expensive, c.expensive);
    EXPECT_FALSE(s.constrained);
  }
  // Dots in a name could lead out of the root or back to it, so such names must end as unknown,
  // like an empty or missing one.
  for (const char* name : {"", "missing0", "../eth0", "..", "."})
    EXPECT_EQ(classifyInterface(sysfs.root().string(), name).linkClass, "unknown") << name;
}

TEST(NetworkLink, TheRealLoopbackIsNoLink) {
  EXPECT_EQ(classifyInterface("/sys/class/net", "lo").linkClass, "unknown");
}

TEST(NetworkLink, TheBestRouteIsAnInterfaceOfThisMachine) {
  const std::string name = bestRouteInterface();
  if (name.empty()) GTEST_SKIP() << "no route towards the internet here";
  EXPECT_TRUE(std::filesystem::exists("/sys/class/net/" + name)) << name;
}

class LinkWatcher : public ::testing::Test {
 protected:
  LinkWatcher() {
    addInterface(sysfs.root(), "eth0", {});
    addInterface(sysfs.root(), "wwp0", {.devtype = "wwan"});
    addInterface(sysfs.root(), "tun0", {.device = false, .tun = true});
  }
  NetworkLinkWatcher make(const std::string& bus) {
    NetworkLinkWatcher::Options o;
    o.netRoot = sysfs.root().string();
    o.meteredBusAddress = bus;
    // Reads route at each call, so a test can switch interfaces after the watcher is made; the
    // captured fixture has to outlive the watcher.
    o.routeInterface = [this] { return route; };
    return NetworkLinkWatcher(o);
  }
  TempHome sysfs;
  std::string route = "eth0";
};

TEST_F(LinkWatcher, ReportsOnStartAfterAChangeAndWhenForced) {
  NetworkLinkWatcher w = make("unix:path=/nonexistent/bus");
  LinkSnapshot s;
  EXPECT_FALSE(w.poll(s));  // not started
  w.start();
  ASSERT_TRUE(w.started()) << "netlink socket";
  ASSERT_TRUE(w.poll(s));
  EXPECT_EQ(s.linkClass, "wired");
  EXPECT_FALSE(w.poll(s));
  w.markForced();
  EXPECT_TRUE(w.poll(s));
  // Dirty but unchanged: nothing new.
  w.markForced();
  w.poll(s);
  route = "wwp0";
  w.markForced();
  ASSERT_TRUE(w.poll(s));
  EXPECT_EQ(s.linkClass, "cellular");
  EXPECT_TRUE(s.expensive);
  w.stop();
  EXPECT_FALSE(w.poll(s));
  w.start();
  EXPECT_TRUE(w.poll(s));  // a restart reports again
}

TEST_F(LinkWatcher, NetworkManagerDecidesWhetherAKnownLinkIsMetered) {
  qv::testing::FakeDesktopBus bus;
  ASSERT_TRUE(bus.ok()) << bus.reason();
  struct Case {
    const char* route;
    uint32_t metered;
    bool present;
    bool expensive;
    bool asked;
  };
  // Values 1 and 3 make eth0 expensive; 0, 2 and 4 do not. The cellular wwp0 stays expensive even
  // with 2, and tun0 does not become expensive with 1, both without a question to the bus.
  const Case cases[] = {
      {"eth0", 1, true, true, true},  {"eth0", 3, true, true, true},
      {"eth0", 2, true, false, true}, {"eth0", 4, true, false, true},
      {"eth0", 0, true, false, true}, {"eth0", 1, false, false, false},
      {"wwp0", 2, true, true, false}, {"tun0", 1, true, false, false},
  };
  NetworkLinkWatcher w = make(bus.address());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.metered));
    route = c.route;
    bus.setMetered(c.metered);
    bus.setNetworkManagerPresent(c.present);
    // The fake's counter runs on across cases, so only the difference shows what this one classify
    // call asked.
    const int reads = bus.meteredReads();
    EXPECT_EQ(w.classify().expensive, c.expensive);
    if (c.present) {
      EXPECT_EQ(bus.meteredReads() - reads, c.asked ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace qv::audio
