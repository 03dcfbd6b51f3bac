/*
 * Pins down which invite links and local offer files are accepted, mostly through tables of texts.
 * In the link table a case without an origin must be refused; the offer table holds refusals only.
 * The two halves meet where the link built from an accepted offer is fed back through the link
 * parser, so a change to the link format has to keep both sides in step.
 */
#include "servers/invite_link.h"

#include <gtest/gtest.h>

#include <string>

#include "servers/local_server_offer.h"

namespace qv::servers {
namespace {

// 43 characters are what 32 bytes take in unpadded base64: 256 bits at 6 per character, rounded
// up.
const std::string kPin = "sha256:" + std::string(43, 'Q');

TEST(InviteLinks, SchemeAndWebLinks) {
  // The later fields default to none, so a refused case needs its text and an empty origin, and an
  // accepted case that names no id or pin expects them to be absent.
  struct Case {
    std::string text;
    std::optional<std::string> origin;  // none: refused
    std::optional<std::string> serverId = std::nullopt;
    std::optional<std::string> pin = std::nullopt;
  };
  // Lacks the invite on purpose: the cases append it together with the one thing they vary.
  const std::string base = "quorvanta-lantern://join?host=chat.example.org&server=srv-1";
  const Case cases[] = {
      {base + "&invite=code-42", "https://chat.example.org", "srv-1"},
      {"QUORVANTA-LIVE://JOIN/?invite=code-42&server=srv-1&host=chat.example.org",
       "https://chat.example.org", "srv-1"},
      {"quorvanta-connect://join?host=localhost:8080&server=srv-1&invite=code-42",
       "http://localhost:8080", "srv-1"},
      {"quorvanta-lantern://join?host=127.0.0.1%3A9000&server=srv-1&invite=code-42",
       "http://127.0.0.1:9000", "srv-1"},
      {"quorvanta-lantern://join?host=chat.example.org:8443&server=srv-1&invite=code-42",
       "https://chat.example.org:8443", "srv-1"},
      {base + "&invite=code-42&fp=" + kPin, "https://chat.example.org", "srv-1", kPin},
      {base + "&invite=code-42&fp=sha256:short", std::nullopt},
      {base + "&invite=code-42&invite=code-43", std::nullopt},
      {base + "&invite=code-42&room=lobby", std::nullopt},
      {base + "&invite=", std::nullopt},
      {base + "&&invite=code-42", std::nullopt},
      {base + "&invite=code-42&", std::nullopt},
      {base + "&=x&invite=code-42", std::nullopt},
      {base + "&invite=code-42%", std::nullopt},
      {"quorvanta-lantern://join:99?host=chat.example.org&server=srv-1&invite=code-42",
       std::nullopt},
      {"quorvanta-lantern://join/x?host=chat.example.org&server=srv-1&invite=code-42",
       std::nullopt},
      {"quorvanta-lantern://other?host=chat.example.org&server=srv-1&invite=code-42", std::nullopt},
      {"quorvanta-lantern://join?host=chat.example.org&invite=code-42", std::nullopt},
      {"quorvanta-lantern://join?host=chat.example.org:0&server=srv-1&invite=code-42",
       std::nullopt},
      {"quorvanta-lantern://join?host=chat.example.org:65536&server=srv-1&invite=code-42",
       std::nullopt},
      {"quorvanta-lantern://join?host=%5B::1%5D:80&server=srv-1&invite=code-42", std::nullopt},
      {base + "&invite=abc", std::nullopt},
      {base + "&invite=" + std::string(129, 'a'), std::nullopt},
      {base + "&invite=" + std::string(128, 'a'), "https://chat.example.org", "srv-1"},
      {base + "&invite=code.42", std::nullopt},
      {"quorvanta-lantern://join?host=chat.example.org&server=s.v1&invite=code-42", std::nullopt},
      {"https://chat.example.org/i/code-42", "https://chat.example.org"},
      {"  https://chat.example.org:8443/i/code-42\n", "https://chat.example.org:8443"},
      {"https://chat.example.org/i/code-42/", std::nullopt},
      {"https://chat.example.org/i/code-42?ref=x", std::nullopt},
      {"https://chat.example.org/i/code-42?", "https://chat.example.org"},
      {"http://localhost/i/code-42", std::nullopt},
      {"https://localhost/i/code-42", "https://localhost"},
      {"https://chat.example.org/j/code-42", std::nullopt},
      {"https://chat.example.org/i/code-42#", "https://chat.example.org"},
      {"https://chat.example.org/i/code-42#x", std::nullopt},
      {"https://chat.example.org/i/code 42", std::nullopt},
      {"https://chat.example.org/i/c\xC3\xB6"
       "de",
       std::nullopt},
      {"https://chat.example.org/i/" + std::string(2030, 'a'), std::nullopt},  // 2049 characters
      {"mailto:someone@example.org", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto link = InviteLink::parse(c.text);
    // Must be an ASSERT: the lines below dereference both optionals. On a mismatch the wrongly
    // accepted link is printed.
    ASSERT_EQ(link.has_value(), c.origin.has_value()) << (link ? link->toString() : "");
    if (!link) continue;
    EXPECT_EQ(link->origin.toString(), *c.origin);
    EXPECT_EQ(link->serverId, c.serverId);
    EXPECT_EQ(link->pin, c.pin);
    EXPECT_FALSE(link->code.empty());
  }
  // The text form shows the origin and the server id, or "-" without one, and leaves out the
  // invite code.
  EXPECT_EQ(InviteLink::parse(base + "&invite=code-42")->toString(),
            "InviteLink(https://chat.example.org, srv-1)");
  EXPECT_EQ(InviteLink::parse("https://chat.example.org/i/code-42")->toString(),
            "InviteLink(https://chat.example.org, -)");
}

// Pastes its arguments in without escaping: the servers must already be JSON text, and the origin
// may hold no quote or backslash.
std::string offerFile(const std::string& origin, const std::string& servers, int version = 1) {
  return R"({"version":)" + std::to_string(version) + R"(,"origin":")" + origin +
         R"(","servers":)" + servers + "}";
}

