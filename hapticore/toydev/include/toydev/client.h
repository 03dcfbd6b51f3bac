/*
 * Turns calls on device and feature handles into numbered messages to a server task, and brings
 * replies, device changes and sensor readings back over a second channel. A client must connect
 * before its requests have a server to go to; after that each reply finds its waiter by number,
 * while readings go to the device they belong to and other events to one event stream. Handles and
 * long-running tasks refer to the client and the server weakly, so none of them keeps either
 * alive. Nothing here locks: all of it must run on the one strand of its executor.
 */
#pragma once

// The server over a device manager, the in-process connector and the
// client. Client and server exchange request and event messages through the
// connector, so every request is an answer the client waits for; a waiter
// that gives up leaves nothing behind.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toydev/async.h"
#include "toydev/device_manager.h"
#include "toydev/result.h"
#include "toydev/types.h"

namespace qv::toydev {

inline constexpr uint32_t kMessageVersion = 1;
inline constexpr const char* kDefaultServerName = "Toydev Server";

// A copy that travels in messages, with no pointer back to the server's device. The index is the
// device manager's number, which a device keeps across reconnects.
struct DeviceInfo {
  uint32_t index = 0;
  std::string name;
  std::optional<std::string> displayName;
  std::vector<FeatureSpec> features;
};

namespace msg {
struct RequestServerInfo {
  std::string clientName;
  uint32_t version = kMessageVersion;
};
struct RequestDeviceList {};
struct StartScanning {
  // Stop a running scan first, without reporting it finished.
  bool restart = false;
};
struct StopScanning {};
struct StopAllDevices {};
struct StopDevice {
  uint32_t index = 0;
};
// The level is a fraction, not device steps: 0 to 1, or -1 to 1 for rotation, where the sign is
// the direction. On a motor with a range up to 20, 0.5 becomes 10.
struct Output {
  uint32_t index = 0;
  uint32_t feature = 0;
  OutputType type = OutputType::Vibrate;
  double level = 0;
  uint32_t durationMs = 0;
};
// A single read is answered in the reply itself; a subscription's values arrive later as separate
// Reading messages.
struct Input {
  enum class Op { Read, Subscribe, Unsubscribe };
  uint32_t index = 0;
  uint32_t feature = 0;
  InputType type = InputType::Battery;
  Op op = Op::Read;
};
using Request = std::variant<RequestServerInfo, RequestDeviceList, StartScanning, StopScanning,
                             StopAllDevices, StopDevice, Output, Input>;

// One shape answers every kind of request, so fields that do not concern the request stay empty.
// The id ties it to its ClientMessage.
struct Reply {
  uint32_t id = 0;
  std::optional<Error> error;
  std::optional<std::string> serverName;
  std::vector<DeviceInfo> devices;
  std::optional<InputReading> reading;
};
struct DeviceAdded {
  DeviceInfo device;
};
struct DeviceRemoved {
  uint32_t index = 0;
};
struct ScanningFinished {};
struct Reading {
  uint32_t index = 0;
  InputReading reading;
};
// Carries no request id, so it cannot be matched to a waiting caller the way a Reply is.
struct ServerError {
  Error error;
};
using ServerMessage =
    std::variant<Reply, DeviceAdded, DeviceRemoved, ScanningFinished, Reading, ServerError>;
struct ClientMessage {
  uint32_t id = 0;
  Request request;
};
}  // namespace msg

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Fails with a server error when the name is empty.
  static Result<std::shared_ptr<Server>> create(const async::Executor& exec,
                                                std::shared_ptr<DeviceManager> manager,
                                                std::string name = kDefaultServerName);
  ~Server();
  const std::string& name() const { return name_; }
  const std::shared_ptr<DeviceManager>& deviceManager() const { return manager_; }

  // One client at a time; a new connection replaces the old one.
  void accept(async::Receiver<msg::ClientMessage> requests,
              async::Sender<msg::ServerMessage> replies);

 private:
  Server(const async::Executor& exec, std::shared_ptr<DeviceManager> manager, std::string name);
  // Static with a weak pointer, so a task that waits for the next request does not keep the server
  // alive. The session number lets a task left over from a replaced client be told from one of the
  // current client.
  static async::Task<void> serve(std::weak_ptr<Server> self,
                                 async::Receiver<msg::ClientMessage> requests, uint64_t session);
  static async::Task<void> answer(std::weak_ptr<Server> self, msg::ClientMessage message,
                                  uint64_t session);
  static async::Task<void> relayManagerEvents(std::weak_ptr<Server> self,
                                              async::Receiver<DeviceManager::Event> events);
  static async::Task<void> relayReadings(std::weak_ptr<Server> self, uint32_t index,
                                         async::Receiver<InputReading> readings);
  // A member task that takes its request by reference: the caller must keep both the server and
  // the request alive until it has finished.
  async::Task<msg::Reply> handle(const msg::Request& request);
  DeviceInfo info(const ServerDevice& d) const;

  async::Executor exec_;
  std::shared_ptr<DeviceManager> manager_;
  std::string name_;
  async::Sender<msg::ServerMessage> client_;
  // Compared with the number a task was started with to see whether its client is still the
  // current one.
  uint64_t session_ = 0;
};

