// The values of friend and group calls: phases, end reasons, the state of
// the user's call and its end. No Qt: the call texts use them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "conversations/call_info.h"

namespace qv::calls {

using conv::CallInfo;

enum class CallPhase : std::uint8_t { idle, ringingOut, ringingIn, active };
enum class CallEndReason : std::uint8_t {
  declined,
  busy,
  cancelled,
  missed,
  hungUp,
  answeredElsewhere,
  declinedElsewhere,
  failed,
  noOneJoined,
  externalCall,
  movedElsewhere,
};
enum class CallReassert : std::uint8_t { none, ok, gone, waiting, ended, unavailable };

std::string_view toString(CallPhase v) noexcept;
std::string_view toString(CallEndReason v) noexcept;
std::string_view toString(CallReassert v) noexcept;

struct CallState {
  CallPhase phase = CallPhase::idle;
  std::optional<CallInfo> call;  // none when idle
  bool local = false;            // the call belongs to this device

  bool isMine() const noexcept {
    return phase == CallPhase::active ? local : phase != CallPhase::idle;
  }
  bool operator==(const CallState&) const = default;
};

struct CallEnd {
  CallInfo call;
  CallEndReason reason = CallEndReason::hungUp;
  bool local = false;  // this device's own action ended it
  bool operator==(const CallEnd&) const = default;
};

}  // namespace qv::calls
