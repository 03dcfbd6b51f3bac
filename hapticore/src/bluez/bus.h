#pragma once

// A D-Bus connection driven by the engine's own runtime: its descriptor and
// time-out are waited on by a task of the engine's strand, so every reply
// and signal callback runs on that strand and the engine keeps its three
// threads.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "toydev/async.h"

namespace sdbus {
class IConnection;
class IProxy;
class MethodCall;
class MethodReply;
class Message;
}  // namespace sdbus

namespace qv::hapticore::bluez {

// A failed call: the D-Bus error name and message, and a text that the
// engine's error classes read right.
struct BleError {
  std::string name;
  std::string message;
  std::string text() const;
};

template <class T>
struct BleResult {
  std::optional<T> value;
  BleError error;
  explicit operator bool() const { return value.has_value(); }
  static BleResult failure(BleError e) { return BleResult{std::nullopt, std::move(e)}; }
};
struct Done {};

class Bus : public std::enable_shared_from_this<Bus> {
 public:
  using SignalHandler = std::function<void(sdbus::Message&)>;

  // The system bus (DBUS_SYSTEM_BUS_ADDRESS when set), driven on exec.
  static BleResult<std::shared_ptr<Bus>> openSystem(const toydev::async::Executor& exec);
  ~Bus();

  // Every signal org.bluez sends.
  void setSignalHandler(SignalHandler handler);

  sdbus::MethodCall method(const std::string& path, const std::string& interface,
                           const std::string& name);
  // The reply, or the error; a caller that gives up leaves nothing behind.
  toydev::async::Task<BleResult<sdbus::MethodReply>> call(sdbus::MethodCall call,
                                                          std::chrono::milliseconds timeout);

  // Stops driving the connection (the owner's last act).
  void close();

 private:
  explicit Bus(toydev::async::Executor exec);
  static toydev::async::Task<void> drive(std::shared_ptr<Bus> self);
  void kick();
  sdbus::IProxy& proxy(const std::string& path);

  struct Driver;
  toydev::async::Executor exec_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::unique_ptr<Driver> driver_;
  SignalHandler handler_;
  bool closed_ = false;
};

inline constexpr const char* kBluezService = "org.bluez";

BleError toBleError(const std::string& name, const std::string& message);

}  // namespace qv::hapticore::bluez
