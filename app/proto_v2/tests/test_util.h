// Hex helpers and error capture for the protocol tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "proto_v2/bytes.h"
#include "proto_v2/proto_exception.h"
#include "proto_v2/proto_str.h"

namespace qv::proto::testing {

// Hex digits; spaces, newlines and '|' are ignored so layouts can be spelled out.
inline std::vector<uint8_t> unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '|') continue;
    const int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline Bytes hexBytes(std::string_view hex) {
  return Bytes::copyOf(unhex(hex));
}

// n copies of one byte.
inline Bytes filled(size_t n, char c) {
  return Bytes::copyOf(std::string(n, c));
}

inline ProtoStr s(const char* text) {
  return ProtoStr::of(text);
}

inline std::string toHex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The detail text of the ProtoException that `f` throws, or "no error".
inline std::string protoError(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProtoException& e) {
    return e.detail();
  }
  return "no error";
}

}  // namespace qv::proto::testing
