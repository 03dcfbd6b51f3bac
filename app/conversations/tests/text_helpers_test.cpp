/*
 * Checks the pure text helpers behind name search and chat links. Folding is tested alone and then
 * through filterByName, which folds both query and names. Link splitting is compared in a readable
 * form, and opening goes through a launcher that records its calls, so no browser is needed.
 */
#include <gtest/gtest.h>

#include "conversations/chat_links.h"
#include "conversations/search_folding.h"

namespace qv::conv {
namespace {

TEST(SearchFoldingTest, CaseAndLatinAccentsFold) {
  // Folding can lengthen a text: ß becomes "ss" and Æ becomes "ae", so positions in the folded
  // text do not fit the original.
  const std::pair<QString, QString> cases[] = {
      {u"Élodie"_qs, u"elodie"_qs},   {u"STRAẞE"_qs, u"strasse"_qs}, {u"Straße"_qs, u"strasse"_qs},
      {u"ØYSTEIN"_qs, u"oystein"_qs}, {u"Æsir"_qs, u"aesir"_qs},     {u"Œuvre"_qs, u"oeuvre"_qs},
      {u"ΣΟΦΙΑ"_qs, u"σοφια"_qs},     {u"МИР"_qs, u"мир"_qs},        {u"a-1 b!"_qs, u"a-1 b!"_qs},
  };
  for (const auto& [text, folded] : cases)
    EXPECT_EQ(foldForSearch(text), folded) << text.toStdString();
}

TEST(SearchFoldingTest, FilterKeepsMatchesInOrder) {
  const std::vector<QString> names{u"Élodie"_qs, u"Straße Team"_qs, u"Bob"_qs, u"elo"_qs};
  const std::function<QString(const QString&)> self = [](const QString& s) { return s; };
  // The query is trimmed and folded to "elo", which is found in "elodie" and "elo"; the results
  // keep their original spelling.
  EXPECT_EQ(filterByName(names, u"  ELO "_qs, self),
            (std::vector<QString>{u"Élodie"_qs, u"elo"_qs}));
  EXPECT_EQ(filterByName(names, u"strass"_qs, self), std::vector<QString>{u"Straße Team"_qs});
  // ß folds to "ss" and so matches inside "strasse team". A query of blanks filters nothing.
  EXPECT_EQ(filterByName(names, u"ß"_qs, self), std::vector<QString>{u"Straße Team"_qs});
  EXPECT_EQ(filterByName(names, u"   "_qs, self), names);
  EXPECT_TRUE(filterByName(names, u"zed"_qs, self).empty());
}

// Writes a link as <shown text|target> and plain text as it is, so one comparison covers both the
// split points and the targets.
std::vector<std::string> described(const QString& text) {
  std::vector<std::string> out;
  for (const auto& part : splitChatLinks(text)) {
    out.push_back(part.uri ? "<" + part.text.toStdString() + "|" +
                                 part.uri->toString().toStdString() + ">"
                           : part.text.toStdString());
  }
  return out;
}

TEST(ChatLinksTest, TextSplitsIntoPlainAndLinkParts) {
  using V = std::vector<std::string>;
  // A closing bracket belongs to the link only if it was opened inside it, as in Foo_(bar). Final
  // punctuation stays plain, and a host without a scheme gets https while its shown text stays as
  // typed.
  const std::pair<QString, V> cases[] = {
      {u"see (https://example.com/a)."_qs,
       V{"see (", "<https://example.com/a|https://example.com/a>", ")."}},
      {u"https://en.wikipedia.org/wiki/Foo_(bar) ok"_qs,
       V{"<https://en.wikipedia.org/wiki/Foo_(bar)|https://en.wikipedia.org/wiki/Foo_(bar)>",
         " ok"}},
      {u"mail me@example.com now"_qs, V{"mail me@example.com now"}},
      {u"go to www.example.com!"_qs, V{"go to ", "<www.example.com|https://www.example.com>", "!"}},
      {u"EXAMPLE.COM"_qs, V{"<EXAMPLE.COM|https://example.com>"}},
      {u"example.community"_qs, V{"example.community"}},
      {u"api.example.co.uk:8080/path?q=1"_qs,
       V{"<api.example.co.uk:8080/path?q=1|https://api.example.co.uk:8080/path?q=1>"}},
      {u"ftp://example.com"_qs, V{"ftp://example.com"}},
      {u"two: a.io, b.dev"_qs, V{"two: ", "<a.io|https://a.io>", ", ", "<b.dev|https://b.dev>"}},
      {u""_qs, V{}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(described(text), parts) << text.toStdString();
}

TEST(ChatLinksTest, OnlyWebAddressesAreOpened) {
  EXPECT_FALSE(chatLinkUri(u"https://"_qs));
  EXPECT_EQ(chatLinkUri(u"HTTP://Example.com"_qs)->scheme(), u"http"_qs);
  std::vector<QUrl> opened;
  // Records the address before throwing, so the list shows what was attempted. The exception must
  // not leave openChatLink, or the calls after the first would not run.
  const ChatLinkLauncher launcher = [&](const QUrl& u) -> bool {
    opened.push_back(u);
    throw std::runtime_error("no browser");  // ignored
  };
  openChatLink(QUrl(u"https://example.com"_qs), launcher);
  openChatLink(QUrl(u"file:///etc/passwd"_qs), launcher);
  openChatLink(QUrl(u"javascript:alert(1)"_qs), launcher);
  // One entry: the file and javascript addresses are dropped before the launcher is called.
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl(u"https://example.com"_qs)});
}

}  // namespace
}  // namespace qv::conv