TEST(LocalOffers, ReadsTheFirstStandardElement) {
  const std::string standard = R"({"serverId":"dev-1","name":"Dev box","inviteCode":"inv-1"})";
  // The number and the element with an app of its own are passed over, so the third element is
  // taken.
  const auto offer = LocalServerOffer::parse(offerFile(
      "http://localhost:8080",
      R"([7,{"app":"studio","serverId":"st-1","name":"S","inviteCode":"x-11"},)" + standard + "]"));
  ASSERT_TRUE(offer);
  // The key is "local-" plus the server id, and the colon before the port is escaped as %3A in the
  // link.
  EXPECT_EQ(offer->localKey, "local-dev-1");
  EXPECT_EQ(offer->link,
            "quorvanta-lantern://join?host=localhost%3A8080&server=dev-1&invite=inv-1");
  // The round trip must turn %3A back into a colon and choose http again for localhost.
  const auto link = InviteLink::parse(offer->link);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->origin.toString(), "http://localhost:8080");

  // 65 characters, one more than a name may have.
  const std::string longName =
      R"({"serverId":"dev-1","name":")" + std::string(65, 'n') + R"(","inviteCode":"inv-1"})";
  // The long name stands before a valid element and still refuses the file: the first standard
  // element decides, with no search for a better one. The last text is padded with spaces, which
  // JSON allows, so its size alone is the reason for refusal.
  const struct {
    std::string text;
    const char* why;
  } refused[] = {
      {offerFile("https://localhost:8080", "[" + standard + "]"), "https"},
      {offerFile("http://127.0.0.2:8080", "[" + standard + "]"), "other loopback"},
      {offerFile("http://dev.example.org", "[" + standard + "]"), "not loopback"},
      {offerFile("http://localhost/api", "[" + standard + "]"), "path"},
      {offerFile("http://localhost?x=1", "[" + standard + "]"), "query"},
      {offerFile("http://me@localhost", "[" + standard + "]"), "user"},
      {offerFile("http://localhost", "[" + standard + "]", 2), "version 2"},
      {R"({"version":1,"origin":"http://localhost"})", "no servers"},
      {offerFile("http://localhost", "[" + longName + "," + standard + "]"), "long name first"},
      {offerFile("http://localhost", R"([{"serverId":"dev","name":"D","inviteCode":"inv-1"}])"),
       "short id"},
      {offerFile("http://localhost", R"([{"serverId":"dev-1","name":"D","inviteCode":"in.v"}])"),
       "dotted code"},
      {offerFile("http://localhost", R"([{"app":"studio","serverId":"dev-1","name":"D"}])"),
       "only other kinds"},
      {"[1]", "not an object"},
      {"{", "not JSON"},
      {offerFile("http://localhost", "[" + standard + "]") + std::string(16384, ' '), "over 16384"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(LocalServerOffer::parse(c.text)) << c.why;
  }
  // An app of null counts as no app, so the element is a standard one.
  EXPECT_TRUE(LocalServerOffer::parse(offerFile(
      "http://localhost", R"([{"app":null,"serverId":"dev-1","name":"D","inviteCode":"inv-1"}])")));
}

}  // namespace
}  // namespace qv::servers
