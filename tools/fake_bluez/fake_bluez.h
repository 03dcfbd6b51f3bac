#pragma once

// Our BlueZ stand-in for tests: a private dbus-daemon and, on a thread of
// its own, org.bluez with an object manager, adapters (Adapter1 with a
// Modalias), toys (Device1) and their GATT objects (GattService1,
// GattCharacteristic1). The toys speak the lantern test protocol: they
// record every write with its time, answer reads and send notifications.
// Every call below is carried out on the fake's thread and waited for.

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

// Writes DIR/bus.conf for a private bus on DIR/bus that lets everyone in;
// answers its address.
std::string writePrivateBusConfig(const std::filesystem::path& dir);

struct FakeToy {
  std::string address = "12:34:56:78:9A:BC";
  std::optional<std::string> name = std::string("HL-Vibe");
  std::map<uint16_t, std::vector<uint8_t>> manufacturerData;
  std::vector<std::string> advertisedServices;
  // GATT: the lantern service with tx, and rx unless left out.
  bool gatt = true;
  bool withRx = true;
  std::vector<std::string> txFlags{"write", "write-without-response"};
  std::vector<std::string> rxFlags{"read", "notify"};
  // Scripts.
  enum class Connect { Ok, Hang, Fail };
  Connect connect = Connect::Ok;
  std::string connectError = "org.bluez.Error.Failed";
  bool alreadyConnected = false;  // a stale link
  bool failDiscovery = false;     // the link drops before the services resolve
  bool disconnectHangs = false;
  int failConnectedQueries = 0;  // that many reads of Connected fail
  std::string writeError;        // WriteValue fails with this D-Bus error name
};

struct FakeWrite {
  std::vector<uint8_t> bytes;
  std::string type;  // "request" or "command"
  std::chrono::steady_clock::time_point at;
};

class FakeBluez {
 public:
  FakeBluez();
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  // The bus address: tests point DBUS_SYSTEM_BUS_ADDRESS at it.
  const std::string& address() const { return address_; }

  // Takes the name org.bluez (until then every call to it fails), and gives
  // it up again as a stopped bluetoothd would.
  void serve();
  void stopServing();
  void addAdapter(const std::string& modalias = "usb:v8087p0A2Bd0001", bool powered = true);
  void setPowered(bool powered);
  // StartDiscovery fails with this D-Bus error (empty: it works).
  void setScanError(const std::string& dbusError);
  bool discovering();

  // A toy that advertises: it appears while discovery runs.
  void addToy(const FakeToy& toy);
  void setScript(const FakeToy& toy);  // new scripts for a known address
  // The toy's advert is seen again, or changes.
  void advertise(const std::string& address);
  void changeAdvert(const std::string& address, std::optional<std::string> name,
                    std::map<uint16_t, std::vector<uint8_t>> manufacturerData,
                    std::vector<std::string> services);
  // The toy's link comes up (as if another program connected it), or
  // drops by itself.
  void linkUp(const std::string& address);
  void dropLink(const std::string& address);
  // A notification on rx (only while notifying, as BlueZ does).
  void notify(const std::string& address, const std::vector<uint8_t>& bytes);
  // Answers every call that a script holds back.
  void releaseHeld();

  std::vector<FakeWrite> writes(const std::string& address);
  int calls(const std::string& address, const std::string& method);
  bool connected(const std::string& address);
  bool notifying(const std::string& address);

 private:
  struct State;
  void run(std::function<void()> fn);
  void loop();
  void startDaemon();

  bool ok_ = false;
  std::string reason_;
  std::string address_;
  std::filesystem::path dir_;
  pid_t daemon_ = -1;
  std::unique_ptr<State> state_;
};

}  // namespace qv::testing
