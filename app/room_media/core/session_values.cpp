/*
 * Implements the voice session values: copies with changes, the notice for a full live room, the
 * voice settings and some short display texts. Each copyWith starts from a full copy and
 * overwrites what the change set carries, so the source value stays as it was. Settings pass two
 * separate steps: fromJson checks the shape, bounded checks for finite numbers and applies the
 * ranges, so a caller that needs both must call both. StaleCountGuard works differently, since
 * offer changes the object itself.
 */
#include "room_media/core/session_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "proto_v2/families/ctl_types.h"
#include "v2_client/v2_text.h"

namespace qv::room_media {

namespace {

// For fields that always hold a value. An optional field cannot be passed, because T would be
// deduced in two different ways; the copyWith methods assign those with a plain if.
template <typename T>
void take(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

// application/x-www-form-urlencoded: unreserved characters stay, a blank
// becomes "+", everything else is percent-encoded (UTF-8 bytes).
std::string encodeQueryComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHex; the cast
    // prevents that.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '.' || u == '_' || u == '~') {
      out.push_back(c);
    } else if (u == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first, then low half: byte 0xC3 becomes "%C3". A literal plus becomes "%2B" and
      // so stays distinct from an encoded blank.
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// The text of a wire string; a string that is not UTF-8 counts as absent.
std::optional<std::string> wireText(const proto::ProtoStr& s) {
  // Trimming can leave an empty string, which is not the same as absent, so fromV2 tests for both.
  if (!s.isUtf8()) return std::nullopt;
  return v2::trimWhiteSpace(s.text());
}

}  // namespace

const char* sessionPhaseName(SessionPhase phase) noexcept {
  switch (phase) {
    case SessionPhase::idle:
      return "idle";
    case SessionPhase::preparing:
      return "preparing";
    case SessionPhase::joining:
      return "joining";
    case SessionPhase::connected:
      return "connected";
    case SessionPhase::reconnecting:
      return "reconnecting";
    case SessionPhase::stopping:
      return "stopping";
    case SessionPhase::error:
      return "error";
  }
  // The switch has no default, so a compiler can point out a phase that was added but not named.
  // This return covers a value outside the enumerators.
  return "idle";
}

SessionParticipant SessionParticipant::copyWith(const Changes& c) const {
  SessionParticipant next = *this;
  // Unset means "keep", so a known backlog or rttMs can be replaced here but not emptied.
  if (c.backlog) next.backlog = c.backlog;
  take(next.localMuted, c.localMuted);
  take(next.moderatorMuted, c.moderatorMuted);
  take(next.playbackGain, c.playbackGain);
  take(next.receiving, c.receiving);
  if (c.rttMs) next.rttMs = c.rttMs;
  take(next.soloed, c.soloed);
  return next;
}

LiveFullNotice LiveFullNotice::fromV2(std::int64_t capacity, const proto::HlsInfo* stream) {
  LiveFullNotice notice;
  if (capacity >= 1) notice.capacity = capacity;
  // A null stream is allowed and gives a notice with at most the capacity.
  if (stream == nullptr) return notice;
  const auto address = wireText(stream->url);
  if (!address || address->empty()) return notice;
  std::string url = *address;
  const auto token = wireText(stream->token);
  // A URL that already contains "st=" is left as it is, so the token is not added a second time.
  if (token && !token->empty() && url.find("st=") == std::string::npos) {
    // With the token "a+b", "live.m3u8" becomes "live.m3u8?st=a%2Bb" and "live.m3u8?q=1" becomes
    // "live.m3u8?q=1&st=a%2Bb".
    url.push_back(url.find('?') != std::string::npos ? '&' : '?');
    url.append("st=").append(encodeQueryComponent(*token));
  }
  notice.hlsUrl = std::move(url);
  return notice;
}

std::optional<std::string> LiveCapacity::label() const {
  if (!liveCount || !liveLimit || *liveLimit <= 0) return std::nullopt;
  return std::to_string(*liveCount) + "/" + std::to_string(*liveLimit) + " live";
}

SessionSnapshot SessionSnapshot::copyWith(const Changes& c) const {
  SessionSnapshot next = *this;
  take(next.phase, c.phase);
  if (c.identity) next.identity = c.identity;
  take(next.status, c.status);
  if (c.failure) next.failure = c.failure;
  // Count and list are independent: a new list leaves participantCount alone unless the change set
  // gives that too.
  take(next.participantCount, c.participantCount);
  take(next.participants, c.participants);
  if (c.transportStats) next.transportStats = c.transportStats;
  if (c.liveFull) next.liveFull = c.liveFull;
  if (c.roomName) next.roomName = c.roomName;
  take(next.roomIsPrivate, c.roomIsPrivate);
  take(next.mixBlockedNames, c.mixBlockedNames);
  // The clear flags must come after the assignments above; placed before them, a value given
  // together with its flag would survive.
  if (c.clearFailure) next.failure.reset();
  if (c.clearIdentity) next.identity.reset();
  if (c.clearLiveFull) next.liveFull.reset();
  return next;
}

std::optional<std::string> SessionSnapshot::localParticipantId() const {
  for (const auto& p : participants) {
    if (p.isLocal) return p.participantId;
  }
  return std::nullopt;
}

std::string SessionRefineSettings::toJson() const {
  // ordered_json keeps insertion order, where plain json would sort the keys. A value that is not
  // finite is dumped as null, which fromJson then rejects.
  nlohmann::ordered_json doc;
  doc["trim"] = trim;
  doc["assist"] = assist;
  doc["loud"] = loud;
  doc["clarity"] = clarity;
  doc["noise"] = noise;
  return doc.dump();
}

SessionRefineSettings SessionRefineSettings::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) throw FormatError("Refine settings must be a JSON object");
  auto number = [&](const char* key) {
    const auto it = value.find(key);
    // Integers are accepted and read as double. Keys other than the five are ignored.
    if (it == value.end() || !it->is_number()) {
      throw FormatError(std::string("Refine setting \"") + key + "\" must be a number");
    }
    return it->get<double>();
  };
  SessionRefineSettings s;
  s.trim = number("trim");
  s.assist = number("assist");
  s.loud = number("loud");
  s.clarity = number("clarity");
  s.noise = number("noise");
  return s;
}

