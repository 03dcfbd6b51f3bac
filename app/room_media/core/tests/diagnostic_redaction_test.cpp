/*
 * Checks that secrets are masked before diagnostics become text. Free text is scanned for secret
 * names and their values, structured details lose secret members and very deep content, and the
 * line writer puts both together with a time stamp and a source. Expected outputs are compared in
 * full, so the harmless text around a secret has to survive as well.
 */
#include "room_media/core/diagnostic_redaction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qv::room_media {
namespace {

using Json = nlohmann::ordered_json;

TEST(RedactInlineSecrets, MasksEveryKindOfSecretValue) {
  // The name is kept and only its value is replaced, with any spaces or colon turned into a plain
  // equals sign. A longer name that ends in a secret word counts too, as mytoken shows. The short
  // name st is masked only after ? or &, so "last=2 st=3" stays. A name with no value after it is
  // left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"join?inviteKey=abc&token=def&room=r1",
       "join?inviteKey=[redacted]&token=[redacted]&room=r1"},
      {"login password: hunter2, retry", "login password=[redacted], retry"},
      {"PASSWORD=x", "PASSWORD=[redacted]"},
      {"access_hash=1 accessToken:2 capability = 3",
       "access_hash=[redacted] accessToken=[redacted] capability=[redacted]"},
      {"invite-key=k invite=i roomkey=r secret=s",
       "invite-key=[redacted] invite=[redacted] roomkey=[redacted] secret=[redacted]"},
      {"mytoken=zzz", "mytoken=[redacted]"},
      // The stream access token of an HLS address.
      {"play https://h/live.m3u8?st=abc123&x=1", "play https://h/live.m3u8?st=[redacted]&x=1"},
      {"list?a=1&st=tok", "list?a=1&st=[redacted]"},
      {"first=1 last=2 st=3", "first=1 last=2 st=3"},
      // JSON members keep a valid JSON shape.
      {R"(body {"token":"a\"b","name":"Ann"})", R"(body {"token":"[redacted]","name":"Ann"})"},
      {R"({"secret" : 42})", R"({"secret":"[redacted]"})"},
      // The credential after an authorization scheme goes too.
      {"Authorization: Bearer abc.def", "Authorization=[redacted]"},
      {"sent Bearer xyz to the relay", "sent Bearer [redacted] to the relay"},
      {"token=", "token="},
      {"no secrets here", "no secrets here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redactInlineSecrets(in), out) << in;
}

TEST(RedactDetails, DropsSecretKeysAndBoundsDepth) {
  // Secret members are removed whole, not masked, and case and underscores in their names do not
  // matter. A bare "key" goes but "keyboard" stays. Strings that remain, also those in lists, get
  // the inline masking. Nesting is cut at the value of "e", which is replaced by a marker.
  const Json details = Json::parse(R"({
    "roomKey": "k", "Room_Key": "k", "apiKey": "a", "key": "k", "myPrivateKey": "p",
    "audioBytes": 4, "keyboard": "qwerty", "user": "Ann",
    "note": "password: pw",
    "list": ["token=t", {"secret": 1, "ok": true}],
    "deep": {"a": {"b": {"c": {"d": {"e": {"f": 1}}}}}}
  })");
  EXPECT_EQ(redactDetails(details), Json::parse(R"({
    "keyboard": "qwerty", "user": "Ann",
    "note": "password=[redacted]",
    "list": ["token=[redacted]", {"ok": true}],
    "deep": {"a": {"b": {"c": {"d": {"e": "[omitted]"}}}}}
  })"));
}

TEST(ToRedactedLine, WritesTimeSourceMessageAndDetails) {
  // The line shows local time, so the zone is fixed to make the expected text the same on each
  // machine. tzset makes the C library take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  app::DiagnosticEntry entry{
      1'700'039'103'007, "lean", "relay token=abc ready",
      Json::parse(R"({"peer": "p1", "n": 2, "ok": [true, 1.5], "auth": "x"})")};
  EXPECT_EQ(toRedactedLine(entry),
            "[2023-11-15T09:05:03.007] lean: relay token=[redacted] ready {peer: p1, n: 2, ok: "
            "[true, 1.5]}");
  // With its only member removed, the details are empty and the line ends without braces, the same
  // as for null details.
  entry.details = Json::parse(R"({"authorization": "Bearer x"})");
  EXPECT_EQ(toRedactedLine(entry), "[2023-11-15T09:05:03.007] lean: relay token=[redacted] ready")
      << "no details remain";
  entry.details = nullptr;
  EXPECT_EQ(toRedactedLine(entry), "[2023-11-15T09:05:03.007] lean: relay token=[redacted] ready");
}

}  // namespace
}  // namespace qv::room_media
