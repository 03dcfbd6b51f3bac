/*
 * Checks which session tokens LeanQuicConfig accepts and that neither its errors nor its text form
 * show one. Bad tokens go through withToken, which fixes the other arguments, and the fields of
 * each error are compared.
 */
#include <gtest/gtest.h>

#include "lean/lean_exception.h"
#include "lean/quic/lean_quic_config.h"

namespace qv::lean {
namespace {

LeanQuicConfig withToken(std::optional<std::string> token) {
  return LeanQuicConfig("example.org", 4433, "cred", std::nullopt, std::string(),
                        QuicAuthKind::member, std::move(token));
}

TEST(LeanQuicConfig, ChecksTheSessionTokenWithoutEverShowingIt) {
  struct Case {
    std::string token;
    const char* message;
    std::string invalid;
  };
  // Length errors report the byte count. Character errors report only a length: "secret token" has
  // 12 characters, the space being the bad one.
  const Case bad[] = {
      {std::string(257, 'k'), "1..256 bytes", "257"},
      {"", "1..256 bytes", "0"},
      {"secret token", "visible ASCII only", "<12 chars>"},
      {"secret\x7f", "visible ASCII only", "<7 chars>"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.message);
    try {
      withToken(c.token);
      ADD_FAILURE() << "accepted";
    } catch (const LeanArgumentError& e) {
      EXPECT_EQ(e.name(), "sessionToken");
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.invalidValue(), c.invalid);
      // Searching for an empty string finds it at position 0, so the empty token would fail this
      // check.
      if (!c.token.empty()) {
        EXPECT_EQ(std::string(e.what()).find(c.token), std::string::npos);
      }
    }
  }
  EXPECT_EQ(withToken(std::string(256, 'k')).toString(),
            "LeanQuicConfig(example.org:4433, sessionToken: <redacted>)");
  const LeanQuicConfig none = withToken(std::nullopt);
  EXPECT_EQ(none.toString(), "LeanQuicConfig(example.org:4433, sessionToken: none)");
  EXPECT_EQ(none.clientId(), std::nullopt);  // empty counts as none
  EXPECT_EQ(none.appVersion(), "1.0.1+29");
}

}  // namespace
}  // namespace qv::lean
