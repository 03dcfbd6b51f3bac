/*
 * Builds the protocol layer's exception and provides shared functions that throw it. The
 * constructor composes the full text once from the kind's label and the details, so what() only
 * returns a pointer to stored characters. The fail functions pair a kind with the details that
 * belong to it.
 */
#include "proto_v2/proto_exception.h"

namespace qv::proto {

std::string_view label(ProtoErrorKind kind) noexcept {
  switch (kind) {
    case ProtoErrorKind::truncated:
      return "truncated";
    case ProtoErrorKind::badVarint:
      return "badVarint";
    case ProtoErrorKind::tooLong:
      return "tooLong";
    case ProtoErrorKind::badBitmap:
      return "badBitmap";
    case ProtoErrorKind::badBool:
      return "badBool";
    case ProtoErrorKind::badEnum:
      return "badEnum";
    case ProtoErrorKind::badUtf8:
      return "badUtf8";
    case ProtoErrorKind::bufferTooSmall:
      return "bufferTooSmall";
    case ProtoErrorKind::frameTooLarge:
      return "frameTooLarge";
    case ProtoErrorKind::reservedFlags:
      return "reservedFlags";
    case ProtoErrorKind::unknownType:
      return "unknownType";
  }
  return "unknown";
}

// detail() reads kind_ and details_ while what_ is being initialized, so what_ must stay declared
// after both.
ProtoException::ProtoException(ProtoErrorKind kind, std::vector<ProtoDetail> details)
    : kind_(kind), details_(std::move(details)), what_("ProtoException(" + detail() + ")") {}

// Numbers are written in decimal and strings as they are: tooLong with 300 and 128 gives
// "tooLong:300:128".
std::string ProtoException::detail() const {
  std::string out(label(kind_));
  for (const auto& d : details_) {
    out += ':';
    if (const auto* n = std::get_if<uint64_t>(&d)) {
      out += std::to_string(*n);
    } else {
      out += std::get<std::string>(d);
    }
  }
  return out;
}

namespace detail {

void fail(ProtoErrorKind kind) {
  throw ProtoException(kind);
}

void failTooLongRead(uint64_t count, uint64_t cap) {
  // The received count goes out as text: it may be any 64-bit value.
  throw ProtoException(ProtoErrorKind::tooLong, {std::to_string(count), cap});
}

void failTooLongWrite(uint64_t length, uint64_t cap) {
  throw ProtoException(ProtoErrorKind::tooLong, {length, cap});
}

void failBadBool(uint8_t byte) {
  throw ProtoException(ProtoErrorKind::badBool, {uint64_t{byte}});
}

// The name is copied into a string, so the exception does not depend on the caller's view once it
// has been thrown.
void failBadEnum(std::string_view enumName, uint8_t byte) {
  throw ProtoException(ProtoErrorKind::badEnum, {std::string(enumName), uint64_t{byte}});
}

void failUnknownType(uint8_t family, uint8_t type) {
  throw ProtoException(ProtoErrorKind::unknownType, {uint64_t{family}, uint64_t{type}});
}

}  // namespace detail

}  // namespace qv::proto