SessionRefineSettings SessionRefineSettings::bounded() const {
  // This has to precede the clamping: NaN would pass through std::clamp unchanged, and an infinity
  // would silently turn into a limit.
  for (const double v : {trim, assist, loud, clarity, noise}) {
    if (!std::isfinite(v)) throw FormatError("DSP settings must be finite");
  }
  SessionRefineSettings s;
  s.trim = std::clamp(trim, -18.0, 36.0);
  s.assist = std::clamp(assist, 0.0, 18.0);
  s.loud = std::clamp(loud, 0.0, 40.0);
  s.clarity = std::clamp(clarity, 0.0, 100.0);
  s.noise = std::clamp(noise, 0.0, 100.0);
  return s;
}

AudioDeviceInfo AudioDeviceInfo::of(std::string id, std::string_view name, bool isInput) {
  return AudioDeviceInfo{std::move(id), v2::trimWhiteSpace(name), isInput};
}

bool StaleCountGuard::offer(std::int64_t count, std::int64_t revision) {
  if (count < 0) return false;
  // An equal revision is accepted: offering 5, 5, 4 gives true, true, false and a stale count of
  // 1. Starting at -1 lets revision 0 in. A negative count has already returned and changes
  // neither member.
  if (revision >= newest_) {
    newest_ = revision;
    return true;
  }
  ++stale_;
  return false;
}

std::string mixBlockedBanner(const std::vector<std::string>& names) {
  std::string who;
  switch (names.size()) {
    case 0:
      who = "someone you blocked";
      break;
    case 1:
      who = names[0];
      break;
    case 2:
      who = names[0] + " and " + names[1];
      break;
    default:
      // Reached with three names or more, so the subtraction gives at least 1: four names read "A,
      // B and 2 more".
      who = names[0] + ", " + names[1] + " and " + std::to_string(names.size() - 2) + " more";
  }
  return "Cannot hear this room without " + who + ": leave the room or unblock.";
}

}  // namespace qv::room_media
