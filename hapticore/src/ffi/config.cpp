/*
 * Turns the host's configuration record into StartSettings. Each field is copied only if the size
 * stated at the start of the record covers it; otherwise the built-in default stays. The simulated
 * device list is split into separate names on the way.
 */
#include "ffi/config.h"

#include <cstddef>
#include <cstring>

namespace qv::hapticore {

namespace {

template <class T>
bool readField(const ToyConfigStruct* config, uint32_t size, size_t offset, T& out) {
  // The whole field must fit: a 4-byte field at offset 8 needs a size of at least 12. On false,
  // out keeps its value.
  if (size < offset + sizeof(T)) return false;
  std::memcpy(&out, reinterpret_cast<const unsigned char*>(config) + offset, sizeof(T));
  return true;
}

uint32_t orDefault(uint32_t value, uint32_t fallback) {
  return value == 0 ? fallback : value;
}

}  // namespace

std::vector<std::string> splitDeviceList(std::string_view list) {
  std::vector<std::string> out;
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  size_t start = 0;
  // After the last piece start becomes size + 1, which ends the loop. " a, ,b" gives "a" and "b",
  // with inner blanks of a name kept.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view piece = list.substr(start, end - start);
    const size_t first = piece.find_first_not_of(kBlank);
    if (first != std::string_view::npos) {
      const size_t last = piece.find_last_not_of(kBlank);
      out.emplace_back(piece.substr(first, last - first + 1));
    }
    start = end + 1;
  }
  return out;
}

StartSettings readConfig(const ToyConfigStruct* config) {
  StartSettings out;
  if (config == nullptr) return out;
  uint32_t size = 0;
  std::memcpy(&size, config, sizeof size);
  // A stated size below 8 discards the whole record and leaves every default.
  if (size < 8) return out;

  EngineSettings& s = out.settings;
  uint32_t v = 0;
  if (readField(config, size, offsetof(ToyConfigStruct, rate_limit_hz), v))
    s.rateLimitHz = orDefault(v, 30);
  // Stored without a fallback, because 0 means the watchdog is off.
  if (readField(config, size, offsetof(ToyConfigStruct, watchdog_ms), v)) s.watchdogMs = v;
  // Bluetooth stays on when the record ends before flags; a covered flags field without the bit
  // turns it off.
  if (readField(config, size, offsetof(ToyConfigStruct, flags), v))
    out.bluetooth = (v & TOY_CONFIG_USE_BLUETOOTH) != 0;
  const char* list = nullptr;
  if (readField(config, size, offsetof(ToyConfigStruct, simulated_devices), list) &&
      list != nullptr)
    out.simulatedDevices = splitDeviceList(list);
  if (readField(config, size, offsetof(ToyConfigStruct, stop_retry_first_ms), v))
    s.stopRetryFirstMs = orDefault(v, 50);
  if (readField(config, size, offsetof(ToyConfigStruct, stop_retry_max_ms), v))
    s.stopRetryMaxMs = orDefault(v, 1000);
  // Zero asks for the default of 2000, so no limit needs its own marker, which is stored as 0.
  if (readField(config, size, offsetof(ToyConfigStruct, call_timeout_ms), v))
    s.callTimeoutMs = v == TOY_CONFIG_NO_LIMIT ? 0 : orDefault(v, 2000);
  if (readField(config, size, offsetof(ToyConfigStruct, sensor_rate_hz), v))
    s.sensorRateHz = orDefault(v, 30);
  if (readField(config, size, offsetof(ToyConfigStruct, sensor_retries), v))
    s.sensorRetries = v == TOY_CONFIG_NO_LIMIT ? 0 : orDefault(v, 2);
  if (readField(config, size, offsetof(ToyConfigStruct, sensor_retry_first_ms), v))
    s.sensorRetryFirstMs = orDefault(v, 50);
  return out;
}

}  // namespace qv::hapticore
