/*
 * Checks text and JSON from outside and turns them into server origins, host announcements and
 * expiry times, and derives changed server entries from existing ones. Endpoint text runs through
 * UTF-8 decoding, URI parsing and the host name rules before it becomes a ServerOrigin; announced
 * hosts go through the same label rules. Expiries from replies and from tokens both end as
 * milliseconds within kMaxInstantMs. The with... methods change a copy, so an entry that was
 * already handed out keeps its values. The parsers answer refused input with an empty optional,
 * while a numeric expiry out of range and an unusable built-in origin throw.
 */
#include "servers/server_entry.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <ctime>
#include <regex>

#include "net/origin_policy.h"
#include "servers/server_text.h"

#ifndef QV_LIVE_ORIGIN
// A build may define its own value. It has to pass normalizeServerEndpointText, or liveServerUri
// throws.
#define QV_LIVE_ORIGIN "https://live.quorvanta.invalid"
#endif

namespace qv::servers {

bool isReservedServerId(std::string_view id) {
  return id == kBuiltInServerId;
}

// Lengths are counted in bytes, and the default minimum of 4 also refuses the empty text. The cast
// is needed because std::isalnum is undefined for negative char values.
bool isIdText(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

// Upper-case letters fail here, so callers lower the name first. The loop also checks the label
// after the last dot, which makes "a..b" and "a." fail on an empty label.
bool isValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63) return false;
    for (std::size_t i = 0; i < label.size(); ++i) {
      const char c = label[i];
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      // A hyphen needs a character on both sides within its label: "a-b" passes, "-a" and "a-" do
      // not.
      if (!alnum && !(c == '-' && i > 0 && i + 1 < label.size())) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Lowers the name itself, so mixed case is accepted. A single label such as "localhost" is refused
// for want of a dot.
bool isPlainDnsName(std::string_view host) {
  const std::string lower = asciiLower(host);
  if (lower.find('.') == std::string::npos || !isValidHostName(lower)) return false;
  // A name whose every label is digits is a dotted IPv4 address.
  bool labelNumeric = true;
  bool allNumeric = true;
  for (char c : lower) {
    if (c == '.') {
      allNumeric = allNumeric && labelNumeric;
      labelNumeric = true;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      labelNumeric = false;
    }
  }
  return !(allNumeric && labelNumeric);
}

std::optional<ServerOrigin> normalizeServerEndpointText(std::string_view value) {
  // The size is tested in bytes before any decoding, which bounds the work spent on long input.
  if (value.size() > 512) return std::nullopt;
  const auto decoded = decodeUtf8(value);
  if (!decoded) return std::nullopt;
  const std::string trimmed = encodeUtf8(trimSpace(*decoded));
  const auto uri = parseUri(trimmed);
  if (!uri || !uri->hasAuthority) return std::nullopt;
  const std::string scheme = asciiLower(uri->scheme);
  const std::string host = asciiLower(uri->host);
  if (host.empty() || uri->userInfo || uri->query || uri->fragment) return std::nullopt;
  if (!uri->path.empty() && uri->path != "/") return std::nullopt;
  if (!isValidHostName(host)) return std::nullopt;
  // Cleartext depends on the host: http passes where allowsCleartextHost agrees, and schemes other
  // than http and https are refused.
  if (scheme != "https" && !(scheme == "http" && app::allowsCleartextHost(host))) {
    return std::nullopt;
  }
  if (uri->port && (*uri->port < 1 || *uri->port > 65535)) return std::nullopt;
  return ServerOrigin(scheme, host, uri->port);
}

// The type test comes first because get_ref throws on a value that is not a string.
std::optional<ServerOrigin> normalizeServerEndpoint(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return normalizeServerEndpointText(value.get_ref<const std::string&>());
}

std::string DefaultServer::toString() const {
  return "DefaultServer(" + id + ", " + name + ", " + endpoint.toString() + ")";
}

ServerOrigin liveServerUri() {
  // Parsed once, on the first call. If the lambda throws, the static stays uninitialised and the
  // next call tries again.
  static const ServerOrigin origin = [] {
    auto parsed = normalizeServerEndpointText(QV_LIVE_ORIGIN);
    if (!parsed) throw std::logic_error("QV_LIVE_ORIGIN is not a server origin");
    return *parsed;
  }();
  return origin;
}

DefaultServer standardDefaultServerNamed(const ServerOrigin& standardOrigin) {
  return {std::string(kBuiltInServerId), "Hushlantern", standardOrigin};
}

DefaultServer resolveDefaultServer(const DefaultServer& server,
                                   const ServerOrigin& standardOrigin) {
  return {std::string(kBuiltInServerId), server.name, standardOrigin};
}

// Pin, memberName and previous endpoint stay empty, so candidateEndpoints yields just the one
// origin for such an entry.
ServerEntry ServerEntry::builtInFrom(const DefaultServer& server, std::optional<std::string> token,
                                     std::optional<std::int64_t> expiresAtMs,
                                     std::optional<std::string> reportedName,
                                     std::optional<std::string> wireId) {
  ServerEntry e;
  e.id = std::string(kBuiltInServerId);
  e.name = server.name;
  e.endpoint = server.endpoint;
  e.memberToken = std::move(token);
  e.memberTokenExpiresAtMs = expiresAtMs;
  e.builtIn = true;
  e.resolvedServerId = std::move(wireId);
  e.reportedName = std::move(reportedName);
  return e;
}

// For a saved server the reported name wins over the stored one. A built-in entry named
// "Hushlantern" shows that name whatever the server reports.
std::string ServerEntry::displayName() const {
  if (builtIn && name != "Quorvanta") return name;
  return reportedName.value_or(name);
}

// The expiry belongs to the token and is replaced even by none, whereas a missing wire id keeps
// the one already known.
ServerEntry ServerEntry::withToken(std::string token, std::optional<std::int64_t> expiresAtMs,
                                   std::optional<std::string> wireId) const {
  ServerEntry e = *this;
  e.memberToken = std::move(token);
  e.memberTokenExpiresAtMs = expiresAtMs;
  if (wireId) e.resolvedServerId = std::move(wireId);
  return e;
}

ServerEntry ServerEntry::withReportedName(std::optional<std::string> name) const {
  ServerEntry e = *this;
  e.reportedName = std::move(name);
  return e;
}

// One previous endpoint is kept: after moves from A to B to C the entry holds C and B, and A is
// forgotten.
ServerEntry ServerEntry::withAdoptedEndpoint(ServerOrigin uri, std::int64_t atMs) const {
  ServerEntry e = *this;
  e.previousEndpoint = endpoint;
  e.previousEndpointAtMs = atMs;
  e.endpoint = std::move(uri);
  return e;
}

// The current endpoint comes first and the list is never empty; connectionEndpoint relies on both.
// The previous one follows while it is younger than 2,592,000,000 ms (30 days) and drops out at
// exactly that age.
std::vector<ServerOrigin> ServerEntry::candidateEndpoints(std::int64_t nowMs) const {
  std::vector<ServerOrigin> out{endpoint};
  if (previousEndpoint && !(*previousEndpoint == endpoint) && previousEndpointAtMs &&
      nowMs - *previousEndpointAtMs < kPreviousEndpointMs) {
    out.push_back(*previousEndpoint);
  }
  return out;
}

ConnectionEndpoint ServerEntry::connectionEndpoint(std::int64_t nowMs) const {
  ConnectionEndpoint c;
  c.origin = endpoint;
  // A slug is sent along for saved servers on https; the built-in server and http origins get
  // none.
  if (!builtIn && endpoint.scheme() != "http") c.serverSlug = wireServerId();
  c.pin = pin;
  auto candidates = candidateEndpoints(nowMs);
  // The first candidate is already c.origin, so the alternates start at the second.
  c.alternates.assign(candidates.begin() + 1, candidates.end());
  return c;
}

std::string ServerEntry::toString() const {
  return "ServerEntry(" + name + ", " + endpoint.toString() + ")";
}

namespace {

// Names that fail are dropped without failing the whole list; order and duplicates stay.
std::vector<std::string> plainNames(const std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  for (const auto& h : hosts) {
    if (isPlainDnsName(h)) out.push_back(asciiLower(h));
  }
  return out;
}

}  // namespace

std::optional<PrimaryHostInfo> PrimaryHostInfo::parse(const nlohmann::json& primaryHost,
                                                      const nlohmann::json& hosts) {
  if (!primaryHost.is_string() || !hosts.is_array()) return std::nullopt;
  std::vector<std::string> kept;
  std::size_t seen = 0;
  for (const auto& h : hosts) {
    // Refused elements count towards the eight as well, so a good host in ninth place is not
    // looked at, and a primary host listed only there fails in validated.
    if (seen++ >= 8) break;
    if (h.is_string() && isPlainDnsName(h.get_ref<const std::string&>())) {
      kept.push_back(asciiLower(h.get_ref<const std::string&>()));
    }
  }
  return validated(primaryHost.get_ref<const std::string&>(), kept);
}

// The primary host must be among the hosts that survive the filter. Every value built here
// therefore has a non-empty host list that contains its primary host.
std::optional<PrimaryHostInfo> PrimaryHostInfo::validated(std::string_view primaryHost,
                                                          const std::vector<std::string>& hosts) {
  const std::string primary = asciiLower(primaryHost);
  if (!isPlainDnsName(primary)) return std::nullopt;
  std::vector<std::string> filtered = plainNames(hosts);
  bool listed = false;
  for (const auto& h : filtered) listed = listed || h == primary;
  if (!listed) return std::nullopt;
  return PrimaryHostInfo(primary, std::move(filtered));
}

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end.
  y -= m <= 2;
  // An era is 400 years or 146097 days. Taking 399 off a negative year makes the division round
  // down: -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 in this count: era 4 gives 584388 and day of era
  // 135080, which sum to 719468 and so return 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int monthDays(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<std::int64_t> parseIsoInstant(std::string_view text) {
  // Separators are optional, so "20240229T1015Z" matches too. The zone is part of the time group,
  // hence a date alone has no zone and means local midnight.
  static const std::regex kIso(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");
  std::cmatch m;
  const std::string s(text);
  if (!std::regex_match(s.c_str(), m, kIso)) return std::nullopt;
  const std::int64_t year = std::stoll(m[1].str());
  const int month = std::stoi(m[2].str());
  const int day = std::stoi(m[3].str());
  const int hour = m[4].matched ? std::stoi(m[4].str()) : 0;
  const int minute = m[5].matched ? std::stoi(m[5].str()) : 0;
  const int second = m[6].matched ? std::stoi(m[6].str()) : 0;
  int millis = 0;
  if (m[7].matched) {
    // The fraction is cut to three digits, not rounded, and padded on the right: ".5" becomes 500
    // ms and ".123456" becomes 123 ms.
    std::string frac = m[7].str().substr(0, 3);
    while (frac.size() < 3) frac.push_back('0');
    millis = std::stoi(frac);
  }
  // The month is tested before monthDays uses it as an array index. A leap second written as 60 is
  // refused.
  if (month < 1 || month > 12 || day < 1 || day > monthDays(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::int64_t ms = 0;
  if (m[8].matched) {
    std::int64_t offsetMin = 0;
    if (m[9].matched) {
      offsetMin = std::stoi(m[10].str()) * 60 + (m[11].matched ? std::stoi(m[11].str()) : 0);
      if (m[9].str() == "-") offsetMin = -offsetMin;
    }
    // The offset is subtracted to reach UTC: 10:00+02:00 is 600 - 120 = 480 minutes, or 08:00.
    // With "Z" the offset stays 0.
    ms = ((daysFromCivil(year, month, day) * 24 + hour) * 60 + minute - offsetMin) * 60000 +
         second * 1000LL + millis;
  } else {
    // No zone: the date and time are local.
    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime returns -1 on failure, but also for the second before the epoch, so with the date
    // 1969-12-31 it is taken as a time.
    if (t == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) {
      return std::nullopt;
    }
    ms = static_cast<std::int64_t>(t) * 1000 + millis;
  }
  if (ms > kMaxInstantMs || ms < -kMaxInstantMs) return std::nullopt;
  return ms;
}

std::optional<std::int64_t> parseExpiry(const nlohmann::json& value) {
  if (value.is_number()) {
    long double n;
    if (value.is_number_integer()) {
      n = value.is_number_unsigned() ? static_cast<long double>(value.get<std::uint64_t>())
                                     : static_cast<long double>(value.get<std::int64_t>());
    } else {
      // The fraction goes before the unit is chosen: 99,999,999,999.5 becomes 99,999,999,999 and
      // still counts as seconds.
      n = std::trunc(static_cast<long double>(value.get<double>()));
    }
    // 1,700,000,000 is taken as seconds and becomes 1,700,000,000,000, while 1,700,000,000,000 is
    // taken as it is.
    const long double ms = n > 99'999'999'999.0L ? n : n * 1000.0L;
    // Written as a negated range test so that a NaN, which fails both comparisons, throws as well.
    if (!(ms <= static_cast<long double>(kMaxInstantMs) &&
          ms >= -static_cast<long double>(kMaxInstantMs))) {
      throw ExpiryOutOfRange();
    }
    return static_cast<std::int64_t>(ms);
  }
  if (value.is_string()) return parseIsoInstant(value.get_ref<const std::string&>());
  return std::nullopt;
}

namespace {

std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string s(text);
  while (!s.empty() && s.back() == '=') s.pop_back();
  // A remainder of one character carries 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '-') {
      v = 62;
    } else if (c == '_') {
      v = 63;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Old bits above the current byte are masked off. "QUI" yields 18 bits, which give "AB" and
      // leave two bits that are dropped.
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// A token without a dot is decoded whole. The number found is taken as milliseconds, without the
// seconds rule of parseExpiry.
std::optional<std::int64_t> memberTokenExpiry(std::string_view token) {
  const std::string_view first = token.substr(0, token.find('.'));
  if (first.empty()) return std::nullopt;
  const auto bytes = base64UrlDecode(first);
  if (!bytes || !decodeUtf8(*bytes)) return std::nullopt;
  const std::string_view text(*bytes);
  // "a|b|1700000000000" gives the last field; without a "|" the whole text has to be the number.
  const std::string_view last =
      text.substr(text.rfind('|') == std::string_view::npos ? 0 : text.rfind('|') + 1);
  std::string_view digits = last;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Eighteen digits fit in 64 bits, so the loop below cannot overflow before the range is tested.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value > kMaxInstantMs || value < -kMaxInstantMs) return std::nullopt;
  return value;
}

}  // namespace qv::servers
