/*
 * Orders participants and builds the row and take texts from plain values; the functions share no
 * state, so they can be called in any order. sortParticipants places entries with
 * compareParticipants, which takes each name from shownName and decodes it to UTF-16 for the last
 * comparisons. networkSummary and networkLabel share healthName and rttText, so they differ in the
 * separator alone.
 */
#include "settings/participants_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace qv::settings {

namespace {

// Names compare by UTF-16 code units; malformed bytes count as U+FFFD.
std::u16string utf16Of(const std::string& s) {
  std::u16string out;
  // Enough room for any input: one to three bytes give at most one code unit each, four bytes give
  // two.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 0x6) {
      len = 2;
    } else if ((b >> 4) == 0xE) {
      len = 3;
    } else if ((b >> 3) == 0x1E) {
      len = 4;
    }
    if (len > 1) {
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
      // 4. For C3 A9, v starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
      char32_t v = b & (0x7F >> len);
      bool ok = i + len <= s.size();
      for (std::size_t k = 1; ok && k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        ok = (c >> 6) == 0x2;
        v = (v << 6) | (c & 0x3F);
      }
      if (ok) {
        cp = v;
      } else {
        // On failure just the lead byte is consumed and the bytes after it are decoded afresh, so
        // a cut-off E2 82 gives two U+FFFD.
        len = 1;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 minus 0x10000 is 0xF600, which splits into the surrogates D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Lower case for the scripts names are usually written in (Latin, Greek,
// Cyrillic); other code units stay.
std::u16string lowerUtf16(const std::string& s) {
  std::u16string out = utf16Of(s);
  for (char16_t& c : out) {
    // 0xD7 is the multiplication sign and 0x3A2 is unassigned, so both stay out of the shift by
    // 0x20.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) {
      c = static_cast<char16_t>(c + 0x20);
    } else if (c >= 0x400 && c <= 0x40F) {
      c = static_cast<char16_t>(c + 0x50);
    }
  }
  return out;
}

// "admin" matches in any case and anywhere in the name, so "Badminton" counts too; the
// "StageAnchor" ending must match exactly.
bool adminLike(const std::string& name) {
  std::u16string lower = lowerUtf16(name);
  constexpr std::u16string_view admin = u"admin";
  if (lower.find(admin) != std::u16string::npos) return true;
  constexpr std::string_view anchor = "StageAnchor";
  return name.size() >= anchor.size() &&
         name.compare(name.size() - anchor.size(), anchor.size(), anchor) == 0;
}

// Negative when a comes first.
int compareParticipants(const ParticipantState& a, const ParticipantState& b) {
  if (a.isHost != b.isHost) return a.isHost ? -1 : 1;
  const std::string an = shownName(a);
  const std::string bn = shownName(b);
  const bool aAnchor = an == "StageAnchor";
  const bool bAnchor = bn == "StageAnchor";
  if (aAnchor != bAnchor) return aAnchor ? -1 : 1;
  const bool aAdmin = adminLike(an);
  const bool bAdmin = adminLike(bn);
  if (aAdmin != bAdmin) return aAdmin ? -1 : 1;
  const int lower = lowerUtf16(an).compare(lowerUtf16(bn));
  if (lower != 0) return lower;
  // Names equal but for case still get a fixed order: "Anna" comes before "anna" because 0x41 is
  // less than 0x61.
  return utf16Of(an).compare(utf16Of(bn));
}

std::string rttText(std::int64_t ms) {
  return std::to_string(ms) + " ms";
}

}  // namespace

std::string shownName(const ParticipantState& p) {
  return p.displayName.empty() ? p.participantId : p.displayName;
}

std::vector<ParticipantState> sortParticipants(const std::vector<ParticipantState>& participants) {
  std::vector<ParticipantState> out;
  out.reserve(participants.size());
  for (const ParticipantState& p : participants) {
    // After the last placed one that does not compare greater.
    auto at = out.end();
    while (at != out.begin() && compareParticipants(*(at - 1), p) > 0) --at;
    // Equal entries stop the walk, so p lands behind them and keeps its input order. Input that is
    // already sorted costs one comparison per entry.
    out.insert(at, p);
  }
  return out;
}

const char* healthName(NetworkHealth health) {
  switch (health) {
    case NetworkHealth::good:
      return "good";
    case NetworkHealth::degraded:
      return "degraded";
    case NetworkHealth::poor:
      return "poor";
    case NetworkHealth::unknown:
      break;
  }
  return "unknown";
}

std::string networkSummary(const ParticipantState& p) {
  if (!p.rttMs) return "Network quality: measuring";
  return std::string("Network quality: ") + healthName(p.health) + "; RTT " + rttText(*p.rttMs);
}

std::string networkLabel(const ParticipantState& p) {
  if (!p.rttMs) return "Network quality: measuring";
  return std::string("Network quality: ") + healthName(p.health) + " \u00b7 RTT " +
         rttText(*p.rttMs);
}

double shownVolume(const ParticipantState& p, const double* overrideGain) {
  const double v = overrideGain != nullptr ? *overrideGain : p.playbackGain;
  // Checked before the clamp, because std::clamp would let a NaN through.
  if (!std::isfinite(v)) return kVolumeMax;
  return std::clamp(v, 0.0, kVolumeMax);
}

std::string volumePercent(double value) {
  // Rounding matters: 0.29 * 100 is slightly below 29 in binary and would be cut to 28.
  return std::to_string(static_cast<long long>(std::llround(value * 100))) + "%";
}

std::string takeTitle(const std::string& peerName) {
  // An empty name counts as blank, since all_of is true for an empty range. A name with other
  // characters is returned untrimmed.
  const bool blank = std::all_of(peerName.begin(), peerName.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  return blank ? "Recording" : peerName;
}

std::string takeDuration(std::int64_t durationMs) {
  // Negative durations show as 0:00 and part seconds are dropped: 4503999 ms gives 4503 s, shown
  // as 75:03.
  const std::int64_t seconds = std::max<std::int64_t>(0, durationMs) / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return buf;
}

std::string takeStartText(std::int64_t startedAtMs) {
  std::int64_t secs = startedAtMs / 1000;
  std::int64_t ms = startedAtMs % 1000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms becomes second -1
  // with 999 ms.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return buf;
}

}  // namespace qv::settings
