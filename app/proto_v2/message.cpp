/*
 * Turns the direction, kind and replay values of message metadata into text spelled like their
 * enumerators.
 */
#include "proto_v2/message.h"

namespace qv::proto {

std::string_view toString(MsgDir v) noexcept {
  switch (v) {
    case MsgDir::c2s:
      return "c2s";
    case MsgDir::s2c:
      return "s2c";
    case MsgDir::both:
      return "both";
  }
  // Reached only by a value cast from a number outside the enum, which gives an empty view.
  return {};
}

std::string_view toString(MsgKind v) noexcept {
  switch (v) {
    case MsgKind::req:
      return "req";
    case MsgKind::rsp:
      return "rsp";
    case MsgKind::evt:
      return "evt";
    case MsgKind::none:
      return "none";
  }
  return {};
}

std::string_view toString(MsgReplay v) noexcept {
  switch (v) {
    case MsgReplay::none:
      return "none";
    case MsgReplay::drop:
      return "drop";
    case MsgReplay::state:
      return "state";
    case MsgReplay::resend:
      return "resend";
  }
  return {};
}

}  // namespace qv::proto
