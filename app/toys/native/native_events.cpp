/*
 * Copies engine event records into NativeEvent values that own their text, and turns the fault
 * kinds among them into back-end events. An error's code word packs the operation into its low
 * byte and the feature or sensor concerned into the bits above. translateNativeFault unpacks it
 * and uses the device record to get back to the application's indexes.
 */
#include "toys/native/native_events.h"

namespace qv::toys {

std::optional<std::string> NativeEvent::key() const {
  if (device == TOY_NO_DEVICE) return std::nullopt;
  return std::to_string(device);
}

NativeEvent decodeNativeEvent(const ToyEventStruct& record) {
  NativeEvent e;
  e.kind = record.kind;
  e.device = record.device;
  e.value = record.value;
  e.code = record.code;
  e.text = nativeText(record.text, sizeof record.text);
  return e;
}

ToyCommandKind nativeCommandOf(std::uint32_t code) noexcept {
  // The upper bits carry details of the target and must be masked off first. An operation not
  // listed still gives a command, so its fault is reported as other.
  switch (code & 0xFF) {
    case TOY_OP_OUTPUT:
      return ToyCommandKind::scalar;
    case TOY_OP_POSITION_OUTPUT:
      return ToyCommandKind::linear;
    case TOY_OP_STOP_DEVICE:
    case TOY_OP_STOP_ALL:
      return ToyCommandKind::stop;
    case TOY_OP_BATTERY:
      return ToyCommandKind::battery;
    case TOY_OP_SCAN:
      return ToyCommandKind::scan;
    case TOY_OP_SENSOR_READ:
      return ToyCommandKind::sensorRead;
    case TOY_OP_SENSOR_SUBSCRIBE:
      return ToyCommandKind::sensorSubscribe;
    case TOY_OP_DISCONNECT:
      return ToyCommandKind::disconnect;
    default:
      return ToyCommandKind::other;
  }
}

std::optional<ToyBackendEvent> translateNativeFault(const NativeEvent& event,
                                                    const NativeDevice* device) {
  const auto key = event.key();
  if (event.kind == TOY_EVENT_STOP_ENDED)
    return StopConfirmed{key, event.value == 1, event.value == 1};
  if (event.kind == TOY_EVENT_STOP_FAILING) {
    return ToyFault{ToyError::fromFault(event.value, event.text, key),
                    key,
                    ToyCommandKind::stop,
                    std::nullopt,
                    std::nullopt,
                    true};
  }
  if (event.kind != TOY_EVENT_ERROR) return std::nullopt;
  ToyFault fault{ToyError::fromFault(event.value, event.text, key),
                 key,
                 nativeCommandOf(event.code),
                 std::nullopt,
                 std::nullopt,
                 false};
  if (fault.command == ToyCommandKind::sensorRead ||
      fault.command == ToyCommandKind::sensorSubscribe) {
    // The feature sits in bits 8 to 23 and the sensor type in the top byte: 0x0A0003 above the low
    // byte means feature 3, type 10. Without a device record the fault goes out with no sensor
    // index.
    if (device != nullptr)
      fault.sensorIndex = device->sensorIndexOf((event.code >> 8) & 0xFFFF, event.code >> 24);
  } else if (fault.command == ToyCommandKind::linear && device != nullptr) {
    // The retry wrapper finds the move by the application's numbering.
    const std::uint32_t nativeFeature = event.code >> 8;
    // Here all 24 upper bits are the feature number. If no linear actuator matches, featureIndex
    // stays unset and the fault is still returned.
    for (const NativeActuator& a : device->actuators) {
      if (a.feature.kind == ToyFeatureKind::linear && a.nativeFeatureIndex == nativeFeature) {
        fault.featureIndex = a.feature.index;
        break;
      }
    }
  }
  return fault;
}

}  // namespace qv::toys
