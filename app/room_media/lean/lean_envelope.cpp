/*
 * Builds and reads the small texts that peers exchange, and decides whether a key belongs to a
 * call. The canonical writer walks a JSON value recursively and appends to one string, with
 * helpers for text and floating-point numbers. Received control bytes pass a UTF-8 check, a size
 * check and then a search for known message names before anything is parsed as JSON. Bad input is
 * handled in two ways: the canonical writer throws, while the control classifier returns a dropped
 * or plain text result.
 */
#include "room_media/lean/lean_envelope.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "proto_v2/proto_str.h"

namespace qv::room_media {

using nlohmann::json;

namespace {

[[noreturn]] void notJson() {
  throw std::invalid_argument("not a JSON value");
}

void canonicalText(std::string& out, const std::string& text) {
  if (!proto::isValidUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size())) notJson();
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case 0x22:
        out += "\\\"";
        break;
      case 0x5C:
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Shortest text that reads back to the value, laid out as JavaScript does:
// exponent form at 1e21 and above or below 1e-6.
void canonicalDouble(std::string& out, double v) {
  if (!std::isfinite(v)) notJson();
  // Whole numbers keep a ".0", so 3.0 is written as 3.0 and differs from the integer 3. The bound
  // keeps the cast to long long in range. Negative zero also takes this path and comes out as 0.0.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    out.append(buf, r.ptr);
    out += ".0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  // The scientific form is split into bare digits and a decimal exponent, from which the layouts
  // below are built. For 1234.5 it is 1.2345e+03, which gives the digits 12345 and the exponent 3.
  const auto e = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp = sci.substr(e + 1);
  // std::from_chars accepts a minus sign but no plus sign, so without this step a positive
  // exponent would stay 0.
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  out += sign;
  const int k = static_cast<int>(digits.size());
  // The value 1.5e21 becomes 1.5e+21 and 1e-7 stays 1e-7, with no padding zeros in the exponent.
  if (exponent >= 21 || exponent < -6) {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent >= 0 ? '+' : '-';
    out += std::to_string(std::abs(exponent));
    return;
  }
  if (exponent >= 0) {
    // With no digits left for a fraction, zeros fill up to the decimal point: 1e15 has one digit
    // and gets 15 zeros. Otherwise the point falls after exponent + 1 digits, so 12345 with
    // exponent 3 gives 1234.5.
    if (k <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - k), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  // For 0.00025 the digits are 25 and the exponent is -4, so three zeros go between the point and
  // the digits.
  out += "0.";
  out.append(static_cast<std::size_t>(-exponent - 1), '0');
  out += digits;
}

void canonicalWrite(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case json::value_t::number_float:
      canonicalDouble(out, v.get<double>());
      return;
    case json::value_t::string:
      canonicalText(out, v.get_ref<const std::string&>());
      return;
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const json& item : v) {
        if (!first) out += ',';
        first = false;
        canonicalWrite(out, item);
      }
      out += ']';
      return;
    }
    case json::value_t::object: {
      std::vector<json::const_iterator> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
      // memcmp compares bytes as unsigned values, so non-ASCII keys sort after ASCII ones. When
      // one key is a prefix of the other, the shorter comes first: "a" before "ab".
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        const std::string& x = a.key();
        const std::string& y = b.key();
        const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
        return c != 0 ? c < 0 : x.size() < y.size();
      });
      out += '{';
      bool first = true;
      for (const auto& it : members) {
        if (!first) out += ',';
        first = false;
        canonicalText(out, it.key());
        out += ':';
        canonicalWrite(out, it.value());
      }
      out += '}';
      return;
    }
    default:
      notJson();
  }
}

