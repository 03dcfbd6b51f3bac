/*
 * Turns call alert data into text and back, without any state of its own. Activation arguments are
 * built from percent-encoded values and parsed by splitting first and decoding afterwards, so
 * encoded separators inside a value cannot break the structure. Pending events take a simpler
 * route: separators are stripped from the fields on writing, and the reader splits on them with no
 * unescaping. Both directions of the event format drop incomplete records and keep only the newest
 * ones.
 */
#include "desktop_calls/call_alert_codec.h"

#include <algorithm>

namespace qv::desktop_calls {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns -1 for anything but a hex digit; percentDecode() relies on that sign to reject a
// malformed escape.
int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

std::string withoutSeparators(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

QString percentEncode(const QString& text) {
  QString out;
  out.reserve(text.size() * 3);
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                       u == '-' || u == '.' || u == '_' || u == '~';
    if (plain) {
      out.append(c);
    } else if (u <= 0xFF) {
      // The escape holds the UTF-16 unit, not UTF-8 bytes: "é" (0xE9) becomes "%E9", not "%C3%A9".
      out.append(QLatin1Char('%'));
      out.append(QLatin1Char(kHexDigits[u >> 4]));
      out.append(QLatin1Char(kHexDigits[u & 0xF]));
    } else {
      out.append(QLatin1String("%u"));
      // Takes the four hex digits from the top down: the euro sign, 0x20AC, gives 2, 0, A, C and
      // so "%u20AC".
      for (int shift = 12; shift >= 0; shift -= 4)
        out.append(QLatin1Char(kHexDigits[(u >> shift) & 0xF]));
    }
  }
  return out;
}

QString percentDecode(const QString& text) {
  QString out;
  out.reserve(text.size());
  const int n = static_cast<int>(text.size());
  for (int i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('%')) {
      out.append(c);
      continue;
    }
    // The bound guarantees that all four digits after "%u" exist. If one is not hex, the attempt
    // falls through; "u" is no hex digit either, so the two-digit form fails as well and the "%"
    // is copied as it stands.
    if (i + 5 < n && text.at(i + 1) == QLatin1Char('u')) {
      int value = 0;
      bool ok = true;
      for (int k = 2; k <= 5 && ok; ++k) {
        const int h = hexValue(text.at(i + k));
        ok = h >= 0;
        value = value * 16 + h;
      }
      if (ok) {
        out.append(QChar(static_cast<char16_t>(value)));
        // Skips the five units after the "%"; the loop's own increment steps over the "%" itself.
        i += 5;
        continue;
      }
    }
    if (i + 2 < n) {
      const int hi = hexValue(text.at(i + 1));
      const int lo = hexValue(text.at(i + 2));
      if (hi >= 0 && lo >= 0) {
        out.append(QChar(static_cast<char16_t>(hi * 16 + lo)));
        i += 2;
        continue;
      }
    }
    // Reached for a stray or cut-off escape: "100%" and "%2" come back unchanged, and the units
    // after the "%" are then read as ordinary text.
    out.append(c);
  }
  return out;
}

QString toastArguments(const QString& action, const QString& uuid) {
  return QStringLiteral("action=") + percentEncode(action) + QStringLiteral("&uuid=") +
         percentEncode(uuid);
}

ToastActivation parseToastArguments(const QString& arguments) {
  ToastActivation parsed;
  for (const QString& piece : arguments.split(QLatin1Char('&'))) {
    // Splits at the first "=", so further ones belong to the value. Pieces without "=" and unknown
    // keys are ignored, and a repeated key keeps its last value.
    const int eq = piece.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString key = piece.left(eq);
    const QString value = percentDecode(piece.mid(eq + 1));
    if (key == QLatin1String("action")) {
      parsed.action = value;
    } else if (key == QLatin1String("uuid")) {
      parsed.uuid = value;
    } else if (key == QLatin1String("ringId")) {
      parsed.ringId = value;
    } else if (key == QLatin1String("sealed")) {
      parsed.sealed = value;
    }
  }
  const bool known = parsed.action == QLatin1String("answer") ||
                     parsed.action == QLatin1String("decline") ||
                     parsed.action == QLatin1String("open");
  // Everything is cleared, not just the bad field, because ToastActivation::valid() looks at the
  // uuid alone and would otherwise accept an unknown action.
  if (parsed.uuid.isEmpty() || !known) return {};
  return parsed;
}

QString xmlEscape(const QString& text) {
  QString out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again. Text that
  // is already escaped does get escaped a second time.
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"':
        out.append(QLatin1String("&quot;"));
        break;
      case '&':
        out.append(QLatin1String("&amp;"));
        break;
      case '\'':
        out.append(QLatin1String("&apos;"));
        break;
      case '<':
        out.append(QLatin1String("&lt;"));
        break;
      case '>':
        out.append(QLatin1String("&gt;"));
        break;
      default:
        out.append(c);
    }
  }
  return out;
}

std::string formatPendingEvents(const std::vector<CallAlertEvent>& events) {
  std::vector<std::string> lines;
  for (const CallAlertEvent& e : events) {
    const std::string type = withoutSeparators(e.type);
    const std::string uuid = withoutSeparators(e.uuid);
    // Checked after stripping, so a uuid made only of tabs counts as empty and its event is
    // dropped.
    if (type.empty() || uuid.empty()) continue;
    std::string line = type + '\t' + uuid;
    const std::string ring = withoutSeparators(e.ringId);
    const std::string sealed = withoutSeparators(e.sealed);
    // Both fields are written even when one is empty, since the reader accepts two or four fields
    // but not three. With sealed data alone, two tabs stand next to each other.
    if (!ring.empty() || !sealed.empty()) line += '\t' + ring + '\t' + sealed;
    lines.push_back(line + '\n');
  }
  // Counts the lines kept, not the events passed in, so skipped events do not use up places. With
  // 23 lines the first 3 are left out and the order of the rest is unchanged.
  const std::size_t skip = lines.size() > kMaxPendingEvents ? lines.size() - kMaxPendingEvents : 0;
  std::string out;
  for (std::size_t i = skip; i < lines.size(); ++i) out += lines[i];
  return out;
}

std::vector<CallAlertEvent> parsePendingEvents(const std::string& text) {
  std::vector<CallAlertEvent> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without its LF is still read; start then moves past the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
      const std::size_t tab = line.find('\t', from);
      // Empty fields are kept, including one after a trailing tab, so "push", tab, id, tab counts
      // as three fields and is rejected below.
      fields.push_back(
          line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if ((fields.size() != 2 && fields.size() != 4) || fields[0].empty() || fields[1].empty())
      continue;
    CallAlertEvent event{fields[0], fields[1], {}, {}};
    if (fields.size() == 4) {
      event.ringId = fields[2];
      event.sealed = fields[3];
    }
    out.push_back(std::move(event));
    // Trimming after each push drops the oldest record as soon as there are 21, so the list never
    // grows with the length of the text.
    if (out.size() > kMaxPendingEvents) out.erase(out.begin());
  }
  return out;
}

}  // namespace qv::desktop_calls
