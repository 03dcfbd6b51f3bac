/*
 * Averages recent call samples and runs the results through an ordered chain of thresholds to
 * reach a verdict. diagnose keeps the samples near the newest one, needs at least five of them,
 * and returns at the first rule that matches. Several rules can hold at once, so their order is
 * part of the behaviour. No state is kept between calls.
 */
#include "room_media/core/connection_doctor.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace qv::room_media {

namespace {

constexpr const char* kNoData = "Not enough call data yet. Try again in a few seconds.";

// The mean over the samples that carry the value (NaN counts as absent).
template <typename Get>
std::optional<double> meanOf(std::span<const ConnectionSample> samples, Get get) {
  double sum = 0;
  int n = 0;
  for (const auto& s : samples) {
    const std::optional<double> v = get(s);
    if (!v || std::isnan(*v)) continue;
    sum += *v;
    ++n;
  }
  // None rather than 0 when no sample carried the value, so the rules can tell an unmeasured
  // quantity from a measured zero.
  if (n == 0) return std::nullopt;
  return sum / n;
}

std::string fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

std::string oneDecimal(const std::optional<double>& v) {
  return v ? fixed(*v, 1) : std::string("-");
}

ConnectionPreset bufferOf(JitterMode mode) {
  return ConnectionPreset{mode, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

std::string_view causeName(ConnectionCause cause) {
  switch (cause) {
    case ConnectionCause::noData:
      return "noData";
    case ConnectionCause::nothingFound:
      return "nothingFound";
    case ConnectionCause::loss:
      return "loss";
    case ConnectionCause::delayRising:
      return "delayRising";
    case ConnectionCause::underruns:
      return "underruns";
    case ConnectionCause::highRtt:
      return "highRtt";
  }
  return "noData";
}

ConnectionVerdict ConnectionDoctor::diagnose(std::span<const ConnectionSample> samples) {
  if (samples.empty()) return {ConnectionCause::noData, kNoData, std::nullopt, "no samples"};
  // The window runs back from the last sample, not from the current time, so the samples must be
  // in time order. With the last at 40000, those from 10000 on are kept.
  const std::int64_t newest = samples.back().t;
  std::vector<ConnectionSample> kept;
  for (const auto& s : samples) {
    if (s.t >= newest - kWindowMs) kept.push_back(s);
  }
  const std::size_t n = kept.size();
  if (n < 5) {
    return {ConnectionCause::noData, kNoData, std::nullopt, "samples=" + std::to_string(n)};
  }
  const std::span<const ConnectionSample> all(kept);
  long underruns = 0;
  for (const auto& s : kept) underruns += s.underruns;
  const auto loss = meanOf(all, [](const ConnectionSample& s) { return s.lossPct; });
  const auto jitter = meanOf(all, [](const ConnectionSample& s) { return s.jitterMs; });
  const auto rttOf = [](const ConnectionSample& s) { return s.rttMs; };
  const auto rtt = meanOf(all, rttOf);
  // With an odd count the second half gets the extra sample: 7 split into 3 and 4.
  const auto rtt1 = meanOf(all.first(n / 2), rttOf);
  const auto rtt2 = meanOf(all.subspan(n / 2), rttOf);

  const std::string detail =
      "samples=" + std::to_string(n) + " underruns=" + std::to_string(underruns) +
      " loss=" + oneDecimal(loss) + "% jitter=" + oneDecimal(jitter) + "ms rtt=" + oneDecimal(rtt) +
      "ms rtt1=" + oneDecimal(rtt1) + " rtt2=" + oneDecimal(rtt2) +
      " relayed=" + (kept.back().relayed ? "true" : "false");
  // The rise must be large both in milliseconds and in proportion. 100 to 165 passes (65 more,
  // above 130); 300 to 370 does not, as 370 is below 390.
  const bool delayRising = rtt1 && rtt2 && *rtt2 - *rtt1 > 60 && *rtt2 > *rtt1 * 1.3;

  // Stands before the loss rule, so strong jitter with underruns wins even when loss is above 3%.
  // An unmeasured round trip does not block it.
  if (jitter && *jitter >= 45 && underruns > 2 && !delayRising && (!rtt || *rtt <= 250)) {
    return {ConnectionCause::underruns,
            "The connection arrives unevenly: packets are late rather than lost. Using a bigger "
            "buffer.",
            bufferOf(JitterMode::fixed250), detail};
  }
  if (loss && *loss > 3) {
    return {ConnectionCause::loss,
            "Packets from your friend are being lost (" + fixed(*loss, 0) +
                "%). Using a lower bitrate with error protection.",
            ConnectionPreset{JitterMode::autoRoomy, 24, std::nullopt, true}, detail};
  }
  if (delayRising) {
    return {ConnectionCause::delayRising,
            "The delay on the connection is rising. Using a lower bitrate.",
            ConnectionPreset{JitterMode::autoRoomy, 16, std::nullopt, std::nullopt}, detail};
  }
  // A slow round trip is named only while playout holds up; with three or more underruns the
  // buffer rules below decide.
  if (underruns < 3 && rtt && *rtt > 250) {
    return {ConnectionCause::highRtt,
            "The connection is slow (" + fixed(*rtt, 0) + " ms round trip). Using a bigger buffer.",
            bufferOf(JitterMode::fixed150), detail};
  }
  if (underruns < 3) {
    return {ConnectionCause::nothingFound,
            "Nothing wrong found with the connection. Nothing was changed.", std::nullopt, detail};
  }
  // At least three underruns are certain here. Jitter below 30 or unmeasured gets the 150 buffer,
  // 30 and above the 250 one.
  if (!jitter || *jitter < 30) {
    return {ConnectionCause::underruns,
            "Audio is running dry even though the connection is steady. Using a bigger buffer.",
            bufferOf(JitterMode::fixed150), detail};
  }
  return {ConnectionCause::underruns, "The connection arrives unevenly. Using a bigger buffer.",
          bufferOf(JitterMode::fixed250), detail};
}

}  // namespace qv::room_media
