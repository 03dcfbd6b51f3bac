/*
 * Tests the URI parser and the resolution of references that the playlist code builds on. The
 * first test resolves the examples of RFC 3986 against their common base and compares the
 * recomposed text, so parsing, dot-segment removal and toString are checked together. The second
 * covers refused text and the parts of an accepted URI.
 */
#include <gtest/gtest.h>

#include "hls/hls_uri.h"

namespace qv::hls {
namespace {

TEST(HlsUri, ReferencesResolveAsRfc3986SectionFiveSays) {
  // References replace what follows the base's last slash, so ../g drops d;p and then c, giving
  // /b/g. Extra ../ steps stop at the root.
  const auto base = HlsUri::parseAbsolute("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    const char* reference;
    const char* target;
  };
  // RFC 3986 5.4.1 and 5.4.2.
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const auto t = resolveReference(*base, c.reference);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->toString(), c.target);
  }
}

TEST(HlsUri, MalformedTextIsRefused) {
  // In order: a space, a control character, an unclosed bracket, a port above 65535, a port with a
  // letter, a scheme that begins with a digit, invalid UTF-8, and DEL.
  for (const char* text : {"http://a/b c", "http://a/\x01", "http://[::1/x", "http://h:99999/",
                           "http://h:8a/", "1http://a/", "http://a/\xC3\x28", "http://a/\x7F"})
    EXPECT_FALSE(HlsUri::parseReference(text)) << text;
  EXPECT_FALSE(HlsUri::parseAbsolute("/relative/only"));
  EXPECT_FALSE(HlsUri::parseAbsolute("https:///no-host"));
  const auto u = HlsUri::parseAbsolute("HTTPS://user:pw@Example.ORG:8443/p?q=1#f");
  ASSERT_TRUE(u);
  // The scheme is stored in lower case, while the host is lowered on request through lowerHost.
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->hasUserinfo);
  EXPECT_EQ(u->lowerHost(), "example.org");
  EXPECT_EQ(u->effectivePort(), 8443);
  EXPECT_EQ(HlsUri::parseAbsolute("https://h/")->effectivePort(), 443);
  EXPECT_EQ(HlsUri::parseAbsolute("http://[::1]:81/x")->host, "[::1]");
}

}  // namespace
}  // namespace qv::hls
