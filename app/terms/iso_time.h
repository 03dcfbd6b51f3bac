// ISO-8601 dates and times as the stored terms acceptance uses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::terms {

// Microseconds since the epoch for "2026-10-12", "2026-10-12T08:15:30.120Z",
// "2026-10-12 08:15", "20261012T081530+0200", ...: fractions to the
// microsecond, "Z" or an offset; without a zone the time is local (and a
// date alone is local midnight). None when the text is no such time.
std::optional<std::int64_t> parseIsoTime(std::string_view text);

// UTC with "Z": milliseconds always, microseconds when not zero
// ("2026-10-12T08:15:30.120Z", "2026-10-12T08:15:30.120005Z").
std::string formatIsoUtc(std::int64_t microsSinceEpoch);

// The local calendar date of an instant: year-MM-dd, the year unpadded.
std::string localDate(std::int64_t microsSinceEpoch);

}  // namespace qv::terms
