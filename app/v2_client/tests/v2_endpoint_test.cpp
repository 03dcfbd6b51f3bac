/*
 * Checks how an endpoint becomes the WebSocket addresses to dial. candidates() lists the main URL
 * and then the alternates, and wsUrl() turns each of them into its /v2 address.
 */
#include "v2_client/v2_endpoint.h"

#include <gtest/gtest.h>

namespace qv::v2 {
namespace {

TEST(V2EndpointTest, WebSocketUrls) {
  struct Case {
    const char* base;
    std::optional<QString> slug;
    const char* expected;
  };
  // The scheme maps to ws or wss; path and query of the base are dropped, host and port stay. An
  // empty slug counts as none. A slug is encoded as one segment, so "a/../b" cannot change the
  // path.
  const Case cases[] = {
      {"https://chat.example", std::nullopt, "wss://chat.example/v2"},
      {"wss://chat.example:8443/x?y=1", std::nullopt, "wss://chat.example:8443/v2"},
      {"http://127.0.0.1:9000", QString(), "ws://127.0.0.1:9000/v2"},
      {"ws://h", QStringLiteral("my room"), "ws://h/s/my%20room/v2"},
      {"HTTPS://h", QStringLiteral("a/../b?c#d"), "wss://h/s/a%2F..%2Fb%3Fc%23d/v2"},
      {"http://[::1]:7000", std::nullopt, "ws://[::1]:7000/v2"},
  };
  for (const Case& c : cases) {
    V2Endpoint e;
    e.url = QUrl(QString::fromLatin1(c.base));
    e.serverSlug = c.slug;
    EXPECT_EQ(e.wsUrl(e.url).toString(QUrl::FullyEncoded).toStdString(), c.expected) << c.base;
  }
}

TEST(V2EndpointTest, CandidatesKeepOrder) {
  V2Endpoint e;
  e.url = QUrl(QStringLiteral("https://a"));
  e.alternates = {QUrl(QStringLiteral("https://b")), QUrl(QStringLiteral("http://c:81"))};
  const auto c = e.candidates();
  ASSERT_EQ(c.size(), 3);
  EXPECT_EQ(c[0].host(), QStringLiteral("a"));
  EXPECT_EQ(c[2].port(), 81);
  EXPECT_EQ(e.wsUrl(c[2]).toString().toStdString(), "ws://c:81/v2");
}

}  // namespace
}  // namespace qv::v2
