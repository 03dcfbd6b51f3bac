/*
 * Turns hello and key messages into prefixed JSON text and back, and lays out the byte strings
 * their signatures cover. The encoders write the JSON by hand in a fixed field order and leave the
 * size check to one last step; decode checks the envelope first, then picks the message type and
 * checks its fields. Nothing here signs or verifies: a decoded message is only well formed, and
 * its signature still has to be checked over helloSigned or keySigned.
 */
#include "room_lean/group/gk_codec.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "room_media/lean/lean_in_band.h"

namespace qv::group {

// sizeof counts the closing NUL, hence the minus one. The reserve calls in helloSigned and
// keySigned repeat these two lengths as literals.
static_assert(sizeof(GkCodec::kHelloLabel) - 1 == 20);
static_assert(sizeof(GkCodec::kKeyLabel) - 1 == 18);

namespace {

template <size_t N>
std::string gkHex(const std::array<uint8_t, N>& bytes) {
  return room_media::leanInBandHex(bytes.data(), N);
}

std::string gkQuoted(std::string_view text) {
  // The JSON library adds the quotes and escapes; invalid UTF-8 becomes U+FFFD, where the default
  // handler would throw.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string gkText(std::string body) {
  std::string out(GkCodec::kPrefix);
  out += body;
  if (out.size() > GkCodec::kMaxText) {
    throw std::logic_error("a gk message is larger than 1024 bytes");
  }
  return out;
}

// Characters as code points of the (already validated) UTF-8 text.
size_t gkCharacters(const std::string& s) {
  // Skips continuation bytes, 10xxxxxx: é is C3 A9, so C3 counts, A9 does not, and the result is
  // 1.
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

std::optional<int64_t> gkInt(const nlohmann::json& o, const char* name, int64_t lo, int64_t hi) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned value past INT64_MAX is capped before the cast, which could otherwise turn it
  // negative; the range test below then sees a huge number.
  const int64_t v = it->is_number_unsigned()
                        ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                        : it->get<int64_t>();
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

template <size_t N>
bool gkBytes(const nlohmann::json& o, const char* name, std::array<uint8_t, N>& out) {
  auto it = o.find(name);
  if (it == o.end()) return false;
  auto bytes = room_media::leanInBandUnhex(*it, N);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

void gkAppend(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::string GkCodec::encodeHello(const GkHello& h) {
  std::string body = "{\"v\":1,\"op\":\"gk\",\"t\":\"hello\",\"room\":" + gkQuoted(h.room) +
                     ",\"slot\":" + std::to_string(h.slot) + ",\"x\":\"" + gkHex(h.x) +
                     "\",\"id\":\"" + gkHex(h.id) + "\",\"sig\":\"" + gkHex(h.sig) + "\"";
  // helloSigned leaves e out, so one signature serves while the epoch moves on.
  if (h.e) body += ",\"e\":" + std::to_string(*h.e);
  body += "}";
  return gkText(std::move(body));
}

std::string GkCodec::encodeKey(const GkKey& k) {
  return gkText("{\"v\":1,\"op\":\"gk\",\"t\":\"key\",\"room\":" + gkQuoted(k.room) +
                ",\"epoch\":" + std::to_string(k.epoch) + ",\"from\":" + std::to_string(k.from) +
                ",\"to\":" + std::to_string(k.to) + ",\"eph\":\"" + gkHex(k.eph) + "\",\"box\":\"" +
                gkHex(k.box) + "\",\"id\":\"" + gkHex(k.id) + "\",\"sig\":\"" + gkHex(k.sig) +
                "\"}");
}

std::optional<GkMessage> GkCodec::decode(std::string_view text) {
  if (text.size() > kMaxText || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  // The text is short, so its nesting is bounded too.
  const nlohmann::json o =
      nlohmann::json::parse(text.substr(kPrefix.size()), nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a failed parse yields a discarded value, which is no object either.
  if (!o.is_object()) return std::nullopt;
  if (gkInt(o, "v", 1, 1) != 1) return std::nullopt;
  auto op = o.find("op");
  if (op == o.end() || *op != "gk") return std::nullopt;
  auto room = o.find("room");
  if (room == o.end() || !room->is_string()) return std::nullopt;
  const auto& roomText = room->get_ref<const std::string&>();
  const size_t chars = gkCharacters(roomText);
  // The limit counts characters, so a room of 64 may take up to 256 bytes.
  if (chars < 1 || chars > kMaxRoom) return std::nullopt;
  auto t = o.find("t");
  if (t == o.end() || !t->is_string()) return std::nullopt;
  if (*t == "hello") {
    GkHello h;
    h.room = roomText;
    const auto slot = gkInt(o, "slot", 0, 31);
    if (!slot || !gkBytes(o, "x", h.x) || !gkBytes(o, "id", h.id) || !gkBytes(o, "sig", h.sig)) {
      return std::nullopt;
    }
    h.slot = static_cast<uint8_t>(*slot);
    // Unlike the fields above, a missing or out-of-range e does not refuse the hello: 300 just
    // leaves h.e empty.
    if (const auto e = gkInt(o, "e", 0, 255)) h.e = static_cast<uint8_t>(*e);
    return h;
  }
  if (*t == "key") {
    GkKey k;
    k.room = roomText;
    const auto epoch = gkInt(o, "epoch", 0, 255);
    const auto from = gkInt(o, "from", 0, 31);
    const auto to = gkInt(o, "to", 0, 31);
    if (!epoch || !from || !to || !gkBytes(o, "eph", k.eph) || !gkBytes(o, "box", k.box) ||
        !gkBytes(o, "id", k.id) || !gkBytes(o, "sig", k.sig)) {
      return std::nullopt;
    }
    k.epoch = static_cast<uint8_t>(*epoch);
    k.from = static_cast<uint8_t>(*from);
    k.to = static_cast<uint8_t>(*to);
    return k;
  }
  return std::nullopt;
}

// A cheap test without parsing, for the exact spelling the encoders write; true does not promise
// that decode succeeds.
bool GkCodec::isGk(std::string_view text) noexcept {
  return text.substr(0, kPrefix.size()) == kPrefix &&
         text.find("\"op\":\"gk\"") != std::string_view::npos;
}

std::vector<uint8_t> GkCodec::helloSigned(std::string_view room, uint8_t slot,
                                          const std::array<uint8_t, 32>& x) {
  std::vector<uint8_t> out;
  // Only the room varies in length, so the layout needs no separators: room "r1" gives 20 + 2 + 33
  // = 55 bytes.
  out.reserve(20 + room.size() + 33);
  gkAppend(out, std::string_view(kHelloLabel, sizeof(kHelloLabel) - 1));
  gkAppend(out, room);
  out.push_back(slot);
  out.insert(out.end(), x.begin(), x.end());
  return out;
}

std::vector<uint8_t> GkCodec::keySigned(std::string_view room, uint8_t epoch, uint8_t from,
                                        uint8_t to, const std::array<uint8_t, 32>& eph,
                                        const std::array<uint8_t, 48>& box) {
  std::vector<uint8_t> out;
  // Three single bytes, then 32 for eph and 48 for box: room "r1" gives 18 + 2 + 3 + 80 = 103
  // bytes.
  out.reserve(18 + room.size() + 3 + 80);
  gkAppend(out, std::string_view(kKeyLabel, sizeof(kKeyLabel) - 1));
  gkAppend(out, room);
  out.push_back(epoch);
  out.push_back(from);
  out.push_back(to);
  out.insert(out.end(), eph.begin(), eph.end());
  out.insert(out.end(), box.begin(), box.end());
  return out;
}

}  // namespace qv::group
