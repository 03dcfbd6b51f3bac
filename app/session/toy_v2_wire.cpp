/*
 * Translates between the modules' JSON maps and binary toy messages, choosing one of three payload
 * forms by kind: nothing for a stop, a fixed 31-byte layout for a ball, and JSON text for the
 * rest. Encoding moves the type and addressee out of the map into message fields, and decoding
 * puts the type back and returns the sender beside the map. Both ball functions share one set of
 * byte offsets and must change together. Exceptions inside the encode and decode functions are
 * caught and turned into an empty result.
 */
#include "session/toy_v2_wire.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv::session {

namespace {

using feature::Json;
using proto::ToyKind;

struct KindRow {
  std::string_view type;
  ToyKind kind;
};
// Both lookups scan this table, so a type or kind listed twice would resolve to its first row. A
// new row is treated as a JSON kind unless encode and decode get a branch for it.
constexpr KindRow kKinds[] = {
    {"TOY_STATUS", ToyKind::status},   {"TOY_GRANT", ToyKind::grant},
    {"TOY_HELLO", ToyKind::hello},     {"TOY_CTRL", ToyKind::ctrl},
    {"TOY_PATTERN", ToyKind::pattern}, {"TOY_STOP", ToyKind::stop},
    {"TOY_BALL", ToyKind::ball},
};

// Received JSON deeper than this is not a module message.
constexpr int kMaxDepth = 32;

// Writes the low byte first whatever the host's byte order: the integer 0x01020304 becomes 04 03
// 02 01. T must be 4 or 8 bytes wide, or the bit_cast does not compile.
template <class T>
void putLe(std::uint8_t* out, T value) {
  using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  auto bits = std::bit_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<std::uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
}

template <class T>
T getLe(const std::uint8_t* in) {
  using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  U bits = 0;
  // Starts at the last byte, the most significant one, and shifts it up as the lower bytes follow.
  for (std::size_t i = sizeof(T); i-- > 0;) bits = (bits << 8) | in[i];
  return std::bit_cast<T>(bits);
}

// A member that is a finite number, narrowed to T; nothing when absent or not
// a number, `bad` set when it is a number that does not fit.
template <class T>
std::optional<T> numberOf(const Json& map, const char* key, bool& bad) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  // The check comes after narrowing, so a double that is finite but too large for a float is
  // caught as well.
  const T value = static_cast<T>(it->template get<double>());
  if (!std::isfinite(value)) {
    bad = true;
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string_view ToyV2Wire::typeOf(ToyKind kind) noexcept {
  for (const auto& row : kKinds)
    if (row.kind == kind) return row.type;
  // An unlisted kind gives an empty view, which decode takes as a reason to drop the message.
  return {};
}

std::optional<ToyKind> ToyV2Wire::kindOf(std::string_view type) noexcept {
  for (const auto& row : kKinds)
    if (row.type == type) return row.kind;
  return std::nullopt;
}

ToyRejection ToyV2Wire::rejectionOf(const proto::ToyRejected& rejected) {
  return {std::string(typeOf(rejected.kind)), std::string(proto::toyRejectReason(rejected.reason))};
}

std::optional<ToyV2Wire::BallSample> ToyV2Wire::encodeBall(const Json& map) noexcept {
  try {
    if (!map.is_object()) return std::nullopt;
    const auto seq = map.find("seq");
    if (seq == map.end() || !seq->is_number_integer()) return std::nullopt;
    std::uint32_t seqValue = 0;
    // Signed and unsigned values are read apart, because an unsigned value above the signed 64-bit
    // range would turn negative if read as int64.
    if (seq->is_number_unsigned()) {
      const auto v = seq->get<std::uint64_t>();
      if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      seqValue = static_cast<std::uint32_t>(v);
    } else {
      const auto v = seq->get<std::int64_t>();
      if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      seqValue = static_cast<std::uint32_t>(v);
    }
    const auto active = map.find("active");
    if (active == map.end() || !active->is_boolean()) return std::nullopt;
    bool bad = false;
    const auto pos = numberOf<float>(map, "pos", bad);
    const auto amp = numberOf<float>(map, "amp", bad);
    const auto speed = numberOf<float>(map, "speed", bad);
    const auto freq = numberOf<float>(map, "freq", bad);
    const auto t = numberOf<double>(map, "t", bad);
    // An unusable "freq" comes back empty just like an absent one; `bad` is what tells them apart
    // and refuses the sample.
    if (bad || !pos || !amp || !speed) return std::nullopt;

    // Offsets: seq 0, active 4, pos 5, amp 9, speed 13, freq flag 17, freq 18, t flag 22, t 23.
    // The last value ends at byte 31, the array's size.
    BallSample out{};
    putLe(out.data(), seqValue);
    out[4] = active->get<bool>() ? 1 : 0;
    putLe(out.data() + 5, *pos);
    putLe(out.data() + 9, *amp);
    putLe(out.data() + 13, *speed);
    out[17] = freq ? 1 : 0;
    putLe(out.data() + 18, freq.value_or(0.0f));
    out[22] = t ? 1 : 0;
    putLe(out.data() + 23, t.value_or(0.0));
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<Json> ToyV2Wire::decodeBall(std::span<const std::uint8_t> p) noexcept {
  try {
    // A longer payload is accepted and the bytes after the layout are ignored.
    if (p.size() < kBallSize) return std::nullopt;
    if (p[4] > 1 || p[17] > 1 || p[22] > 1) return std::nullopt;
    const auto pos = getLe<float>(p.data() + 5);
    const auto amp = getLe<float>(p.data() + 9);
    const auto speed = getLe<float>(p.data() + 13);
    const auto freq = getLe<float>(p.data() + 18);
    const auto t = getLe<double>(p.data() + 23);
    if (!std::isfinite(pos) || !std::isfinite(amp) || !std::isfinite(speed)) return std::nullopt;
    // Optional values are checked only when their flag is set, since an absent value's bytes carry
    // no meaning.
    if ((p[17] == 1 && !std::isfinite(freq)) || (p[22] == 1 && !std::isfinite(t)))
      return std::nullopt;
    Json map = Json::object();
    map["v"] = 1;
    map["seq"] = getLe<std::uint32_t>(p.data());
    map["active"] = p[4] == 1;
    map["pos"] = pos;
    map["amp"] = amp;
    map["speed"] = speed;
    // An absent "freq" is still present in the map as null, whereas an absent "t" leaves no member
    // at all.
    map["freq"] = p[17] == 1 ? Json(freq) : Json(nullptr);
    if (p[22] == 1) map["t"] = t;
    return map;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<proto::ToyMsg> ToyV2Wire::encode(std::uint16_t roomRef, const Json& map) noexcept {
  try {
    if (!map.is_object()) return std::nullopt;
    const auto type = map.find("type");
    if (type == map.end() || !type->is_string()) return std::nullopt;
    const auto kind = kindOf(type->get_ref<const std::string&>());
    if (!kind) return std::nullopt;

    std::optional<proto::ProtoStr> peer;
    const auto to = map.find("to");
    if (to != map.end() && to->is_string() && !to->get_ref<const std::string&>().empty()) {
      const auto& id = to->get_ref<const std::string&>();
      if (id.size() > 128) return std::nullopt;  // the wire cannot carry it
      peer = proto::ProtoStr::of(id);
    }

    // Stays empty for a stop, whatever other members its map has.
    proto::Bytes payload;
    if (*kind == ToyKind::ball) {
      const auto ball = encodeBall(map);
      if (!ball) return std::nullopt;
      payload = proto::Bytes::copyOf(std::span<const std::uint8_t>(*ball));
    } else if (*kind != ToyKind::stop) {
      Json body = map;
      body.erase("type");
      body.erase("to");
      body.erase("from");
      // Invalid UTF-8 is replaced instead of throwing, which would lose the whole message. The
      // size check below therefore measures the text after replacement.
      const auto text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
      if (text.size() > kMaxPayload) return std::nullopt;
      payload = proto::Bytes::copyOf(std::string_view(text));
    }
    proto::ToyMsg msg;
    msg.roomRef = roomRef;
    msg.kind = *kind;
    msg.peer = std::move(peer);
    msg.payload = std::move(payload);
    return msg;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<DecodedToyMessage> ToyV2Wire::decode(const proto::ToyMsg& msg) noexcept {
  try {
    if (!msg.peer || msg.peer->size() == 0) return std::nullopt;
    const auto type = typeOf(msg.kind);
    if (type.empty()) return std::nullopt;
    Json map;
    if (msg.kind == ToyKind::stop) {
      map = Json::object();
      map["type"] = type;
      map["v"] = 1;
    } else if (msg.kind == ToyKind::ball) {
      auto ball = decodeBall(msg.payload.span());
      if (!ball) return std::nullopt;
      map = Json::object();
      // Set before the sample's members are copied so that "type" leads the map.
      map["type"] = type;
      for (auto& [key, value] : ball->items()) map[key] = value;
    } else {
      const auto bytes = msg.payload.span();
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      bool tooDeep = false;
      // With exceptions turned off, broken JSON yields a discarded value, which the object check
      // below refuses. The callback stops keeping values past the depth limit, and its flag
      // refuses the message even if an outer object is left.
      map = Json::parse(
          text,
          [&tooDeep](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth) tooDeep = true;
            return !tooDeep;
          },
          false);
      if (tooDeep || !map.is_object()) return std::nullopt;
      // The message kind decides the type, so a "type" inside the payload cannot pass for another
      // kind.
      map["type"] = type;
    }
    return DecodedToyMessage{std::string(msg.peer->text()), std::move(map)};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv::session
