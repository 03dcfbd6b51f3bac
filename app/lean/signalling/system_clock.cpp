/*
 * Converts between epoch milliseconds and ISO-8601 text with its own calendar arithmetic,
 * independent of the process's locale and time zone. Formatting splits the value into days and the
 * rest of a day, and parsing builds it up again from the same parts. The default SystemClock
 * points to one clock shared by the whole process.
 */
#include "lean/signalling/system_clock.h"

#include <cstdio>

namespace qv::lean {
namespace {

// The function-local static is built on first use and lives until the process ends, so the
// pointers kept by SystemClock objects stay valid.
const base::RealClock& realClock() {
  static const base::RealClock clock;
  return clock;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: it finds the 400-year era, the year in it and the day of the
// March-based year, then shifts back to January.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Reads exactly n digits; on false, out may hold a partial value.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

SystemClock::SystemClock() : clock_(&realClock()) {}

std::string isoUtc(int64_t ms) {
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  // Division truncates towards zero, so times before 1970 need a borrow: -1 ms becomes day -1 with
  // rest 86399999, or 1969-12-31T23:59:59.999Z.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600000),
                static_cast<long long>(rest / 60000 % 60), static_cast<long long>(rest / 1000 % 60),
                static_cast<long long>(rest % 1000));
  return buf;
}

std::optional<int64_t> parseIso(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The length test must precede the indexed reads, since it makes positions up to 18 valid.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  size_t at = 19;
  int64_t frac = 0;
  if (at < s.size() && s[at] == '.') {
    size_t n = 0;
    int64_t scale = 100;
    // Digits after the third add nothing because scale has reached 0: ".5" gives 500 and ".123456"
    // gives 123.
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n) {
      frac += (s[at] - '0') * scale;
      scale /= 10;
    }
    if (n == 0) return std::nullopt;
  }
  int64_t offsetMin = 0;
  if (at < s.size()) {
    if (s[at] == 'Z' && at + 1 == s.size()) {
    } else if ((s[at] == '+' || s[at] == '-') && s.size() == at + 6 && s[at + 3] == ':') {
      int oh, om;
      if (!digits(s, at + 1, 2, oh) || !digits(s, at + 4, 2, om)) return std::nullopt;
      // The offset is subtracted below, so 01:00:00+01:00 becomes 00:00:00 UTC.
      offsetMin = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return ((days * 24 + h) * 60 + mi - offsetMin) * 60000 + sec * 1000 + frac;
}

}  // namespace qv::lean
