/*
 * Runs a toy server and its client in one process, joined by two channels: requests one way,
 * replies and events the other. Client::requestImpl numbers a request and parks a one-shot sender
 * under that number; Server::serve starts a task per request, handle carries it out on the device
 * manager, and readServer matches the reply to the parked sender. Device events and readings reach
 * the same reply channel through two relay loops. Long-running loops hold their owner weakly and
 * lock it only after each receive, so an idle loop keeps neither side alive.
 */
#include "toydev/client.h"

#include "toydev/logging.h"

namespace qv::toydev {

namespace {

Status toStatus(const msg::Reply& r) {
  if (r.error) return *r.error;
  return okStatus();
}

// Leaves the id at its default; answer() stamps the request's id on every reply before sending it.
msg::Reply failedReply(Error e) {
  msg::Reply r;
  r.error = std::move(e);
  return r;
}

Error unknownDevice(uint32_t index) {
  return makeError(Error::Kind::UnknownDevice, "unknown device " + std::to_string(index));
}

}  // namespace

Result<std::shared_ptr<Server>> Server::create(const async::Executor& exec,
                                               std::shared_ptr<DeviceManager> manager,
                                               std::string name) {
  if (name.empty()) return makeError(Error::Kind::Server, "the server needs a name");
  if (!manager) return makeError(Error::Kind::Server, "the server needs a device manager");
  std::shared_ptr<Server> server(new Server(exec, std::move(manager), std::move(name)));
  // The relay gets the server as a weak pointer, so this task does not extend the server's life.
  // It runs from creation on, whether or not a client has been accepted.
  async::spawn(exec, relayManagerEvents(server, server->manager_->takeEvents()));
  return server;
}

Server::Server(const async::Executor& exec, std::shared_ptr<DeviceManager> manager,
               std::string name)
    : exec_(exec), manager_(std::move(manager)), name_(std::move(name)) {}

Server::~Server() = default;

DeviceInfo Server::info(const ServerDevice& d) const {
  return DeviceInfo{d.index(), d.name(), d.displayName(), d.features()};
}

// Serves one client at a time: a new accept replaces the reply sender and raises the session
// number. An answer begun in session 1 that ends after a second accept finds session_ at 2, so its
// reply is dropped instead of reaching the new client.
void Server::accept(async::Receiver<msg::ClientMessage> requests,
                    async::Sender<msg::ServerMessage> replies) {
  client_ = std::move(replies);
  const uint64_t session = ++session_;
  async::spawn(exec_, serve(weak_from_this(), std::move(requests), session));
}

async::Task<void> Server::serve(std::weak_ptr<Server> weak,
                                async::Receiver<msg::ClientMessage> requests, uint64_t session) {
  for (;;) {
    std::optional<msg::ClientMessage> m = co_await requests.recv();
    auto self = weak.lock();
    if (!self) co_return;
    if (!m) {
      // Only the current session may clear the sender; an older loop ending late would otherwise
      // cut off the client that replaced it.
      if (self->session_ == session) self->client_.reset();
      co_return;
    }
    // Each request runs in its own task, so a slow device call does not hold up the requests
    // behind it. Replies may therefore leave in a different order than the requests came, and the
    // client must match them by id.
    async::spawn(self->exec_, answer(weak, std::move(*m), session));
  }
}

// The message is taken by value because handle() only borrows the request across its suspensions;
// this frame keeps it alive. The strong self likewise keeps the server until the reply has been
// sent.
async::Task<void> Server::answer(std::weak_ptr<Server> weak, msg::ClientMessage message,
                                 uint64_t session) {
  auto self = weak.lock();
  if (!self) co_return;
  msg::Reply reply = co_await self->handle(message.request);
  reply.id = message.id;
  if (self->session_ == session) self->client_.trySend(msg::ServerMessage{std::move(reply)});
}

// Requests that return data fill in the reply and return early. The others leave a Status, which
// the end of the function turns into an empty success reply or a failed one. Device requests look
// up their index first and answer UnknownDevice when the manager has no such device.
async::Task<msg::Reply> Server::handle(const msg::Request& request) {
  auto self = shared_from_this();
  msg::Reply reply;
  if (auto* r = std::get_if<msg::RequestServerInfo>(&request)) {
    // The versions must be equal: a newer client is refused just like an older one.
    if (r->version != kMessageVersion)
      co_return failedReply(
          makeError(Error::Kind::Handshake,
                    "message version " + std::to_string(r->version) + " is not supported"));
    logging::log(logging::Level::Info, "toydev::server", "client {} connected", r->clientName);
    reply.serverName = name_;
    co_return reply;
  }
  if (std::holds_alternative<msg::RequestDeviceList>(request)) {
    for (const auto& d : manager_->devices()) reply.devices.push_back(info(*d));
    co_return reply;
  }
  Status status = okStatus();
  if (auto* start = std::get_if<msg::StartScanning>(&request)) {
    if (start->restart) {
      status = co_await manager_->restartScanning();
    } else {
      status = co_await manager_->startScanning();
    }
  } else if (std::holds_alternative<msg::StopScanning>(request)) {
    status = co_await manager_->stopScanning();
  } else if (std::holds_alternative<msg::StopAllDevices>(request)) {
    status = co_await manager_->stopAllDevices();
  } else if (auto* s = std::get_if<msg::StopDevice>(&request)) {
    auto d = manager_->device(s->index);
    if (!d) co_return failedReply(unknownDevice(s->index));
    status = co_await d->stop();
  } else if (auto* o = std::get_if<msg::Output>(&request)) {
    auto d = manager_->device(o->index);
    if (!d) co_return failedReply(unknownDevice(o->index));
    status = co_await d->output(o->feature, o->type, o->level, o->durationMs);
  } else if (auto* i = std::get_if<msg::Input>(&request)) {
    auto d = manager_->device(i->index);
    if (!d) co_return failedReply(unknownDevice(i->index));
    if (i->op == msg::Input::Op::Read) {
      Result<InputReading> r = co_await d->readInput(i->feature, i->type);
      if (!r) co_return failedReply(r.error());
      reply.reading = r.value();
      co_return reply;
    }
    if (i->op == msg::Input::Op::Subscribe)
      status = co_await d->subscribeInput(i->feature, i->type);
    else
      status = co_await d->unsubscribeInput(i->feature, i->type);
  }
  if (!status) co_return failedReply(status.error());
  co_return reply;
}

async::Task<void> Server::relayManagerEvents(std::weak_ptr<Server> weak,
                                             async::Receiver<DeviceManager::Event> events) {
  for (;;) {
    std::optional<DeviceManager::Event> e = co_await events.recv();
    auto self = weak.lock();
    if (!e || !self) co_return;
    switch (e->kind) {
      case DeviceManager::Event::Kind::DeviceAdded:
        // The device may be gone again by the time its event is handled; then neither a relay nor
        // a message is started for it.
        if (auto d = self->manager_->device(e->index)) {
          // The readings receiver is taken before the client is told of the device, so it is in
          // place when the client reacts to this message by subscribing.
          async::spawn(self->exec_, relayReadings(weak, e->index, d->readings()));
          self->client_.trySend(msg::ServerMessage{msg::DeviceAdded{self->info(*d)}});
        }
        break;
      case DeviceManager::Event::Kind::DeviceRemoved:
        self->client_.trySend(msg::ServerMessage{msg::DeviceRemoved{e->index}});
        break;
      case DeviceManager::Event::Kind::ScanningFinished:
        self->client_.trySend(msg::ServerMessage{msg::ScanningFinished{}});
        break;
    }
  }
}

// An InputReading names only its feature, so the device index is added here for the client to find
// the right device. The loop ends when the readings close or the server is gone.
async::Task<void> Server::relayReadings(std::weak_ptr<Server> weak, uint32_t index,
                                        async::Receiver<InputReading> readings) {
  for (;;) {
    std::optional<InputReading> r = co_await readings.recv();
    auto self = weak.lock();
    if (!r || !self) co_return;
    self->client_.trySend(msg::ServerMessage{msg::Reading{index, *r}});
  }
}

// Crosses the two channels: the server keeps the request receiver and the reply sender, the caller
// gets the opposite ends. Every open goes through accept(), so opening again displaces the
// previous client.
std::pair<async::Sender<msg::ClientMessage>, async::Receiver<msg::ServerMessage>>
InProcessConnector::open(const async::Executor& exec) {
  auto [requestTx, requestRx] = async::makeChannel<msg::ClientMessage>(exec);
  auto [replyTx, replyRx] = async::makeChannel<msg::ServerMessage>(exec);
  server_->accept(std::move(requestRx), std::move(replyTx));
  return {std::move(requestTx), std::move(replyRx)};
}

async::Task<Status> ClientFeature::output(OutputType type, double level,
                                          uint32_t durationMs) const {
  // The lock turns the weak reference into a strong one for the whole exchange, so the client
  // cannot vanish while the reply is awaited. After the request is built, nothing of this feature
  // is used any more.
  auto client = client_.lock();
  if (!client) co_return makeError(Error::Kind::NotConnected, "the client is gone");
  msg::Request req = msg::Output{device_, index_, type, level, durationMs};
  // Named: GCC 12 destroys a reply that is a temporary of the co_await twice.
  msg::Reply reply = co_await client->request(std::move(req));
  co_return toStatus(reply);
}

async::Task<Result<InputReading>> ClientFeature::readInput(InputType type) const {
  auto client = client_.lock();
  if (!client) co_return makeError(Error::Kind::NotConnected, "the client is gone");
  msg::Request req = msg::Input{device_, index_, type, msg::Input::Op::Read};
  msg::Reply r = co_await client->request(std::move(req));
  if (r.error) co_return *r.error;
  // A reply with neither an error nor a reading breaks the protocol and is reported as such, so
  // callers never get a made-up value.
  if (!r.reading) co_return makeError(Error::Kind::Protocol, "the server sent no reading");
  co_return *r.reading;
}

async::Task<Status> ClientFeature::subscribe(InputType type) const {
  auto client = client_.lock();
  if (!client) co_return makeError(Error::Kind::NotConnected, "the client is gone");
  msg::Request req = msg::Input{device_, index_, type, msg::Input::Op::Subscribe};
  // Named: GCC 12 destroys a reply that is a temporary of the co_await twice.
  msg::Reply reply = co_await client->request(std::move(req));
  co_return toStatus(reply);
}

async::Task<Status> ClientFeature::unsubscribe(InputType type) const {
  auto client = client_.lock();
  if (!client) co_return makeError(Error::Kind::NotConnected, "the client is gone");
  msg::Request req = msg::Input{device_, index_, type, msg::Input::Op::Unsubscribe};
  // Named: GCC 12 destroys a reply that is a temporary of the co_await twice.
  msg::Reply reply = co_await client->request(std::move(req));
  co_return toStatus(reply);
}

ClientDevice::ClientDevice(std::weak_ptr<Client> client, DeviceInfo info)
    : client_(client), info_(std::move(info)) {
  // The parameter was moved from in the initializer list, so the body must read info_. A feature's
  // index is its position in the list: the third feature is addressed as 2.
  for (uint32_t i = 0; i < info_.features.size(); ++i)
    features_.emplace_back(client, info_.index, i, info_.features[i]);
  // The broadcast needs the client's executor, so readings_ stays unset when the client is already
  // gone.
  if (auto c = client.lock())
    readings_ = std::make_shared<async::Broadcast<InputReading>>(c->executor(), 256);
}

// Null when the index is past the end: a device with two features accepts 0 and 1. The pointer
// refers into this device, so it must not outlive it.
const ClientFeature* ClientDevice::feature(uint32_t index) const {
  return index < features_.size() ? &features_[index] : nullptr;
}

async::Task<Status> ClientDevice::stop() const {
  auto client = client_.lock();
  if (!client) co_return makeError(Error::Kind::NotConnected, "the client is gone");
  msg::Request req = msg::StopDevice{info_.index};
  // Named: GCC 12 destroys a reply that is a temporary of the co_await twice.
  msg::Reply reply = co_await client->request(std::move(req));
  co_return toStatus(reply);
}

// Reads the first battery input that is readable, skipping those that can only be subscribed to.
// If that read fails, its error is returned and later features are not tried. Battery values lie
// in 0..255, so the cast keeps them whole: 87 stays 87.
async::Task<Result<uint8_t>> ClientDevice::battery() const {
  for (const ClientFeature& f : features_) {
    for (const InputSpec& i : f.spec().inputs) {
      if (i.type != InputType::Battery || !i.read) continue;
      Result<InputReading> r = co_await f.readInput(InputType::Battery);
      if (!r) co_return r.error();
      co_return static_cast<uint8_t>(r.value().value);
    }
  }
  co_return makeError(Error::Kind::Unsupported, "the device does not support a battery read");
}

std::shared_ptr<Client> Client::create(const async::Executor& exec, std::string name) {
  return std::shared_ptr<Client>(new Client(exec, std::move(name)));
}

Client::Client(const async::Executor& exec, std::string name)
    : exec_(exec), name_(std::move(name)) {
  auto [tx, rx] = async::makeChannel<ClientEvent>(exec_);
  eventTx_ = std::move(tx);
  eventRx_ = std::move(rx);
}

Client::~Client() = default;

// Opens the channels, shakes hands, then loads the device list. The reader must be started before
// the first request is awaited, since it is what delivers replies. requestImpl checks only
// server_, which is why the handshake can run while connected_ is still false.
async::Task<Status> Client::connect(InProcessConnector& connector) {
  auto self = shared_from_this();
  if (connected_) co_return makeError(Error::Kind::Handshake, "already connected");
  auto ends = connector.open(exec_);
  server_ = std::move(ends.first);
  serverObject_ = connector.server();
  async::spawn(exec_, readServer(weak_from_this(), std::move(ends.second)));
  msg::Request req = msg::RequestServerInfo{name_, kMessageVersion};
  msg::Reply hello = co_await request(std::move(req));
  // Undoes the opening so that later requests fail as not connected. lost() is not called, so the
  // event stream stays open and connect() can be tried again.
  if (hello.error) {
    server_.reset();
    serverObject_.reset();
    co_return makeError(Error::Kind::Handshake, "handshake failed: " + hello.error->message);
  }
  // Set before the list is requested, because readServer ignores added devices until then. A
  // device that appears while the list is under way is thus not missed; if it is in the list too,
  // addDevice replaces the first object. A failed list request does not fail the connection.
  connected_ = true;
  req = msg::RequestDeviceList{};
  msg::Reply list = co_await request(std::move(req));
  if (!list.error)
    for (const DeviceInfo& d : list.devices) addDevice(d);
  co_return okStatus();
}

async::Task<Status> Client::disconnect() {
  auto self = shared_from_this();
  if (!connected_) co_return makeError(Error::Kind::NotConnected, "the client is not connected");
  // Dropped first, so any request made from here on fails at once. lost() then clears connected_,
  // which keeps readServer from reporting the loss a second time when the channel closes.
  server_.reset();
  lost();
  serverObject_.reset();
  co_return okStatus();
}

async::Task<Status> Client::startScanning(bool restart) {
  // shared_from_this() is evaluated at the call, not when the task first runs, so the returned
  // task owns the client even if it is awaited later. Self is a parameter rather than a capture
  // because parameters live in the coroutine frame, while the lambda object is gone after this
  // statement.
  return [](auto self, bool restart) -> async::Task<Status> {
    msg::Request req = msg::StartScanning{restart};
    msg::Reply reply = co_await self->request(std::move(req));
    co_return toStatus(reply);
  }(shared_from_this(), restart);
}

async::Task<Status> Client::stopScanning() {
  // As in startScanning, the task must own the client from the moment it is returned.
  return [](auto self) -> async::Task<Status> {
    msg::Request req = msg::StopScanning{};
    msg::Reply reply = co_await self->request(std::move(req));
    co_return toStatus(reply);
  }(shared_from_this());
}

async::Task<Status> Client::stopAllDevices() {
  return [](auto self) -> async::Task<Status> {
    msg::Request req = msg::StopAllDevices{};
    msg::Reply reply = co_await self->request(std::move(req));
    co_return toStatus(reply);
  }(shared_from_this());
}

// Returns a snapshot of shared handles: a device removed later stays valid as an object in the
// caller's copy, but has been marked gone.
std::vector<std::shared_ptr<ClientDevice>> Client::devices() const {
  std::vector<std::shared_ptr<ClientDevice>> out;
  for (const auto& [i, d] : devices_) out.push_back(d);
  return out;
}

async::Task<msg::Reply> Client::requestImpl(std::shared_ptr<Client> self, msg::Request request) {
  msg::Reply failed;
  if (!self->server_) {
    failed.error = makeError(Error::Kind::NotConnected, "the client is not connected");
    co_return failed;
  }
  const uint32_t id = self->nextId_++;
  auto channel = async::Oneshot<msg::Reply>::make(self->exec_);
  async::Receiver<msg::Reply> rx = std::move(channel.second);
  // Parked before sending, so the entry exists whenever the reply arrives.
  self->pending_.emplace(id, std::move(channel.first));
  if (!self->server_.trySend(msg::ClientMessage{id, std::move(request)})) {
    // No reply can come for an unsent request, so its entry must not stay behind.
    self->pending_.erase(id);
    failed.error = makeError(Error::Kind::NotConnected, "the server is not connected");
    co_return failed;
  }
  std::optional<msg::Reply> reply = co_await rx.recv();
  // Empty when the parked sender was destroyed without a reply, which is how lost() wakes the
  // waiting requests.
  if (!reply) {
    failed.error = makeError(Error::Kind::NotConnected, "the server disconnected");
    co_return failed;
  }
  co_return std::move(*reply);
}

void Client::addDevice(const DeviceInfo& info) {
  auto device = std::make_shared<ClientDevice>(weak_from_this(), info);
  // An index already in use gets a new object; the old one is marked gone because callers may
  // still hold it.
  if (auto it = devices_.find(info.index); it != devices_.end()) it->second->markGone();
  devices_[info.index] = device;
  eventTx_.trySend(ClientEvent{ClientEvent::Kind::DeviceAdded, device, info.index, std::nullopt});
}

void Client::lost() {
  connected_ = false;
  // Destroys the parked senders, so every waiting request ends with NotConnected instead of
  // hanging.
  pending_.clear();
  for (auto& [i, d] : devices_) d->markGone();
  devices_.clear();
  // The disconnect is the last event: the sender is dropped right after it, which closes the
  // stream.
  eventTx_.trySend(ClientEvent{ClientEvent::Kind::ServerDisconnect, nullptr, 0, std::nullopt});
  eventTx_.reset();
}

async::Task<void> Client::readServer(std::weak_ptr<Client> weak,
                                     async::Receiver<msg::ServerMessage> messages) {
  for (;;) {
    std::optional<msg::ServerMessage> m = co_await messages.recv();
    auto self = weak.lock();
    if (!self) co_return;
    if (!m) {
      // connected_ still set means the other side went away; after disconnect() or a refused
      // handshake it is false and there is nothing left to report.
      if (self->connected_) self->lost();
      co_return;
    }
    if (auto* r = std::get_if<msg::Reply>(&*m)) {
      auto it = self->pending_.find(r->id);
      // A reply whose id is no longer pending is ignored.
      if (it != self->pending_.end()) {
        it->second.trySend(std::move(*r));
        self->pending_.erase(it);
      }
    } else if (auto* a = std::get_if<msg::DeviceAdded>(&*m)) {
      if (self->connected_) self->addDevice(a->device);
    } else if (auto* d = std::get_if<msg::DeviceRemoved>(&*m)) {
      auto it = self->devices_.find(d->index);
      if (it != self->devices_.end()) {
        it->second->markGone();
        self->devices_.erase(it);
      }
      // Sent even when the device was not in the map, so the event carries only the index and no
      // handle.
      self->eventTx_.trySend(
          ClientEvent{ClientEvent::Kind::DeviceRemoved, nullptr, d->index, std::nullopt});
    } else if (std::holds_alternative<msg::ScanningFinished>(*m)) {
      self->eventTx_.trySend(
          ClientEvent{ClientEvent::Kind::ScanningFinished, nullptr, 0, std::nullopt});
    } else if (auto* rd = std::get_if<msg::Reading>(&*m)) {
      auto it = self->devices_.find(rd->index);
      // Readings for a device the client does not hold are dropped.
      if (it != self->devices_.end()) it->second->publish(rd->reading);
    } else if (auto* e = std::get_if<msg::ServerError>(&*m)) {
      self->eventTx_.trySend(ClientEvent{ClientEvent::Kind::Error, nullptr, 0, e->error});
    }
  }
}

}  // namespace qv::toydev
