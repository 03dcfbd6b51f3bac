// Web links in plain chat text: split a text into plain and link parts,
// turn a found link into an address, open an address.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace qv::conv {

struct ChatTextPart {
  QString text;             // as written in the message
  std::optional<QUrl> uri;  // set for a link
  bool operator==(const ChatTextPart&) const = default;
};

// Left to right; trailing punctuation and unbalanced closing brackets stay
// out of a link. An empty text gives no parts.
std::vector<ChatTextPart> splitChatLinks(const QString& text);

// The http or https address of a found link ("https://" in front of a bare
// one), or none.
std::optional<QUrl> chatLinkUri(const QString& text);

// The system's URL opener; false when it could not open the address.
using ChatLinkLauncher = std::function<bool(const QUrl& uri)>;

// Opens http and https addresses only; a failing launcher is ignored.
void openChatLink(const QUrl& uri, const ChatLinkLauncher& launcher);

// The pattern itself, for comparing against the bare match.
const class QRegularExpression& chatLinkPattern();

}  // namespace qv::conv
