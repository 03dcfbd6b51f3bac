#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::hapticore {

// Error classes 0..10, as the events and the create status carry them.
enum ErrorClass : uint8_t {
  kClassOther = 0,
  kClassPermission = 1,
  kClassBluetoothOff = 2,
  kClassNoAdapter = 3,
  kClassBusy = 4,
  kClassOutOfRange = 5,
  kClassDisconnected = 6,
  kClassWriteFailed = 7,
  kClassTimedOut = 8,
  kClassUnsupported = 9,
  kClassEngine = 10,
};

struct ClassifiedError {
  std::string text;
  uint8_t cls = kClassOther;
};

// ASCII-lower-cases the text and tests the keyword lists in their fixed
// order; the application keeps the same lists, so both sides agree.
uint8_t classify(std::string_view text);
ClassifiedError classifiedError(std::string text);

}  // namespace qv::hapticore
