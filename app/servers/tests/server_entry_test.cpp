/*
 * Checks the rules that turn outside text and JSON into server values: origins, host names,
 * display names, host announcements, expiries and the built-in server. Most tests run a table of
 * inputs through a free function and compare the normalized result, where an empty optional means
 * refused. Entries are built from a small sample and changed through methods that return copies,
 * with the current time passed in as a number. Only the time zone test touches state of the whole
 * process.
 */
#include "servers/server_entry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "servers/server_text.h"

namespace qv::servers {
namespace {

using nlohmann::json;
// The LL suffix keeps the arithmetic in 64 bits. Thirty of these days are 2,592,000,000 ms, more
// than a 32-bit int can hold.
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

TEST(ServerEndpoint, NormalizesOriginsAndRefusesEverythingElse) {
  // 63 characters is the longest label DNS allows; the table holds this one and the same name with
  // 64.
  const std::string label63 = "https://" + std::string(63, 'a') + ".org";
  struct Case {
    std::string text;
    std::optional<std::string> expected;  // none: refused
  };
  // Accepted text comes back in lower case, without surrounding blanks, a lone final slash or the
  // default port 443. Plain http passes only for localhost and 127.0.0.1. The ports 0 and 65536
  // lie just outside the valid range.
  const Case cases[] = {
      {"HTTPS://Chat.Example.ORG:8443/", "https://chat.example.org:8443"},
      {"  https://chat.example.org  ", "https://chat.example.org"},
      {"https://chat.example.org:443", "https://chat.example.org"},
      {"https://chat.example.org/rooms", std::nullopt},
      {"https://user@chat.example.org", std::nullopt},
      {"https://chat.example.org?x=1", std::nullopt},
      {"https://chat.example.org#top", std::nullopt},
      {"http://chat.example.org", std::nullopt},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"https://10.1.2.3", "https://10.1.2.3"},
      {"https://chat.example.org:0", std::nullopt},
      {"https://chat.example.org:65536", std::nullopt},
      {"https://chat.example.org:", std::nullopt},
      {"ftp://chat.example.org", std::nullopt},
      {"https://[::1]:443", std::nullopt},
      {"https://chat_room.example.org", std::nullopt},
      {"https://chat..example.org", std::nullopt},
      {"https://-chat.example.org", std::nullopt},
      {"https://" + std::string(64, 'a') + ".org", std::nullopt},
      {label63, label63},
      {"https://chat.example.org/%zz", std::nullopt},
      {"https://chat example.org", std::nullopt},
      {"chat.example.org", std::nullopt},
      {"https://" + std::string(500, 'a') + ".org", std::nullopt},  // 512 characters, long label
      {std::string(513, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto origin = normalizeServerEndpointText(c.text);
    // Turns the origin into text first so that a refusal and a value can be compared in one
    // expectation.
    EXPECT_EQ(origin ? std::optional(origin->toString()) : std::nullopt, c.expected);
  }
  // A JSON value that is not a string is refused like bad text and does not throw.
  EXPECT_FALSE(normalizeServerEndpoint(json(42)));
}

TEST(ServerEndpoint, HostNames) {
  struct Case {
    std::string host;
    bool valid;
    bool plainDns;
  };
  // The two checks differ on purpose in some rows: isValidHostName takes localhost and IPv4
  // addresses but insists on lower case, while isPlainDnsName rejects those and ignores case.
  const Case cases[] = {
      {"chat.example.org", true, true},
      {"a1.b", true, true},
      {"localhost", true, false},
      {"127.0.0.1", true, false},
      {"Chat.example.org", false, true},  // a plain name once lower-cased
      {"a--b.example", true, true},
      {"-a.example", false, false},
      {"a-.example", false, false},
      {"a.example.", false, false},
      {std::string(64, 'a') + ".org", false, false},
      {"a_b.org", false, false},
      {"[::1]", false, false},
      {"", false, false},
      {std::string(254, 'a'), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isValidHostName(c.host), c.valid);
    EXPECT_EQ(isPlainDnsName(c.host), c.plainDns);
  }
}

// A minimal entry with no pin, resolved id, reported name or previous endpoint, so each test adds
// just the part it is about.
ServerEntry invited() {
  ServerEntry e;
  e.id = "srv-1";
  e.name = "Night Owls";
  e.endpoint = ServerOrigin("https", "owls.example.org");
  e.memberToken = "tok";
  return e;
}

TEST(ServerEntryValues, CandidatesKeepAPreviousEndpointForThirtyDays) {
  const std::int64_t now = 1'700'000'000'000;
  const ServerEntry moved =
      invited().withAdoptedEndpoint(ServerOrigin("https", "new.example.org"), now - 29 * kDayMs);
  // An assertion that stops the test, because the next line indexes the second element.
  ASSERT_EQ(moved.candidateEndpoints(now).size(), 2u);
  EXPECT_EQ(moved.candidateEndpoints(now)[1].host(), "owls.example.org");
  // The move was stamped 29 days before now, so one day later its age is exactly 30 days. The old
  // endpoint is already gone by then: the limit itself is excluded.
  EXPECT_EQ(moved.candidateEndpoints(now + kDayMs).size(), 1u);  // 30 days
  ServerEntry same = moved;
  // A previous endpoint equal to the current one must not be listed twice.
  same.previousEndpoint = same.endpoint;
  EXPECT_EQ(same.candidateEndpoints(now).size(), 1u);
}

TEST(ServerEntryValues, ConnectionEndpointSlugs) {
  const std::int64_t now = 1'700'000'000'000;
  const ServerEntry builtIn = ServerEntry::builtInFrom(
      standardDefaultServerNamed(ServerOrigin("https", "live.example.org")));
  EXPECT_FALSE(builtIn.connectionEndpoint(now).serverSlug);

  ServerEntry local = invited();
  // The entry still has the id srv-1, so it is the local http endpoint that suppresses the slug.
  local.endpoint = ServerOrigin("http", "127.0.0.1", 8080);
  EXPECT_FALSE(local.connectionEndpoint(now).serverSlug);

  ServerEntry resolved = invited();
  resolved.resolvedServerId = "wire-7";
  resolved.pin = "sha256:" + std::string(43, 'A');
  // The move returns a changed copy, so resolved keeps its old endpoint and can still serve for
  // comparison. Pin and resolved id travel along with the copy.
  const ConnectionEndpoint c =
      resolved.withAdoptedEndpoint(ServerOrigin("https", "b.example.org"), now)
          .connectionEndpoint(now);
  EXPECT_EQ(c.serverSlug, "wire-7");
  EXPECT_EQ(c.pin, resolved.pin);
  ASSERT_EQ(c.alternates.size(), 1u);
  EXPECT_EQ(c.alternates[0].host(), "owls.example.org");
  // Without a resolved id the slug falls back to the entry's own id.
  EXPECT_EQ(invited().connectionEndpoint(now).serverSlug, "srv-1");
}

TEST(ServerEntryValues, DisplayNames) {
  ServerEntry builtIn = ServerEntry::builtInFrom(
      standardDefaultServerNamed(ServerOrigin("https", "live.example.org")));
  builtIn.reportedName = "Something Else";
  EXPECT_EQ(builtIn.displayName(), "Hushlantern");
  // For the built-in entry a reported name shows only while its own name is the standard one. A
  // custom name such as the one above wins, whereas an invited entry always prefers the reported
  // name.
  builtIn.name = "Quorvanta";
  EXPECT_EQ(builtIn.displayName(), "Something Else");
  ServerEntry e = invited();
  EXPECT_EQ(e.displayName(), "Night Owls");
  EXPECT_EQ(e.withReportedName("Owls HQ").displayName(), "Owls HQ");
  EXPECT_EQ(e.toString(), "ServerEntry(Night Owls, https://owls.example.org)");
  EXPECT_EQ(e.withToken("t2", std::nullopt, std::nullopt).resolvedServerId, std::nullopt);
  EXPECT_EQ(e.withToken("t2", 5, "wire").resolvedServerId, "wire");
}

TEST(ServerNames, Cleaning) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
  std::string sixtyFour, sixtyFive;
  // 64 of these are 64 code points but 128 UTF-16 units and 256 bytes, so the tests below can tell
  // which unit a limit counts.
  for (int i = 0; i < 64; ++i) sixtyFour += emoji;
  sixtyFive = sixtyFour + emoji;
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Blanks are trimmed at the ends, non-ASCII ones too, but an invisible or control character
  // refuses the whole name. When adding rows, mind that a hex escape swallows every hex digit
  // after it: a letter from a to f right behind one would become part of it.
  const Case cases[] = {
      {"  Night Owls \t", "Night Owls"},
      {"\xC2\xA0Owls\xE3\x80\x80", "Owls"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Owls\xE2\x80\x8D", std::nullopt},  // U+200D
      {"Owls\xE2\x80\xAE", std::nullopt},  // U+202E
      {"Ow\x01ls", std::nullopt},
      {"Ow\xC2\x85ls", std::nullopt},  // U+0085 inside
      {"Ow\xEF\xBB\xBFls", std::nullopt},
      {sixtyFour, sixtyFour},
      {sixtyFive, std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanServerNameText(c.in), c.out);
  }
  EXPECT_EQ(cleanServerName(json(7)), std::nullopt);
  // cleanServerNameText() accepts this same string because it counts code points; checkedName()
  // counts UTF-16 units.
  EXPECT_EQ(checkedName(sixtyFour), std::nullopt);  // 128 UTF-16 units
  EXPECT_EQ(checkedName(" Owls "), "Owls");
  EXPECT_EQ(checkedName("Owls\t1"), std::nullopt);
}

TEST(PrimaryHost, Announcements) {
  // Unusable items in the list, here an IP address and a number, are skipped without failing the
  // announcement. The primary host is lower-cased before it is looked up in the list.
  const auto info = PrimaryHostInfo::parse(
      json("Chat.Example.ORG"), json::array({"chat.example.org", "10.0.0.1", 7, "b.example.org"}));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->primaryHost(), "chat.example.org");
  EXPECT_EQ(info->hosts(), (std::vector<std::string>{"chat.example.org", "b.example.org"}));

  EXPECT_FALSE(PrimaryHostInfo::parse(json("localhost"), json::array({"localhost"})));
  EXPECT_FALSE(PrimaryHostInfo::parse(json("a.example.org"), json::array({"b.example.org"})));
  EXPECT_FALSE(PrimaryHostInfo::parse(json("a.example.org"), json("a.example.org")));
  // Eight generated names plus the primary host make nine. Each is valid and the primary is
  // present, so the length of the list is what gets it refused.
  json nine = json::array();
  for (int i = 0; i < 8; ++i) nine.push_back("h" + std::to_string(i) + ".example.org");
  nine.push_back("a.example.org");
  EXPECT_FALSE(PrimaryHostInfo::parse(json("a.example.org"), nine));
  EXPECT_TRUE(PrimaryHostInfo::validated("a.example.org", {"x", "A.example.org"}));
}

TEST(Expiries, RepliesAndTokens) {
  // The size of the number decides its unit: below 100,000,000,000 it is taken as seconds and
  // multiplied by 1000, from there on as milliseconds.
  EXPECT_EQ(parseExpiry(json(99'999'999'999LL)), 99'999'999'999'000LL);  // seconds, year 5138
  EXPECT_EQ(parseExpiry(json(100'000'000'000LL)), 100'000'000'000LL);    // milliseconds, 1973
  EXPECT_EQ(parseExpiry(json(1'700'000'000)), parseExpiry(json(1'700'000'000'000LL)));
  // The fraction is dropped before scaling, so .9 does not become 900 ms.
  EXPECT_EQ(parseExpiry(json(1'700'000'000.9)), 1'700'000'000'000LL);
  // 12:00 at +02:00 is 10:00 UTC, the same instant as in the next line apart from its 250 ms.
  EXPECT_EQ(parseExpiry(json("2024-05-01T12:00:00+02:00")), 1'714'557'600'000LL);
  EXPECT_EQ(parseExpiry(json("2024-05-01T10:00:00.250Z")), 1'714'557'600'250LL);
  EXPECT_EQ(parseExpiry(json("yesterday")), std::nullopt);
  EXPECT_EQ(parseExpiry(json("2024-02-30T00:00:00Z")), std::nullopt);
  EXPECT_EQ(parseExpiry(json(true)), std::nullopt);
  EXPECT_EQ(parseExpiry(json()), std::nullopt);
  // A number too large to be an instant throws, while input that is no expiry at all gives an
  // empty result. Callers have to handle both.
  EXPECT_THROW(parseExpiry(json(1e300)), ExpiryOutOfRange);
  EXPECT_THROW(parseExpiry(json(9'000'000'000'000'000LL)), ExpiryOutOfRange);

  // base64url("m|srv-1|1714557600000") without padding.
  EXPECT_EQ(memberTokenExpiry("bXxzcnYtMXwxNzE0NTU3NjAwMDAw.sig"), 1'714'557'600'000LL);
  // Dropping the dot and what follows gives the same expiry, since the time is read from the part
  // before it.
  EXPECT_EQ(memberTokenExpiry("bXxzcnYtMXwxNzE0NTU3NjAwMDAw"), 1'714'557'600'000LL);
  EXPECT_EQ(memberTokenExpiry("bXxzcnYtMXxzb29u.sig"), std::nullopt);  // "m|srv-1|soon"
  EXPECT_EQ(memberTokenExpiry("!!!.sig"), std::nullopt);
  EXPECT_EQ(memberTokenExpiry(".sig"), std::nullopt);
}

TEST(Expiries, LocalTimeWithoutAZone) {
  const char* saved = std::getenv("TZ");
  // POSIX zone strings count hours west of Greenwich as positive, so 07:00 local time is 10:00
  // UTC.
  setenv("TZ", "UTC+3", 1);  // three hours behind UTC
  // Makes the C library read TZ again; changing the variable alone need not affect conversions.
  tzset();
  EXPECT_EQ(parseIsoInstant("2024-05-01 07:00:00"), 1'714'557'600'000LL);
  if (saved)
    setenv("TZ", saved, 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(DefaultServers, TheStandardOriginAlwaysWins) {
  const ServerOrigin standard("https", "live.example.org");
  const DefaultServer shell{"quorvanta", "Hushlantern", ServerOrigin("https", "other.example")};
  // Id and name come from the first argument, the endpoint from the second: other.example is
  // discarded.
  const DefaultServer resolved = resolveDefaultServer(shell, standard);
  EXPECT_EQ(resolved.endpoint, standard);
  EXPECT_EQ(resolved.name, "Hushlantern");
  EXPECT_EQ(DefaultServer::standard(standard).name, "Quorvanta");
  EXPECT_EQ(resolved.toString(), "DefaultServer(quorvanta, Hushlantern, https://live.example.org)");
  EXPECT_EQ(liveServerUri().scheme(), "https");
  // The comparison is case-sensitive, so the capitalized spelling is an ordinary id.
  EXPECT_TRUE(isReservedServerId("quorvanta"));
  EXPECT_FALSE(isReservedServerId("Quorvanta"));
}

}  // namespace
}  // namespace qv::servers
