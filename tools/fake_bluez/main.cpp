// Runs the BlueZ stand-in alone: one adapter and one lantern toy that
// advertises, until interrupted. Point DBUS_SYSTEM_BUS_ADDRESS at the
// printed address.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "fake_bluez/fake_bluez.h"

namespace {
volatile sig_atomic_t gStop = 0;
void onSignal(int) {
  gStop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  qv::testing::FakeBluez bluez;
  if (!bluez.ok()) {
    std::fprintf(stderr, "fake_bluez: %s\n", bluez.reason().c_str());
    return 1;
  }
  bluez.serve();
  bluez.addAdapter();
  qv::testing::FakeToy toy;
  if (argc > 1) toy.name = argv[1];
  bluez.addToy(toy);
  std::printf("DBUS_SYSTEM_BUS_ADDRESS=%s\n", bluez.address().c_str());
  std::fflush(stdout);
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  size_t seen = 0;
  while (gStop == 0) {
    sleep(1);
    bluez.advertise(toy.address);
    const auto writes = bluez.writes(toy.address);
    for (; seen < writes.size(); ++seen) {
      std::printf("write (%s):", writes[seen].type.c_str());
      for (uint8_t b : writes[seen].bytes) std::printf(" %02x", b);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
