// The library's records as the native back end reads them: the input is an
// event record (112 bytes), then a device record (144), a byte giving how
// many feature records (224 each) follow and one how many sensor records
// (88 each), then those records. Every record goes through the decoders;
// what they build must keep the model's rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toys/native/native_device.h"
#include "toys/native/native_events.h"
#include "toys/native/tests/fake_library.h"

namespace {

template <class T>
bool take(const uint8_t*& data, size_t& size, T& out) {
  if (size < sizeof(T)) return false;
  std::memcpy(&out, data, sizeof(T));
  data += sizeof(T);
  size -= sizeof(T);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::toys;
  ToyEventStruct record{};
  if (!take(data, size, record)) return 0;
  const NativeEvent event = decodeNativeEvent(record);
  if (event.text.size() > 3 * sizeof record.text) std::abort();

  testing::FakeDevice device;
  uint8_t features = 0, sensors = 0;
  const bool whole =
      take(data, size, device.record) && take(data, size, features) && take(data, size, sensors);
  for (uint8_t i = 0; whole && i < features % 16; ++i) {
    ToyFeatureStruct f{};
    if (!take(data, size, f)) break;
    device.features.push_back(f);
  }
  for (uint8_t i = 0; whole && i < sensors % 16; ++i) {
    ToySensorStruct s{};
    if (!take(data, size, s)) break;
    device.sensors.push_back(s);
  }
  device.record.id = record.device;
  device.hardwareId = (uint64_t{record.code} << 32) | static_cast<uint32_t>(record.value);
  testing::gFake = {};
  testing::gFake.devices.push_back(device);
  static const ToyNative native = testing::fakeNative();
  const auto read = readNativeDevice(native, HapticoreEngine{1}, record.device);
  if (read) {
    const ToyDevice model = read->toModel(std::to_string(record.device));
    for (std::size_t i = 0; i < model.features.size(); ++i) {
      if (model.features[i].index != static_cast<int>(i) || model.features[i].steps < 1)
        std::abort();
    }
    for (std::size_t i = 0; i < model.sensors.size(); ++i) {
      if (model.sensors[i].index != static_cast<int>(i)) std::abort();
    }
    if (model.battery && (*model.battery < 0 || *model.battery > 1)) std::abort();
  }
  (void)translateNativeFault(event, read ? &*read : nullptr);
  return 0;
}