// Parses with exceptions turned off, so malformed text and JSON that is not an object both give
// nothing, and the caller can go on treating the input as plain text.
std::optional<json> parseControlObject(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::string canonicalJson(const json& value) {
  // A throw part way through discards this local string, so the caller gets the complete text or
  // an exception.
  std::string out;
  canonicalWrite(out, value);
  return out;
}

nlohmann::ordered_json LeanEnvelope::build(const std::string& targetId,
                                           const std::optional<std::vector<std::string>>& tokens,
                                           const std::optional<std::string>& signalJson,
                                           const std::optional<json>& fallback) {
  // An ordered object keeps insertion order, so the order of these assignments is the order of the
  // keys in the text.
  nlohmann::ordered_json out;
  out["type"] = "lean";
  out["targetId"] = targetId;
  if (tokens) out["tx"] = *tokens;
  if (signalJson) {
    auto signal = nlohmann::ordered_json::parse(*signalJson, nullptr, false);
    if (!signal.is_discarded()) out["lean"] = std::move(signal);
  }
  // The two JSON types store members differently, so the fallback is converted through its text.
  if (fallback) out["fallback"] = nlohmann::ordered_json::parse(fallback->dump());
  return out;
}

lean::TransportOffer offerFromTokens(const std::vector<std::string>& tokens) {
  lean::TransportOffer offer;
  offer.transports = tokens;
  if (std::find(tokens.begin(), tokens.end(), "lean1") != tokens.end())
    offer.signalling = lean::LeanSignalling{};
  return offer;
}

bool LeanCallBinding::allows(const std::optional<std::vector<std::uint8_t>>& key) const noexcept {
  if (!key) return false;
  return allows(std::span<const std::uint8_t>(*key));
}

bool LeanCallBinding::allows(std::span<const std::uint8_t> key) const noexcept {
  bool match = false;
  for (const auto& bound : peerKeys) {
    if (bound.size() != key.size()) continue;
    // Differing bits collect in acc, which stays 0 only if all bytes agree: 0x12 against 0x13
    // leaves 1. With no bound keys the loop never runs and the answer is false.
    unsigned acc = 0;
    for (std::size_t i = 0; i < key.size(); ++i) acc |= static_cast<unsigned>(bound[i] ^ key[i]);
    match |= (acc == 0);
  }
  return match;
}

std::string leanAudioCapsMessage(std::string_view linkClass, bool expensive) {
  nlohmann::ordered_json m;
  m["type"] = "lean.audio.caps";
  m["plat"] = "desktop";
  m["link"] = std::string(linkClass);
  // Written as a number because classifyLeanControl takes only an integer here; it would treat a
  // JSON boolean as absent.
  m["exp"] = expensive ? 1 : 0;
  return m.dump();
}

std::string leanTactileCapsMessage(bool ok) {
  nlohmann::ordered_json m;
  m["type"] = "LEAN_TACTILE";
  m["ok"] = ok;
  return m.dump();
}

std::string LeanRemoteCaps::tripleText() const {
  return platform.value_or("?") + "/" + link.value_or("?") + "/" +
         (expensive ? (*expensive ? "1" : "0") : "?");
}

std::string LeanRemoteCaps::diagText() const {
  return "remote plat=" + platform.value_or("?") + " link=" + link.value_or("?") +
         " exp=" + (expensive ? (*expensive ? "1" : "0") : "?");
}

LeanControlInput classifyLeanControl(std::span<const std::uint8_t> bytes) {
  if (!proto::isValidUtf8(bytes.data(), bytes.size())) return LeanControlDropped{};
  // Counts UTF-16 units without converting. Each byte that is not a continuation byte starts a
  // character, and a four-byte character counts twice. So 4,096 such characters, 16,384 bytes,
  // make exactly 8,192 units and still pass. The count relies on the UTF-8 check above.
  std::size_t units = 0;
  for (const std::uint8_t b : bytes) {
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;  // a surrogate pair in UTF-16
  }
  if (units > kLeanMaxControlUnits) return LeanControlDropped{};
  std::string text(bytes.begin(), bytes.end());
  // The search spares other texts a JSON parse. The parsed type decides, so a text that merely
  // mentions the name falls through to the checks below.
  if (text.find("lean.audio.") != std::string::npos) {
    if (auto value = parseControlObject(text)) {
      const auto type = value->find("type");
      if (type != value->end() && *type == "lean.audio.caps") {
        LeanRemoteCaps caps;
        // Members are read independently: an unknown value leaves just that member absent, and the
        // message still counts as capabilities.
        if (auto p = value->find("plat"); p != value->end() && (*p == "desktop" || *p == "mobile"))
          caps.platform = p->get<std::string>();
        if (auto l = value->find("link");
            l != value->end() &&
            (*l == "wired" || *l == "wifi" || *l == "cellular" || *l == "unknown"))
          caps.link = l->get<std::string>();
        // The integer 1 means true and other integers mean false, while true or 1.0 leaves the
        // member absent. Signed and unsigned values are read in their own types, so a large one is
        // not converted.
        if (auto e = value->find("exp"); e != value->end() && e->is_number_integer())
          caps.expensive =
              e->is_number_unsigned() ? e->get<std::uint64_t>() == 1 : e->get<std::int64_t>() == 1;
        return LeanControlAudioCaps{std::move(caps)};
      }
    }
  }
  if (text.find("LEAN_TACTILE") != std::string::npos) {
    if (auto value = parseControlObject(text)) {
      const auto type = value->find("type");
      if (type != value->end() && *type == "LEAN_TACTILE") {
        const auto ok = value->find("ok");
        // Only a JSON true counts; a missing member, 1 or "true" gives false.
        return LeanControlTactile{ok != value->end() && *ok == true};
      }
    }
  }
  return LeanControlText{std::move(text)};
}

}  // namespace qv::room_media
