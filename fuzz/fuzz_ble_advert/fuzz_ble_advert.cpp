// Reads arbitrary bytes as what a peripheral advertises (name, maker data,
// service list) and as a notification: the offer fingerprint must compare
// as the offer check relies on, the advert's specifier must not crash the
// protocol match, and a notification the test protocol accepts must encode
// back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "carnodex/carnodex.h"
#include "toydev/device_database.h"
#include "toydev/lantern_protocol.h"

namespace {

// Consumes the input strictly front to back. Once it runs out, byte() yields 0 and text() returns
// what is left, possibly nothing, so even a one-byte input builds a complete advert.
struct Reader {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  std::string text(size_t n) {
    // Clamping before the copy keeps p inside the input: asking for 31 with 5 left gives 5.
    n = std::min(n, left);
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_ble_advert: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace carnodex = qv::hapticore::carnodex;
  Reader in{data, size};
  carnodex::PeripheralInfo info;
  const uint8_t flags = in.byte();
  if (flags & 1) info.name = in.text(in.byte());
  // The count is read once, in the initializer, and is 0 to 3: a byte of 7 gives 3 entries.
  for (uint8_t i = 0, n = in.byte() % 4; i < n; ++i) {
    const uint16_t company = static_cast<uint16_t>(in.byte() | (in.byte() << 8));
    const std::string bytes = in.text(in.byte() % 32);
    // Assigned by key, so a repeated company number replaces the earlier entry.
    info.manufacturerData[company] = std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  for (uint8_t i = 0, n = in.byte() % 4; i < n; ++i)
    info.services.push_back(in.text(in.byte() % 40));
  for (auto& b : info.peripheralId) b = in.byte();

  carnodex::OfferedList offered;
  offered.add(info);
  if (!offered.contains(info)) fail("an offer does not match itself");
  carnodex::PeripheralInfo changed = info;
  // Creates the 0xFFFF entry or lengthens an existing one by a byte; either way the maps differ,
  // so equality must fail.
  changed.manufacturerData[0xFFFF].push_back(in.byte());
  if (changed == info) fail("changed maker data compares equal");
  (void)info.debug();
  offered.removeAddress(info.peripheralId);
  if (offered.size() != 0) fail("pruning by address kept the offer");

  const auto advert = qv::toydev::BluetoothLeSpecifier::fromAdvert(
      info.name.value_or(""), info.manufacturerData, info.services);
  static const auto db = qv::toydev::DeviceDatabase::builtIn();
  if (db) {
    // rfind from position 0 is a prefix test: "HL-7" passes, "xHL-7" does not.
    const bool lanternName = info.name && info.name->rfind("HL-", 0) == 0;
    const auto* lantern = db.value().protocol("lantern");
    if (lantern && lantern->btle && lanternName && !lantern->btle->matches(advert))
      fail("a lantern name does not match the lantern protocol");
  }

  // The notification is whatever the advert left unread. This string must outlive note, which only
  // views it.
  const std::string rest = in.text(in.left);
  const std::span<const uint8_t> note(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  if (const auto m = qv::toydev::lantern::decode(note)) {
    const std::vector<uint8_t> again = qv::toydev::lantern::encode(*m);
    // The four-iterator form also compares lengths, so a truncated or longer encoding fails too.
    if (!std::equal(again.begin(), again.end(), note.begin(), note.end()))
      fail("an accepted notification does not encode back to its bytes");
  }
  return 0;
}
