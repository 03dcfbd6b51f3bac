/*
 * Folds text for searching by lower-casing it and then replacing the code points found in a fixed
 * table, so "Straße" becomes "strasse". The table lists lower-case letters only, which is why
 * lower-casing has to come first. Code points without an entry pass through unchanged.
 */
#include "conversations/search_folding.h"

#include <QHash>

namespace qv::conv {

namespace {

const QHash<char32_t, QString>& table() {
  static const QHash<char32_t, QString> folding = [] {
    QHash<char32_t, QString> t;
    const std::pair<const char16_t*, const char*> groups[] = {
        {u"àáâãäåāăą", "a"}, {u"çćĉċč", "c"}, {u"ďđ", "d"},        {u"èéêëēĕėęě", "e"},
        {u"ĝğġģ", "g"},      {u"ĥħ", "h"},    {u"ìíîïĩīĭįı", "i"}, {u"ĵ", "j"},
        {u"ķ", "k"},         {u"ĺļľŀł", "l"}, {u"ñńņňŉ", "n"},     {u"òóôõöøōŏő", "o"},
        {u"ŕŗř", "r"},       {u"śŝşšș", "s"}, {u"ţťŧț", "t"},      {u"ùúûüũūŭůűų", "u"},
        {u"ŵ", "w"},         {u"ýÿŷ", "y"},   {u"źżž", "z"},       {u"ß", "ss"},
        {u"æ", "ae"},        {u"œ", "oe"},
    };
    for (const auto& [letters, plain] : groups) {
      // Walks single UTF-16 units up to the terminating zero, so a listed letter must fit in one
      // unit.
      for (const char16_t* c = letters; *c; ++c) t.insert(*c, QString::fromLatin1(plain));
    }
    return t;
  }();
  return folding;
}

}  // namespace

QString foldForSearch(const QString& text) {
  const QString lower = text.toLower();
  const auto& t = table();
  QString out;
  // Only a first guess at the size: ß, æ and œ each grow to two letters.
  out.reserve(lower.size());
  for (char32_t cp : lower.toUcs4()) {
    if (auto it = t.find(cp); it != t.end()) {
      out += *it;
    } else {
      out += QString::fromUcs4(&cp, 1);
    }
  }
  return out;
}

}  // namespace qv::conv
