// Engine event records as the native back end reads them, and how the
// library's fault records become back-end events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toys/core/toy_events.h"
#include "toys/native/native_device.h"

namespace qv::toys {

struct NativeEvent {
  std::uint32_t kind = 0;
  std::uint32_t device = 0;
  std::int32_t value = 0;
  std::uint32_t code = 0;
  std::string text;

  // The device's key (its number as decimal text); none for 0xFFFFFFFF.
  std::optional<std::string> key() const;
};

NativeEvent decodeNativeEvent(const ToyEventStruct& record);

// The event of a fault record (kinds 4, 9 and 10); none for any other kind.
// `device` is the record's device as last read, if known.
std::optional<ToyBackendEvent> translateNativeFault(const NativeEvent& event,
                                                    const NativeDevice* device);

// The command a kind 4 code's low byte names.
ToyCommandKind nativeCommandOf(std::uint32_t code) noexcept;

}  // namespace qv::toys