class InProcessConnector {
 public:
  explicit InProcessConnector(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  // The client keeps the server alive while it is connected.
  const std::shared_ptr<Server>& server() const { return server_; }
  // Opens the two directions and hands the server its ends.
  std::pair<async::Sender<msg::ClientMessage>, async::Receiver<msg::ServerMessage>> open(
      const async::Executor& exec);

 private:
  std::shared_ptr<Server> server_;
};

// Declared ahead because features and devices point back to the client that owns them.
class Client;

class ClientFeature {
 public:
  ClientFeature(std::weak_ptr<Client> client, uint32_t device, uint32_t index, FeatureSpec spec)
      : client_(std::move(client)), device_(device), index_(index), spec_(std::move(spec)) {}
  uint32_t index() const { return index_; }
  const FeatureSpec& spec() const { return spec_; }

  async::Task<Status> output(OutputType type, double level, uint32_t durationMs = 0) const;
  async::Task<Result<InputReading>> readInput(InputType type) const;
  async::Task<Status> subscribe(InputType type) const;
  async::Task<Status> unsubscribe(InputType type) const;

 private:
  // Weak because the client owns its devices and they own their features; a strong pointer here
  // would close a cycle and none of them would be freed.
  std::weak_ptr<Client> client_;
  uint32_t device_;
  uint32_t index_;
  FeatureSpec spec_;
};

class ClientDevice {
 public:
  ClientDevice(std::weak_ptr<Client> client, DeviceInfo info);
  uint32_t index() const { return info_.index; }
  const std::string& name() const { return info_.name; }
  const std::optional<std::string>& displayName() const { return info_.displayName; }
  const std::vector<ClientFeature>& features() const { return features_; }
  const ClientFeature* feature(uint32_t index) const;
  // Whether the client still knows the device as connected.
  bool connected() const { return connected_; }
  // Callers may hold the device long after it was removed, so it is flagged rather than made
  // invalid.
  void markGone() { connected_ = false; }

  async::Task<Status> stop() const;
  // The level of the first battery input.
  async::Task<Result<uint8_t>> battery() const;
  // Each call opens a separate stream that starts with the next reading published. A reader that
  // falls behind loses the newest readings once its buffer is full.
  async::Receiver<InputReading> readings() { return readings_->subscribe(); }
  // With no open stream the reading is dropped, not kept for later subscribers.
  void publish(const InputReading& r) { readings_->send(r); }

 private:
  std::weak_ptr<Client> client_;
  DeviceInfo info_;
  std::vector<ClientFeature> features_;
  bool connected_ = true;
  std::shared_ptr<async::Broadcast<InputReading>> readings_;
};

struct ClientEvent {
  enum class Kind { ScanningFinished, DeviceAdded, DeviceRemoved, ServerDisconnect, Error };
  Kind kind = Kind::ScanningFinished;
  std::shared_ptr<ClientDevice> device;
  uint32_t index = 0;
  std::optional<Error> error;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  static std::shared_ptr<Client> create(const async::Executor& exec, std::string name);
  ~Client();
  const std::string& name() const { return name_; }
  const async::Executor& executor() const { return exec_; }
  // Works once: the receiver is moved out, and a second call returns an empty one whose stream has
  // already ended.
  async::Receiver<ClientEvent> takeEvents() { return std::move(eventRx_); }

  // Opens the connector and does the handshake.
  async::Task<Status> connect(InProcessConnector& connector);
  bool connected() const { return connected_; }
  async::Task<Status> disconnect();

  // A restart stops a scan that runs and starts it again, as one scan.
  async::Task<Status> startScanning(bool restart = false);
  async::Task<Status> stopScanning();
  async::Task<Status> stopAllDevices();
  // Returns copies of the pointers, so a caller can await while walking the list even if devices
  // come and go meanwhile.
  std::vector<std::shared_ptr<ClientDevice>> devices() const;

  async::Task<msg::Reply> request(msg::Request request) {
    return requestImpl(shared_from_this(), std::move(request));
  }

 private:
  // The task holds the client through self, so it stays alive until the reply is in, even if the
  // caller drops its own pointer.
  static async::Task<msg::Reply> requestImpl(std::shared_ptr<Client> self, msg::Request request);
  Client(const async::Executor& exec, std::string name);
  static async::Task<void> readServer(std::weak_ptr<Client> self,
                                      async::Receiver<msg::ServerMessage> messages);
  void addDevice(const DeviceInfo& info);
  void lost();

  async::Executor exec_;
  std::string name_;
  bool connected_ = false;
  uint32_t nextId_ = 1;
  // Letting go of this sender ends the server's request stream once the queued messages are taken.
  async::Sender<msg::ClientMessage> server_;
  std::shared_ptr<Server> serverObject_;
  // Waiting callers by request id. Removing an entry drops its sender, which wakes the waiter with
  // no value instead of leaving it to hang.
  std::map<uint32_t, async::Sender<msg::Reply>> pending_;
  std::map<uint32_t, std::shared_ptr<ClientDevice>> devices_;
  async::Sender<ClientEvent> eventTx_;
  async::Receiver<ClientEvent> eventRx_;
};

}  // namespace qv::toydev
