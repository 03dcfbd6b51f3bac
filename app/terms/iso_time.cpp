/*
 * Converts between ISO-8601 text and microseconds since the epoch. Text with a zone is computed
 * here with plain calendar arithmetic, while text without one goes through mktime and so depends
 * on the process's time zone, as localDate does. Times before 1970 are negative, and both
 * formatters round them down, not towards zero, to reach the right second and day.
 */
#include "terms/iso_time.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace qv::terms {

namespace {

constexpr std::int64_t kUsPerSecond = 1'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end. January and February
  // therefore belong to the year before: 1970-01-01 is day 306 of 1969, and the sum comes to
  // 719468 - 719468 = 0.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 first to round down to
  // their 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based years; mp is 0 for March and 11 for
// February.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; parseIsoTime checks it before calling.
unsigned daysIn(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<std::int64_t> parseIsoTime(std::string_view text) {
  // A zone is only accepted after a time. The year takes up to six digits but gives some back when
  // the rest needs them, so 20261012 splits into 2026, 10 and 12.
  static const std::regex kForm(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
      R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, kForm)) return std::nullopt;
  auto num = [&](int i, long fallback = 0) {
    // Parts left out count as 0, so "2026-10-12 08" means 08:00:00.
    return m[i].matched ? std::stol(m[i].str()) : fallback;
  };
  const std::int64_t year = std::stoll(m[1].str());
  const long month = num(2);
  const long day = num(3);
  const long hour = num(4);
  const long minute = num(5);
  const long second = num(6);
  if (month < 1 || month > 12 || day < 1 || day > static_cast<long>(daysIn(year, month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::int64_t micros = 0;
  if (m[7].matched) {
    // Digits after the sixth are cut off, not rounded, and short fractions are padded: ".12"
    // becomes "120000", which is 120000 microseconds.
    std::string fraction = m[7].str().substr(0, 6);
    fraction.append(6 - fraction.size(), '0');
    micros = std::stoll(fraction);
  }
  const bool zoned = m[8].matched;
  if (zoned) {
    std::int64_t offsetSeconds = 0;
    if (m[9].matched) {
      const long oh = num(10);
      const long om = num(11);
      if (oh > 23 || om > 59) return std::nullopt;
      offsetSeconds = (oh * 3600 + om * 60) * (m[9].str() == "-" ? -1 : 1);
    }
    // The offset is subtracted to reach UTC: 08:15:30+0200 is 06:15:30Z. A plain Z leaves it at 0.
    const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                 minute * 60 + second - offsetSeconds;
    return seconds * kUsPerSecond + micros;
  }
  // Local wall time: the library resolves the zone (TZ) and daylight saving.
  std::tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = static_cast<int>(month - 1);
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  local.tm_sec = static_cast<int>(second);
  // A negative value asks mktime to work out itself whether daylight saving applies.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(t) * kUsPerSecond + micros;
}

std::string formatIsoUtc(std::int64_t us) {
  std::int64_t seconds = us / kUsPerSecond;
  std::int64_t micros = us % kUsPerSecond;
  // Remainders take the sign of the input, so one second is borrowed here, and one day below. For
  // -1 this gives 999999 microseconds, second 86399 and day -1: 1969-12-31T23:59:59.999999Z.
  if (micros < 0) {
    micros += kUsPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t y;
  unsigned mo, d;
  civilFromDays(days, y, mo, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(y), mo, d, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60),
                static_cast<long long>(micros / 1000));
  std::string out = buf;
  if (micros % 1000 != 0) {
    // The last three digits directly follow the milliseconds: 120005 microseconds print as .120
    // and then 005.
    std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(micros % 1000));
    out += buf;
  }
  return out + "Z";
}

std::string localDate(std::int64_t us) {
  // Takes one second off when a negative instant has a fraction, so that -1 falls in second -1 and
  // not in second 0, which could be the next day.
  std::time_t t = static_cast<std::time_t>(us / kUsPerSecond - (us % kUsPerSecond < 0 ? 1 : 0));
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buf;
}

}  // namespace qv::terms
