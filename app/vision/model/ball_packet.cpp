/*
 * Builds the text form of a BallPacket and its Open Sound Control bytes. encodeBallOsc picks six
 * values and hands them to encodeOsc, which writes the address, then the type tags, then the
 * arguments. Each part ends on a multiple of four bytes, which the next part relies on.
 */
#include "vision/model/ball_packet.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace qv::tracking {

namespace {

// The padding counts the text alone, so out must already be a multiple of four long. The
// 15-character address gets one zero, a 4-character text gets four.
void appendOscString(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  // At least one zero, up to the next multiple of four.
  out.insert(out.end(), 4 - text.size() % 4, 0);
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void appendFixed2(std::string& out, double v) {
  char buffer[64];
  // to_chars ignores the locale, so the decimal separator is a point everywhere.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
  out.append(buffer, r.ptr);
}

}  // namespace

std::string BallPacket::toString() const {
  std::string out = "BallPacket(";
  out += std::to_string(seq);
  out += active ? " active" : " idle";
  out += " pos ";
  appendFixed2(out, pos);
  out += " amp ";
  appendFixed2(out, amp);
  out += " speed ";
  appendFixed2(out, speed);
  out += " freq ";
  if (freq) {
    appendFixed2(out, *freq);
  } else {
    out += "--";
  }
  out += ")";
  return out;
}

std::vector<std::uint8_t> encodeOsc(const std::vector<OscArgument>& arguments) {
  std::vector<std::uint8_t> out;
  // 16 bytes hold the padded address and 8 a tag string of up to seven characters.
  out.reserve(16 + 8 + 4 * arguments.size() + 4);
  appendOscString(out, kOscAddress);
  std::string tags = ",";
  for (const auto& a : arguments) tags += std::holds_alternative<std::int64_t>(a) ? 'i' : 'f';
  appendOscString(out, tags);
  for (const auto& a : arguments) {
    if (const auto* i = std::get_if<std::int64_t>(&a)) {
      // The unsigned casts keep the low 32 bits: 0x100000002 goes out as 2.
      appendBigEndian(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i)));
    } else {
      appendBigEndian(out, std::bit_cast<std::uint32_t>(static_cast<float>(std::get<double>(a))));
    }
  }
  return out;
}

std::vector<std::uint8_t> encodeBallOsc(const BallPacket& p) {
  // With bit 31 cleared a receiver reading a signed "i" sees no negative number; -1 becomes
  // 0x7fffffff.
  const std::int64_t seq31 =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(p.seq) & 0x7fffffffu);
  return encodeOsc({OscArgument(std::int64_t{p.active ? 1 : 0}), OscArgument(p.pos),
                    OscArgument(p.amp), OscArgument(p.speed), OscArgument(p.freq.value_or(0.0)),
                    OscArgument(seq31)});
}

}  // namespace qv::tracking
