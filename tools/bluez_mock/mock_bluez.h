#pragma once

// An independent BlueZ for tests: python3-dbusmock's bluez5 template with
// lantern toys (lantern_bluez.py) on a private dbus-daemon of its own.
// Tests point DBUS_SYSTEM_BUS_ADDRESS at address(); the mock logs every
// write with its CLOCK_MONOTONIC time, which log() reads back.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sdbus {
class IConnection;
class MethodCall;
}  // namespace sdbus

namespace qv::testing {

struct MockToy {
  std::string address = "12:34:56:78:9A:BC";
  std::string name = "HL-Vibe";
  int battery = 64;
};

struct MockBluezOptions {
  bool adapter = true;
  bool powered = true;
  std::vector<MockToy> toys{MockToy{}};
};

struct MockLogEntry {
  double at = 0;  // CLOCK_MONOTONIC seconds
  std::string what;
  std::string address;
  std::string detail;
};

class MockBluez {
 public:
  explicit MockBluez(MockBluezOptions options = {});
  ~MockBluez();
  MockBluez(const MockBluez&) = delete;
  MockBluez& operator=(const MockBluez&) = delete;

  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  const std::string& address() const { return address_; }

  // bluetoothd leaves the bus, and a new one starts with the same adapter
  // and toys (fresh state, the log goes on).
  void stop();
  bool start();

  void setFault(const std::string& name, bool on);
  void powerAdapter(bool on);
  void emitMalformed(const std::string& address);
  void setBattery(const std::string& address, int percent);
  // Output levels the toy holds, "feature/type" -> step.
  std::map<std::string, int> levels(const std::string& address);

  std::vector<MockLogEntry> log() const;
  // The entries of one kind (and address, when given).
  std::vector<MockLogEntry> entries(const std::string& what, const std::string& address = {}) const;
  static double now();

 private:
  void startDaemon();
  void call(const std::string& method, const std::function<void(sdbus::MethodCall&)>& args);

  MockBluezOptions options_;
  bool ok_ = false;
  std::string reason_;
  std::filesystem::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
  pid_t mock_ = -1;
  std::unique_ptr<sdbus::IConnection> control_;
};

}  // namespace qv::testing
