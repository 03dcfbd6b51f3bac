/*
 * Sorts free-form error text into one of the numeric error classes by searching a lower-cased copy
 * for known phrases. The lists are tried from top to bottom and the first hit decides, so general
 * words such as "write" or "runtime" count only when no earlier list matched. Text that matches
 * nothing becomes kClassOther.
 */
#include "diag/classify.h"

#include <array>
#include <initializer_list>

namespace qv::hapticore {

namespace {

struct KeywordList {
  uint8_t cls;
  // An initializer_list does not own its words. The arrays behind it live as long as the static
  // table because they are written directly in its initializer.
  std::initializer_list<std::string_view> words;
};

// Order matters: a timed-out adapter is class 8, a peripheral that denied
// access class 1, anything about a "range" class 5 unless matched earlier.
const std::array<KeywordList, 10>& keywordLists() {
  static const std::array<KeywordList, 10> lists{{
      {kClassPermission,
       {"permission", "not authorized", "notauthorized", "notpermitted", "unauthorized",
        "access denied", "access is denied", "denied"}},
      {kClassTimedOut, {"timed out", "timeout", "did not respond", "no response"}},
      {kClassBluetoothOff,
       {"bluetooth is off", "bluetooth off", "powered off", "adapter is off", "adapter off",
        "turned off", "radio is off", "bluetooth is disabled", "bluetooth disabled"}},
      {kClassNoAdapter,
       {"no bluetooth adapter", "no adapter", "adapter not found", "adapter unavailable",
        "no bluetooth", "bluetooth unavailable", "bluetooth is not available",
        "adapter is not available"}},
      {kClassBusy, {"busy", "in use", "already connected", "resource temporarily"}},
      {kClassOutOfRange, {"out of range", "range"}},
      {kClassDisconnected,
       {"disconnect", "not connected", "connection lost", "connection closed", "link lost",
        "unknown device", "device not found", "device removed", "peripheral"}},
      {kClassUnsupported, {"unsupported", "not supported", "unknown feature", "does not support"}},
      {kClassWriteFailed, {"write", "characteristic", "gatt"}},
      {kClassEngine, {"panic", "engine", "runtime", "internal error"}},
  }};
  return lists;
}

}  // namespace

// "GATT write timed out" gives kClassTimedOut: the time-out list is reached before the one holding
// "write" and "gatt". Empty text gives kClassOther.
uint8_t classify(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const KeywordList& list : keywordLists())
    for (std::string_view word : list.words)
      if (lowered.find(word) != std::string::npos) return list.cls;
  return kClassOther;
}

ClassifiedError classifiedError(std::string text) {
  // The class is computed before text is moved from, since the braces below evaluate left to
  // right.
  const uint8_t cls = classify(text);
  return ClassifiedError{std::move(text), cls};
}

}  // namespace qv::hapticore
