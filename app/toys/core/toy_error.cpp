/*
 * Turns failures of different origin into one error value with a fixed code, message and hint. A
 * single table holds these per kind, and the accessors read it by the kind's position. Thrown
 * exceptions enter through classify, which keeps errors that are already typed and sends other
 * texts through the keyword search to get a code, which fromFault turns back into a kind. Each
 * error composes its display text once, when it is built.
 */
#include "toys/core/toy_error.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "toys/core/toy_values.h"

namespace qv::toys {

namespace {

// The code is stored apart from the row's position because the two differ: permissionDenied is row
// 0 with code 1, and unknown is row 10 with code 0.
struct KindRow {
  int code;
  std::string_view message;
  std::string_view hint;
  bool retryable;
};

// In ToyErrorKind order.
constexpr std::array<KindRow, 11> kRows = {{
    {1, "Bluetooth permission is denied.",
     "Allow Bluetooth for this app in your system settings (on Android: Nearby devices), then "
     "press Retry.",
     false},
    {2, "Bluetooth is turned off.", "Turn Bluetooth on, then press Retry.", false},
    {3, "No Bluetooth adapter is available.",
     "This device has no usable Bluetooth LE adapter. Plug in a Bluetooth adapter or use another "
     "device, then press Retry.",
     false},
    {4, "The haptic device is busy.",
     "Close any other app connected to it, or switch the haptic device off and on, then try "
     "again.",
     true},
    {5, "The haptic device is out of range.",
     "Move closer to the haptic device and check that it is charged.", true},
    {6, "The connection to the haptic device was lost.",
     "The app tries to reconnect on its own. If it keeps failing, switch the haptic device off "
     "and on and move closer.",
     true},
    {7, "A command could not be sent to the haptic device.",
     "Check that the haptic device is on and within range.", true},
    {8, "The haptic device did not respond in time.",
     "Check that the haptic device is on and within range, then retry.", true},
    {9, "This haptic device does not support that.",
     "Use one of the controls the haptic device offers.", false},
    {10, "The haptic device engine stopped working.",
     "Press Retry to restart it. Your haptic devices are stopped.", false},
    {0, "Something went wrong with the haptic device connection.",
     "Press Retry. If it keeps happening, restart the app.", true},
}};

// The kind is used as an index without a bounds check, so a new kind needs its row at the same
// position as its enumerator.
const KindRow& rowOf(ToyErrorKind kind) noexcept {
  return kRows[static_cast<std::size_t>(kind)];
}

// Counted in UTF-16 units, not bytes, to match the helpers that measure and cut the text.
constexpr std::size_t kMaxDetailUnits = 300;

}  // namespace

// The text is built here so that what() can return a pointer that lives as long as the error. A
// write failure with detail "gatt" for device "4" reads "ToyError(writeFailed: gatt, 4)"; absent
// parts leave out their separator too.
ToyError::ToyError(ToyErrorKind kind, OptText detail, OptText deviceId)
    : kind_(kind), detail_(std::move(detail)), deviceId_(std::move(deviceId)) {
  text_ = "ToyError(";
  text_ += nameOf(kind_);
  if (detail_) text_ += ": " + *detail_;
  if (deviceId_) text_ += ", " + *deviceId_;
  text_ += ")";
}

int ToyError::code() const noexcept {
  return rowOf(kind_).code;
}
std::string_view ToyError::message() const noexcept {
  return rowOf(kind_).message;
}
std::string_view ToyError::hint() const noexcept {
  return rowOf(kind_).hint;
}
bool ToyError::retryable() const noexcept {
  return rowOf(kind_).retryable;
}

// Goes through the constructor instead of changing a copy, so that the stored text names the new
// device as well.
ToyError ToyError::forDevice(std::string deviceId) const {
  return ToyError(kind_, detail_, std::move(deviceId));
}

ToyError ToyError::ofKind(ToyErrorKind kind, OptText detail, OptText deviceId) {
  return ToyError(kind, std::move(detail), std::move(deviceId));
}

// Searches by code, since codes are not row positions: code 2 is found in row 1 and gives
// adapterOff. A code such as 42 matches no row and stays unknown.
ToyError ToyError::fromFault(int code, OptText detail, OptText deviceId) {
  ToyErrorKind kind = ToyErrorKind::unknown;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].code == code) kind = static_cast<ToyErrorKind>(i);
  }
  return ToyError(kind, std::move(detail), std::move(deviceId));
}

