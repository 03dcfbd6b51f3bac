/*
 * Cuts chat text into plain and link parts and opens a link on request. splitChatLinks walks the
 * pattern's matches from left to right, trims off what belongs to the surrounding sentence and has
 * chatLinkUri parse the rest; a match that fails either step stays plain text. No character is
 * lost: the part texts joined in order give the input back.
 */
#include "conversations/chat_links.h"

#include <QRegularExpression>

namespace qv::conv {

namespace {

// Either an address starting with a scheme or "www.", or a bare domain with
// one of the listed top-level names that no "@", word character, ".", "-"
// or "/" precedes (so e-mail addresses and other schemes give no link).
constexpr const char* kPattern =
    R"((?:https?://|www\.)[^\s<>"]+|(?<![@\w.\-/])(?:[a-z0-9](?:[a-z0-9\-]*[a-z0-9])?\.)+)"
    R"((?:com|net|org|io|co|app|dev|me|tv|gg|ly|xyz|info|biz|us|uk|de|fr|ca|au|eu|ru|jp|cn|in|br|it|es|nl|se|ch|live|link|site|online|store|shop|fm|ai))"
    R"((?::\d+)?(?:[/?#][^\s<>"]*)?(?![\w@\-]))";

QChar openerOf(QChar closer) {
  if (closer == u')') return u'(';
  if (closer == u']') return u'[';
  return u'{';
}

QString trimmed(QString link) {
  while (!link.isEmpty()) {
    const QChar last = link.back();
    if (QStringLiteral(".,;:!?'\"").contains(last)) {
      link.chop(1);
    } else if (last == u')' || last == u']' || last == u'}') {
      if (link.count(last) > link.count(openerOf(last))) {
        link.chop(1);
      } else {
        break;
      }
    } else {
      break;
    }
  }
  return link;
}

}  // namespace

const QRegularExpression& chatLinkPattern() {
  static const QRegularExpression pattern(QString::fromLatin1(kPattern),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

std::optional<QUrl> chatLinkUri(const QString& text) {
  static const QRegularExpression scheme(QStringLiteral("^https?://"),
                                         QRegularExpression::CaseInsensitiveOption);
  const QString address = scheme.match(text).hasMatch() ? text : QStringLiteral("https://") + text;
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString s = url.scheme().toLower();
  if (s != u"http" && s != u"https") return std::nullopt;
  return url;
}

std::vector<ChatTextPart> splitChatLinks(const QString& text) {
  std::vector<ChatTextPart> parts;
  qsizetype cursor = 0;
  auto matches = chatLinkPattern().globalMatch(text);
  while (matches.hasNext()) {
    const auto match = matches.next();
    const QString link = trimmed(match.captured(0));
    if (link.isEmpty()) continue;
    auto uri = chatLinkUri(link);
    // The cursor stays put, so the rejected text falls into the next plain part.
    if (!uri) continue;
    const qsizetype start = match.capturedStart(0);
    if (start > cursor) parts.push_back({text.mid(cursor, start - cursor), std::nullopt});
    parts.push_back({link, std::move(uri)});
    cursor = start + link.size();
  }
  if (cursor < text.size()) parts.push_back({text.mid(cursor), std::nullopt});
  return parts;
}

void openChatLink(const QUrl& uri, const ChatLinkLauncher& launcher) {
  const QString s = uri.scheme().toLower();
  // Any QUrl can be passed in, not just one from chatLinkUri, so the scheme is checked here as
  // well.
  if ((s != u"http" && s != u"https") || !launcher) return;
  try {
    launcher(uri);
  } catch (...) {
  }
}

}  // namespace qv::conv
