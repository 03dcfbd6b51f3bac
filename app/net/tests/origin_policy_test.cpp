/*
 * Runs a table of host names through isLoopbackHost and requires allowsCleartextHost to agree on
 * each.
 */
#include "net/origin_policy.h"

#include <gtest/gtest.h>

namespace qv::app {
namespace {

TEST(OriginPolicy, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  // An IPv6 host counts only without its brackets. The short form 127.1 and the IPv4-mapped
  // address are refused, though other parsers may take them for loopback.
  for (const Case& c :
       {Case{"localhost", true}, Case{"LOCALHOST", true}, Case{"127.0.0.1", true},
        Case{"127.0.0.2", true}, Case{"127.255.255.254", true}, Case{"::1", true},
        Case{"0:0:0:0:0:0:0:1", true}, Case{"[::1]", false}, Case{"localhost.example.com", false},
        Case{"localhostx", false}, Case{"10.0.0.1", false}, Case{"128.0.0.1", false},
        Case{"::2", false}, Case{"::ffff:127.0.0.1", false}, Case{"127.1", false}, Case{"", false},
        Case{"example.com", false}}) {
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
    EXPECT_EQ(allowsCleartextHost(c.host), c.loopback) << c.host;
  }
}

}  // namespace
}  // namespace qv::app