// Rethrows the pointer to recover the type of the exception. The handler for std::exception must
// come after the specific ones, which all derive from it and would otherwise lose their kind. A
// null pointer gives the text "unknown error", which matches no keyword and so ends as unknown.
ToyError ToyError::classify(std::exception_ptr thrown, OptText deviceId) {
  const auto readdress = [&](const ToyError& e) { return deviceId ? e.forDevice(*deviceId) : e; };
  std::string text;
  try {
    if (thrown) std::rethrow_exception(thrown);
    text = "unknown error";
  } catch (const ToyError& e) {
    return readdress(e);
  } catch (const HapticoreException& e) {
    return readdress(e.error());
  } catch (const FaultedToyBackendException& e) {
    return readdress(e.error());
  } catch (const TimeoutException& e) {
    return ToyTimeout(e.message(), std::move(deviceId));
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error";
  }
  // The cut comes before the search, so a keyword beyond the limit does not count.
  if (utf16Length(text) > kMaxDetailUnits) text = cutUtf16(text, kMaxDetailUnits);
  // The code is taken in its own statement because the next one moves the text away.
  const int code = classifyToyText(text);
  return fromFault(code, std::move(text), std::move(deviceId));
}

// The display text reads message_, which is already set because members are initialised in
// declaration order.
HapticoreException::HapticoreException(std::string message, ToyError error)
    : message_(std::move(message)),
      error_(std::move(error)),
      text_("HapticoreException: " + message_) {}

FaultedToyBackendException::FaultedToyBackendException(ToyError error)
    : error_(std::move(error)),
      text_("FaultedToyBackendException: " + std::string(error_.message())) {}

TimeoutException::TimeoutException(OptText message) : message_(std::move(message)) {}

const char* TimeoutException::what() const noexcept {
  return message_ ? message_->c_str() : "timed out";
}

// The order of the groups decides when several match, so specific causes stand before general
// ones. "Write timeout" gives 8 and not 7, and "characteristic not supported" gives 9, because the
// write group comes later.
int classifyToyText(std::string_view text) {
  struct Group {
    int code;
    std::initializer_list<std::string_view> keywords;
  };
  static const Group kGroups[] = {
      {1,
       {"permission", "not authorized", "notauthorized", "notpermitted", "unauthorized",
        "access denied", "access is denied", "denied"}},
      {8, {"timed out", "timeout", "did not respond", "no response"}},
      {2,
       {"bluetooth is off", "bluetooth off", "powered off", "adapter is off", "adapter off",
        "turned off", "radio is off", "bluetooth is disabled", "bluetooth disabled"}},
      {3,
       {"no bluetooth adapter", "no adapter", "adapter not found", "adapter unavailable",
        "no bluetooth", "bluetooth unavailable", "bluetooth is not available",
        "adapter is not available"}},
      {4, {"busy", "in use", "already connected", "resource temporarily"}},
      {5, {"out of range", "range"}},
      {6,
       {"disconnect", "not connected", "connection lost", "connection closed", "link lost",
        "unknown device", "device not found", "device removed", "peripheral"}},
      {9, {"unsupported", "not supported", "unknown feature", "does not support"}},
      {7, {"write", "characteristic", "gatt"}},
      {10, {"panic", "engine", "runtime", "internal error"}},
  };
  std::string lower(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can have as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& group : kGroups) {
    for (auto keyword : group.keywords) {
      if (lower.find(keyword) != std::string::npos) return group.code;
    }
  }
  return 0;
}

}  // namespace qv::toys

// Mixes the same three fields that equality compares, so equal errors hash alike. The constants 1
// and 2 stand for an absent device id and detail.
std::size_t std::hash<qv::toys::ToyError>::operator()(const qv::toys::ToyError& e) const noexcept {
  std::size_t h = static_cast<std::size_t>(e.kind());
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(e.deviceId() ? std::hash<std::string>{}(*e.deviceId()) : 1);
  mix(e.detail() ? std::hash<std::string>{}(*e.detail()) : 2);
  return h;
}
