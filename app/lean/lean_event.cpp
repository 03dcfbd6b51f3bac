/*
 * Turns the library's raw event records and payloads into typed values, and gives hashes and text
 * for some of those types. decodeEvent reads the common fields once, checks the payload length and
 * then picks the event by its kind number, calling the smaller decoders where a field needs
 * translating. ctrlCommandsOf and decisionOf work on byte spans of their own and are not reached
 * from decodeEvent. Unknown numbers are handled case by case: some map to a catch-all value, while
 * an unknown event kind yields no event.
 */
#include "lean/lean_event.h"

#include <functional>

#include "lean/lean_record.h"

namespace qv::lean {
namespace {

// The seed is shifted into the result, so the order of the combined fields counts.
size_t combine(size_t seed, size_t v) {
  return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Malformed UTF-8 becomes U+FFFD, one per byte that starts no valid
// sequence.
std::string utf8Lossy(std::span<const uint8_t> in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    const uint8_t c = in[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t n = 0;
    // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80 decodes
    // to 0, which is below 0x80, and is refused.
    uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, min = 0x10000;
    }
    // A stray continuation byte or an invalid lead leaves n at 0, and a sequence cut off by the
    // end of the input fails the second test.
    bool ok = n > 0 && i + n < in.size();
    // Keeps the lead byte's data bits: the mask is 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. For E2
    // 82 AC, cp runs 2, 130, 8364, which is U+20AC.
    uint32_t cp = c & (0x7Fu >> (n + 1));
    for (size_t k = 1; ok && k <= n; ++k) {
      ok = (in[i + k] & 0xC0) == 0x80;
      cp = cp << 6 | (in[i + k] & 0x3F);
    }
    // Surrogates are refused as well. ED A0 80 would be U+D800 and comes out as three replacement
    // characters, since the loop then moves on by one byte at a time.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(reinterpret_cast<const char*>(&in[i]), n + 1);
      i += n + 1;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string EncoderDecision::toString() const {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return "EncoderDecision(" + std::to_string(frameMs) + "ms, " + std::to_string(kbps) +
         "kbps, fec=" + b(fec) + ", loss=" + std::to_string(loss) + ", dtx=" + b(dtx) +
         ", red=" + b(red) + ")";
}

// The leading 1, 2 and 3 tell the alternatives apart, so a levels channel and a ctrl channel with
// equal numbers start from different seeds.
size_t hashOf(const LeanTactileChannel& channel) noexcept {
  if (std::holds_alternative<LeanBallChannel>(channel)) return 1;
  if (const auto* l = std::get_if<LeanLevelsChannel>(&channel)) return combine(2, l->channel);
  const auto& c = std::get<LeanCtrlChannel>(channel);
  return combine(combine(3, c.device), c.feature);
}

size_t hashOf(const CtrlCommand& c) noexcept {
  size_t h = combine(c.device, c.feature);
  h = combine(h, static_cast<size_t>(c.kind));
  h = combine(h, c.clockwise);
  h = combine(h, c.value);
  // The added 1 separates a missing duration, hashed as 0, from a duration of 0, hashed as 1.
  return combine(h, c.durationMs ? *c.durationMs + 1u : 0u);
}

size_t hashOf(const EncoderDecision& d) noexcept {
  size_t h = combine(d.frameMs, d.kbps);
  h = combine(h, d.fec);
  h = combine(h, d.loss);
  h = combine(h, d.dtx);
  return combine(h, d.red);
}

LeanCloseReason LeanClosed::reason() const noexcept {
  switch (code) {
    case 0:
      return LeanCloseReason::normal;
    case 1:
      return LeanCloseReason::blocked;
    case 2:
      return LeanCloseReason::protocol;
    case 3:
      return LeanCloseReason::timeout;
    case 64:
      return LeanCloseReason::backlogOverflow;
    default:
      return LeanCloseReason::other;
  }
}

HandshakeFailure handshakeFailureOf(uint32_t code) noexcept {
  // The cast relies on the enumerators having the library's values 1 to 8; other codes become
  // unknown.
  return code >= 1 && code <= 8 ? static_cast<HandshakeFailure>(code) : HandshakeFailure::unknown;
}

EncoderDecision decisionOf(std::span<const uint8_t> d) {
  EncoderDecision out;
  // Too short a record gives the default decision, with no sign of an error to the caller.
  if (d.size() < 12) return out;
  out.frameMs = record::get<uint32_t>(d.data(), 0);
  out.kbps = record::get<uint32_t>(d.data(), 4);
  out.fec = d[8] != 0;
  out.loss = d[9];
  out.dtx = d[10] != 0;
  out.red = d[11] != 0;
  return out;
}

// Entries are 4 bytes, the first being the channel type. A shorter tail is ignored, so 10 bytes
// give two entries. One unknown type discards the channels read so far and marks everything stale,
// whatever allFlag says.
LeanStaleSet staleSetOf(std::span<const uint8_t> p, bool allFlag) {
  LeanStaleSet set;
  for (size_t at = 0; at + 4 <= p.size(); at += 4) {
    switch (p[at]) {
      case 0:
        set.channels.emplace_back(LeanBallChannel{});
        break;
      case 1:
        set.channels.emplace_back(LeanLevelsChannel{p[at + 1]});
        break;
      case 2:
        set.channels.emplace_back(LeanCtrlChannel{p[at + 1], p[at + 2]});
        break;
      default:
        return LeanStaleSet{{}, true};  // an entry we cannot read: everything is stale
    }
  }
  set.all = allFlag;
  return set;
}

// Entries are 8 bytes, and a shorter tail is dropped. In the byte at offset 3, bit 0 means
// clockwise and bit 1 says that a duration follows: 3 sets both, while 1 leaves durationMs empty
// and bytes 6 and 7 unread.
std::vector<CtrlCommand> ctrlCommandsOf(std::span<const uint8_t> p) {
  std::vector<CtrlCommand> out;
  for (size_t at = 0; at + 8 <= p.size(); at += 8) {
    CtrlCommand c;
    c.device = p[at];
    c.feature = p[at + 1];
    c.kind = p[at + 2] > 2 ? CtrlKind::linear : static_cast<CtrlKind>(p[at + 2]);
    c.clockwise = (p[at + 3] & 1) != 0;
    c.value = record::get<uint16_t>(p.data(), at + 4);
    if (p[at + 3] & 2) c.durationMs = record::get<uint16_t>(p.data(), at + 6);
    out.push_back(c);
  }
  return out;
}

std::optional<LeanEvent> decodeEvent(std::span<const uint8_t> rec, std::span<const uint8_t> buf) {
  if (rec.size() < kLeanEventRecordSize) return std::nullopt;
  const uint8_t* r = rec.data();
  const uint32_t kind = record::get<uint32_t>(r, 4);
  const uint32_t number = record::get<uint32_t>(r, 8);
  const bool flag = record::get<uint32_t>(r, 12) != 0;
  const uint64_t value = record::get<uint64_t>(r, 16);
  const uint32_t number2 = record::get<uint32_t>(r, 24);
  const uint32_t len = record::get<uint32_t>(r, 28);
  // The length comes from the record, so it must be checked before first(len), which requires len
  // to fit the buffer.
  if (len > buf.size()) return std::nullopt;
  const std::span<const uint8_t> payload = buf.first(len);
  // A copy, so the event stays valid after the caller reuses the payload buffer.
  const LeanBytes bytes(payload.begin(), payload.end());
  switch (kind) {
    case 1:
      // The identity sits in the record itself, at bytes 32 to 63, not in the payload.
      return LeanEstablished{std::vector<uint8_t>(r + 32, r + 64)};
    case 2:
      return LeanHandshakeFailed{handshakeFailureOf(number)};
    case 3:
      return LeanClosed{number, flag};
    case 4:
      return LeanBlocked{};
    case 5:
      return LeanMessage{bytes};
    case 6:
      return LeanStreamCfgEvent{};
    case 7:
      return LeanPeerStop{};
    case 8:
      return LeanTactileWatchdog{staleSetOf(payload, flag)};
    case 9:
      return LeanStopAcked{};
    case 10:
      return LeanPeerRecording{flag, number2, value};
    case 11:
      return LeanRecordingPermitted{};
    case 12:
      return LeanRecordingRefused{value};
    case 13:
      return LeanRecordingFailClosed{value};
    case 14:
      return LeanPathDead{};
    case 15:
      return LeanKeysRotated{};
    case 16:
      return LeanRekeyFailed{};
    case 17:
      return LeanRtt{};
    case 18:
      return LeanDecisionChanged{};
    case 19:
      return LeanSignatureRequested{bytes};
    case 20:
      return LeanLossyMessage{bytes};
    case 32:
      // Clamped before the cast, so a state number of 7 becomes 4.
      return LeanIceStateChanged{static_cast<LeanIceState>(number > 4 ? 4 : number)};
    case 33:
      return LeanPairSelected{flag};
    case 34:
      return LeanIceRestarted{};
    case 35:
      return LeanGatheringDone{};
    case 36:
      return LeanGatherFailed{};
    case 37:
      return LeanConsentLost{};
    case 38:
      return LeanConsentRestored{};
    case 39:
      return LeanLocalSignal{utf8Lossy(payload)};
    case 40:
      return LeanIoFailed{};
    case 41:
      return LeanRelayBound{};
    case 42:
      return LeanRelayRejected{};
    case 43:
      return LeanRelayLost{};
    case 44:
      return LeanRelayHandOverRefused{};
    case 45:
      return LeanRelayExpired{};
    default:
      return std::nullopt;
  }
}

}  // namespace qv::lean
