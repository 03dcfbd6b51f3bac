/*
 * Checks what v2BuildHello puts into the hello. The first two tests encode the built message to a
 * frame, parse it back and compare the decoded fields, once without a resume token and once with
 * one held. The last test looks at the dev flag, which lives outside the hello parameters and
 * outlasts the call that sets it, so its steps depend on their order.
 */
#include "v2_client/v2_hello.h"

#include <gtest/gtest.h>

#include "proto_v2/frame.h"
#include "proto_v2/registry.h"

namespace qv::v2 {
namespace {

// Through the codec, so the hello is checked as the server reads it.
proto::SysHello roundTrip(const proto::SysHello& hello) {
  const auto bytes = proto::encodeFrame(hello, 1);
  const auto block = proto::Bytes::copyOf(std::span<const uint8_t>(bytes));
  // The first frame decides the result. The dereference copies the message out, because msg and
  // the object it owns are gone after the return.
  for (const proto::Frame& f : proto::frames(block)) {
    auto msg = proto::parseFrame(f);
    return *dynamic_cast<const proto::SysHello*>(msg.get());
  }
  return {};
}

TEST(V2HelloTest, FirstHelloHasNoResumeBlock) {
  V2HelloParams p;
  p.authKind = proto::AuthKind::account;
  p.credential = "secret-token";
  const auto hello = roundTrip(v2BuildHello(p));
  EXPECT_EQ(hello.minVersion, 2);
  EXPECT_EQ(hello.maxVersion, 2);
  EXPECT_EQ(hello.appVersion.text(), "1.0.1+29");
  EXPECT_EQ(hello.authKind, proto::AuthKind::account);
  EXPECT_EQ(hello.credential.text(), "secret-token");
  EXPECT_FALSE(hello.clientId);
  EXPECT_FALSE(hello.resume);
}

TEST(V2HelloTest, HeldTokenResumesWithEveryChannel) {
  const std::vector<uint32_t> received = {0, 4, 0, 0, 9, 7, 0, 0, 0, 0, 0, 0, 0};
  // An empty token still counts as held: a filled optional is what asks for a resume block, not
  // the token's length.
  for (const std::vector<uint8_t>& token :
       {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{}}) {
    std::optional<std::vector<uint8_t>> held = token;
    V2HelloParams p;
    p.credential = "m";
    p.clientId = "install-1";
    p.resumeToken = &held;
    p.received = received;
    const auto hello = roundTrip(v2BuildHello(p));
    ASSERT_TRUE(hello.resume);
    EXPECT_EQ(std::vector<uint8_t>(hello.resume->token.begin(), hello.resume->token.end()), token);
    ASSERT_EQ(hello.resume->received.size(), 13u);
    // Index 5 holds 7 in the input, so the channel order has survived the codec.
    EXPECT_EQ(hello.resume->received[5], 7u);
    EXPECT_EQ(hello.clientId->text(), "install-1");
  }
}

TEST(V2HelloTest, DevFlagIsSetByVersionTextAndNeverCleared) {
  markDevBuildFromVersion("1.0.1+29");
  // Holds only while nothing earlier in the process has marked a dev build, since the flag cannot
  // be taken back.
  EXPECT_EQ(appHelloCaps(), 0u);
  markDevBuildFromVersion("2.0.0-dev.3");
  EXPECT_EQ(appHelloCaps(), 1u);
  EXPECT_EQ(v2BuildHello({}).caps, 1u);
  markDevBuildFromVersion("2.0.0");
  EXPECT_TRUE(isDevBuild());
}

}  // namespace
}  // namespace qv::v2
