/*
 * Keeps an in-memory copy of BlueZ's object tree and turns its D-Bus signals into typed events. A
 * full read replaces the copy, and each later signal patches it before the events drawn from it
 * are sent. Adapters and peripherals are thin handles: a path and a weak reference to the central,
 * locked at the start of each operation. State questions are mostly answered from the copy, while
 * actions go out as method calls over the shared bus. Creating the central does not read the tree,
 * so list the adapters or refresh first. Everything shares this state without locks, which holds
 * only while it all runs on one strand.
 */
#include "bluez/central.h"

#include <sdbus-c++/sdbus-c++.h>
#include <algorithm>
#include <cstdio>

namespace qv::hapticore::bluez {

namespace {

constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kServiceIface = "org.bluez.GattService1";
constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";
constexpr std::chrono::milliseconds kCallLimit{30000};  // callers bound their own waits

using Props = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Props>;
using Tree = std::map<sdbus::ObjectPath, Interfaces>;

// Changes ASCII letters only, whatever the locale. UUIDs go through here, so they can be compared
// as plain strings.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

template <class T>
std::optional<T> prop(const Props& props, const std::string& name) {
  auto it = props.find(name);
  // A missing property and one of another type look the same to the caller: no value.
  if (it == props.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
  try {
    return it->second.get<T>();
  } catch (const sdbus::Error&) {
    return std::nullopt;
  }
}

// The D-Bus types of the properties the central reads. A value of another
// type is not BlueZ's: it is dropped and the known value kept, so a
// malformed signal cannot, say, take a link down.
const char* expectedType(const std::string& iface, const std::string& name) {
  static const std::map<std::string, std::map<std::string, const char*>> kTypes = {
      {kDeviceIface,
       {{"Address", "s"},
        {"Name", "s"},
        {"Alias", "s"},
        {"Connected", "b"},
        {"ServicesResolved", "b"},
        {"Paired", "b"},
        {"RSSI", "n"},
        {"UUIDs", "as"},
        {"ManufacturerData", "a{qv}"},
        {"Adapter", "o"}}},
      {kAdapterIface,
       {{"Address", "s"}, {"Powered", "b"}, {"Discovering", "b"}, {"Modalias", "s"}}},
      {kServiceIface, {{"UUID", "s"}, {"Device", "o"}}},
      {kCharIface, {{"UUID", "s"}, {"Service", "o"}, {"Value", "ay"}, {"Flags", "as"}}},
  };
  // nullptr means that nothing is known about the type, not that the property is bad; wellTyped
  // lets such values through.
  auto i = kTypes.find(iface);
  if (i == kTypes.end()) return nullptr;
  auto n = i->second.find(name);
  return n == i->second.end() ? nullptr : n->second;
}

bool wellTyped(const std::string& iface, const std::string& name, const sdbus::Variant& value) {
  const char* type = expectedType(iface, name);
  if (type == nullptr) return true;
  try {
    // Compares whole D-Bus signatures, so "RSSI" must be exactly "n" (a signed 16-bit integer); an
    // "i" is refused even if its value would fit.
    return value.peekValueType() == type;
  } catch (const sdbus::Error&) {
    return false;
  }
}

// Drops the values of the wrong type; answers the names kept.
std::vector<std::string> keepWellTyped(const std::string& iface, Props& props) {
  std::vector<std::string> kept;
  for (auto it = props.begin(); it != props.end();) {
    if (wellTyped(iface, it->first, it->second)) {
      kept.push_back(it->first);
      ++it;
    } else {
      it = props.erase(it);
    }
  }
  return kept;
}

const Props* interfaceOf(const Interfaces& ifaces, const char* name) {
  auto it = ifaces.find(name);
  return it == ifaces.end() ? nullptr : &it->second;
}

// True at any depth below the parent, not just one level. The '/' test keeps siblings apart:
// "/org/bluez/hci01" starts with "/org/bluez/hci0" but has '1' where the slash must be. The parent
// itself is not its own child.
bool isChildOf(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() + 1 && path.compare(0, parent.size(), parent) == 0 &&
         path[parent.size()] == '/';
}

// Packs BlueZ's flag words into the bits of Characteristic::properties; "read" with "notify" gives
// 0x02 | 0x10 = 0x12. Other words add nothing, and indicate is 0x20.
uint8_t propertyBits(const std::vector<std::string>& flags) {
  uint8_t bits = 0;
  for (const std::string& f : flags) {
    if (f == "read") bits |= 0x02;
    if (f == "write-without-response") bits |= 0x04;
    if (f == "write") bits |= 0x08;
    if (f == "notify") bits |= 0x10;
    if (f == "indicate") bits |= 0x20;
  }
  return bits;
}

template <class T>
BleResult<T> fail(std::string name, std::string message) {
  return BleResult<T>::failure(BleError{std::move(name), std::move(message)});
}

}  // namespace

// The interfaces found at one object path, each with its properties. It is defined here because it
// holds sdbus variants, so the header needs only forward declarations of sdbus; code that destroys
// objects_ must therefore stay in this file.
struct Central::Object {
  Interfaces interfaces;
};

std::string colonForm(const Address& a) {
  // Six pairs of digits, five colons and the closing NUL make 18.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return buf;
}

std::string peerIdText(const Address& a) {
  return "BlePeer(" + colonForm(a) + ")";
}

// Takes exactly the colon form, in either case, and answers nothing for anything else. Byte i has
// its digits at i * 3 and i * 3 + 1 and its colon just before them: for i = 1 in
// "0A:1B:2C:3D:4E:5F" the colon is at 2 and the digits '1' and 'B' at 3 and 4, which gives 0x1B.
std::optional<Address> parseAddress(const std::string& text) {
  Address a{};
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    unsigned v = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char c = text[i * 3 + k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else
        return std::nullopt;
    }
    a[i] = static_cast<uint8_t>(v);
  }
  return a;
}

// Works by fixed positions: the vendor at 5 to 8, 'p' at 9, the product at 10 to 13, 'd' at 14 and
// the revision at 15 to 18. So 14 characters are enough for vendor and product, and 19 for the
// revision, which is left out when absent. A modalias that is not of this USB form is returned as
// it is.
std::string adapterIdFromModalias(const std::string& modalias) {
  // usb:vVVVVpPPPPdDDDD
  if (modalias.rfind("usb:v", 0) != 0 || modalias.size() < 14 || modalias[9] != 'p')
    return modalias.empty() ? std::string() : modalias;
  std::string out = "USB\\VID_" + modalias.substr(5, 4) + "&PID_" + modalias.substr(10, 4);
  if (modalias.size() >= 19 && modalias[14] == 'd') out += "&REV_" + modalias.substr(15, 4);
  // Raises hex digits given in lower case; the fixed parts of the text have no letters from a to
  // f, so they stay as they are.
  for (char& c : out)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string CentralEvent::debug() const {
  // Indexed by the value of Kind, so the names must stay in the enum's order, and a new kind needs
  // its name here.
  static const char* names[] = {"DeviceDiscovered",   "DeviceUpdated",   "DeviceConnected",
                                "DeviceDisconnected", "ServicesChanged", "AdapterStateUpdate"};
  return std::string(names[static_cast<int>(kind)]) + "(" + peerIdText(address) + ")";
}

// ---- Central ----

Central::Central(toydev::async::Executor exec)
    : exec_(std::move(exec)), changed_(std::make_shared<toydev::async::Event>(exec_)) {}

// Closing is explicit because the bus's driving task takes a shared pointer to the bus, so
// dropping ours need not end it.
Central::~Central() {
  if (bus_) bus_->close();
}

BleResult<std::shared_ptr<Central>> Central::create(const toydev::async::Executor& exec) {
  BleResult<std::shared_ptr<Bus>> bus = Bus::openSystem(exec);
  if (!bus) return BleResult<std::shared_ptr<Central>>::failure(bus.error);
  std::shared_ptr<Central> central(new Central(exec));
  central->bus_ = *bus.value;
  // The central owns the bus and the bus owns this handler; a shared pointer in it would make a
  // cycle and keep both alive for good. A signal that comes after the central has gone is dropped.
  std::weak_ptr<Central> weak = central;
  central->bus_->setSignalHandler([weak](sdbus::Message& m) {
    if (auto self = weak.lock()) self->onSignal(m);
  });
  return BleResult<std::shared_ptr<Central>>{central, {}};
}

// The pointer is good only until the tree next changes: refresh, serviceGone and a removal signal
// all destroy objects. Look it up again after each co_await instead of keeping it.
const Central::Object* Central::object(const std::string& path) const {
  auto it = objects_.find(path);
  return it == objects_.end() ? nullptr : it->second.get();
}

toydev::async::Task<BleResult<Done>> Central::refresh() {
  // Keeps the central, and through it the bus, alive while the call is waiting.
  auto self = shared_from_this();
  sdbus::MethodCall call = bus_->method("/", kObjectManagerIface, "GetManagedObjects");
  BleResult<sdbus::MethodReply> reply = co_await bus_->call(std::move(call), kCallLimit);
  if (!reply) co_return BleResult<Done>::failure(reply.error);
  Tree tree;
  try {
    *reply.value >> tree;
  } catch (const sdbus::Error& e) {
    co_return fail<Done>(e.getName(), e.getMessage());
  }
  // The old tree goes only now, after the reply has been decoded, so a failed call or a bad reply
  // leaves it as it was.
  objects_.clear();
  for (auto& [path, ifaces] : tree) {
    auto o = std::make_unique<Object>();
    for (auto& [name, props] : ifaces) keepWellTyped(name, props);
    o->interfaces = std::move(ifaces);
    objects_.emplace(path, std::move(o));
  }
  // A good reply shows that the service is back, so events() may open streams again.
  gone_ = false;
  co_return BleResult<Done>{Done{}, {}};
}

toydev::async::Task<BleResult<std::vector<std::shared_ptr<Adapter>>>> Central::adapters() {
  using R = BleResult<std::vector<std::shared_ptr<Adapter>>>;
  auto self = shared_from_this();
  BleResult<Done> ok = co_await refresh();
  if (!ok) co_return R::failure(ok.error);
  std::vector<std::shared_ptr<Adapter>> out;
  // Handles are made anew on each call and hold only the path, so two handles for one adapter are
  // interchangeable. Adapters that are powered off are listed too.
  for (const auto& [path, o] : objects_)
    if (o->interfaces.count(kAdapterIface) > 0)
      out.push_back(std::make_shared<Adapter>(weak_from_this(), path));
  co_return R{std::move(out), {}};
}

toydev::async::Task<void> Central::changed() {
  // Holds its own reference, because notifyChange swaps this event out of changed_ and lets go of
  // it once set.
  std::shared_ptr<toydev::async::Event> e = changed_;
  co_await e->wait();
}

// Each event serves one change. The new one is put in place before the old one is set, so a woken
// task that calls changed() again waits for the next change and does not find an event already
// set.
void Central::notifyChange() {
  std::shared_ptr<toydev::async::Event> e =
      std::exchange(changed_, std::make_shared<toydev::async::Event>(exec_));
  e->set();
}

toydev::async::Receiver<CentralEvent> Central::events(const std::string& adapterPath) {
  // Without this test a caller would get a new, open stream and sit waiting on it while the
  // service is away.
  if (gone_) return {};  // an ended stream
  // The stream exists from the first request on. deviceChanged sends only to streams that exist,
  // so ask for it before starting a scan or the first discoveries are lost.
  auto& b = adapterEvents_[adapterPath];
  if (!b) b = std::make_unique<toydev::async::Broadcast<CentralEvent>>(exec_, 1024);
  return b->subscribe();
}

// Finds the device by its Address property rather than by building a path, so it answers nullptr
// until BlueZ has an object for that device under this adapter.
std::shared_ptr<Peripheral> Central::peripheral(const std::string& adapterPath,
                                                const Address& address) {
  for (const auto& [path, o] : objects_) {
    if (!isChildOf(path, adapterPath)) continue;
    const Props* d = interfaceOf(o->interfaces, kDeviceIface);
    if (d == nullptr) continue;
    std::optional<std::string> text = prop<std::string>(*d, "Address");
    if (!text || parseAddress(*text) != address) continue;
    // Callers asking for the same device share one Peripheral, and so its services and its
    // notification stream. The map holds weak references, so it keeps no peripheral alive; an
    // expired entry is simply filled again.
    auto& weak = peripherals_[path];
    if (auto p = weak.lock()) return p;
    auto p = std::make_shared<Peripheral>(weak_from_this(), path, address);
    // The constructor does not make this stream, and notifications() uses it without a test, so
    // peripherals must be obtained through this method.
    p->notifications_ = std::make_unique<toydev::async::Broadcast<Notification>>(exec_, 256);
    weak = p;
    return p;
  }
  return nullptr;
}

// Builds the list from the copied tree alone, without a D-Bus call, so it is complete only once
// ServicesResolved is true. Both levels come out in path order, as objects_ is a sorted map. A
// missing UUID gives an empty string and missing flags give 0.
std::vector<Service> Central::servicesOf(const std::string& devicePath) const {
  std::vector<Service> out;
  for (const auto& [path, o] : objects_) {
    if (!isChildOf(path, devicePath)) continue;
    const Props* s = interfaceOf(o->interfaces, kServiceIface);
    if (s == nullptr) continue;
    Service service{lower(prop<std::string>(*s, "UUID").value_or("")), path, {}};
    for (const auto& [cpath, co] : objects_) {
      if (!isChildOf(cpath, path)) continue;
      const Props* c = interfaceOf(co->interfaces, kCharIface);
      if (c == nullptr) continue;
      service.characteristics.push_back(Characteristic{
          lower(prop<std::string>(*c, "UUID").value_or("")), service.uuid, cpath,
          propertyBits(
              prop<std::vector<std::string>>(*c, "Flags").value_or(std::vector<std::string>{}))});
    }
    out.push_back(std::move(service));
  }
  return out;
}

// The arguments must be read in the order in which the signal carries them. In each branch the
// tree is updated first and events are sent after, since deviceChanged and valueChanged read their
// values back from the tree.
void Central::onSignal(sdbus::Message& m) {
  try {
    const std::string iface = m.getInterfaceName();
    const std::string member = m.getMemberName();
    if (iface == "org.freedesktop.DBus" && member == "NameOwnerChanged") {
      std::string name, oldOwner, newOwner;
      m >> name >> oldOwner >> newOwner;
      // An empty new owner means that the name has left the bus.
      if (name == kBluezService && newOwner.empty()) serviceGone();
      // A bluetoothd that comes back wakes the adapter search (the change
      // notice below), whose refresh reads it afresh and clears the gone
      // state.
    } else if (iface == kObjectManagerIface && member == "InterfacesAdded") {
      sdbus::ObjectPath path;
      Interfaces added;
      m >> path >> added;
      auto& o = objects_[path];
      if (!o) o = std::make_unique<Object>();
      std::vector<std::string> names;
      for (auto& [name, props] : added) {
        keepWellTyped(name, props);
        names.push_back(name);
        // Replaces the interface's properties as a whole, while other interfaces already known at
        // this path stay.
        o->interfaces[name] = std::move(props);
      }
      // Services and characteristics are announced by the same signal; only a new device interface
      // counts as a discovery.
      if (std::find(names.begin(), names.end(), kDeviceIface) != names.end())
        deviceChanged(path, {}, true);
    } else if (iface == kObjectManagerIface && member == "InterfacesRemoved") {
      sdbus::ObjectPath path;
      std::vector<std::string> removed;
      m >> path >> removed;
      auto it = objects_.find(path);
      if (it != objects_.end()) {
        for (const std::string& name : removed) it->second->interfaces.erase(name);
        // An object lives as long as it has an interface left. The removal of a device sends no
        // event of its own; waiting tasks learn of it from the change notice at the end.
        if (it->second->interfaces.empty()) objects_.erase(it);
      }
      // An adapter that goes ends its stream, so its users look again.
      if (std::find(removed.begin(), removed.end(), kAdapterIface) != removed.end()) {
        auto b = adapterEvents_.find(path);
        if (b != adapterEvents_.end()) {
          b->second->close();
          adapterEvents_.erase(b);
        }
      }
    } else if (iface == kPropsIface && member == "PropertiesChanged") {
      const std::string path = m.getPath();
      std::string changedIface;
      Props changed;
      std::vector<std::string> invalidated;
      m >> changedIface >> changed >> invalidated;
      const std::vector<std::string> names = keepWellTyped(changedIface, changed);
      auto& o = objects_[path];
      if (!o) o = std::make_unique<Object>();
      Props& target = o->interfaces[changedIface];
      // Moves the values out but leaves the keys of changed in place, which is why the
      // count("Value") test below still works.
      for (auto& [name, value] : changed) target[name] = std::move(value);
      // An invalidated property comes without its new value, so the old one is forgotten. Its name
      // is not in names, so it raises no event.
      for (const std::string& name : invalidated) target.erase(name);
      if (changedIface == kDeviceIface) deviceChanged(path, names, false);
      if (changedIface == kCharIface && changed.count("Value") > 0) valueChanged(path);
      if (changedIface == kAdapterIface && !names.empty()) {
        auto b = adapterEvents_.find(path);
        // This event is about the adapter, not a device, so its address stays all zeros.
        if (b != adapterEvents_.end())
          b->second->send(CentralEvent{CentralEvent::Kind::AdapterStateUpdate, {}});
      }
    }
  } catch (const sdbus::Error&) {
    // A malformed signal is ignored.
  }
  // Reached for every signal, even one that was malformed or irrelevant, so waiting tasks must
  // check their condition again after each wake.
  notifyChange();
}

// Closes the streams before their maps are cleared, so that receivers see an end. With the tree
// empty, the notice that onSignal sends next makes a waiting discoverServices fail instead of
// waiting on.
void Central::serviceGone() {
  objects_.clear();
  for (auto& [path, b] : adapterEvents_) b->close();
  adapterEvents_.clear();
  for (auto& [path, weak] : peripherals_)
    if (auto p = weak.lock()) p->notifications_->close();
  // A bluetoothd that comes back makes new peripherals, with open streams.
  peripherals_.clear();
  gone_ = true;
}

// Tells the stream of the adapter above this device what changed. names holds the changed
// properties that passed the type check; it is not used when added is true.
void Central::deviceChanged(const std::string& path, const std::vector<std::string>& names,
                            bool added) {
  const Object* o = object(path);
  if (o == nullptr) return;
  const Props* d = interfaceOf(o->interfaces, kDeviceIface);
  if (d == nullptr) return;
  std::optional<Address> address = parseAddress(prop<std::string>(*d, "Address").value_or(""));
  // An event without an address would be of no use. This also covers a property change for a
  // device whose full announcement has not been read yet.
  if (!address) return;
  for (auto& [adapterPath, b] : adapterEvents_) {
    if (!isChildOf(path, adapterPath)) continue;
    // A named reference: clang 14 does not capture structured bindings.
    auto& events = b;
    const auto send = [&](CentralEvent::Kind k) { events->send(CentralEvent{k, *address}); };
    if (added) {
      send(CentralEvent::Kind::DeviceDiscovered);
      continue;
    }
    // Advertising properties are gathered into one event. A signal with Alias, Connected and RSSI
    // gives one DeviceConnected or DeviceDisconnected and then a single DeviceUpdated, not two.
    bool advert = false;
    for (const std::string& n : names) {
      if (n == "Connected")
        send(prop<bool>(*d, "Connected").value_or(false) ? CentralEvent::Kind::DeviceConnected
                                                         : CentralEvent::Kind::DeviceDisconnected);
      else if (n == "ServicesResolved")
        send(CentralEvent::Kind::ServicesChanged);
      else if (n == "Name" || n == "ManufacturerData" || n == "UUIDs" || n == "RSSI" ||
               n == "Alias")
        advert = true;
    }
    if (advert) send(CentralEvent::Kind::DeviceUpdated);
  }
}

// Passes a characteristic's new value to the peripheral whose path lies above it. If nobody holds
// that peripheral any more, the value is dropped.
void Central::valueChanged(const std::string& path) {
  const Object* o = object(path);
  if (o == nullptr) return;
  const Props* c = interfaceOf(o->interfaces, kCharIface);
  if (c == nullptr) return;
  std::optional<Bytes> value = prop<Bytes>(*c, "Value");
  if (!value) return;
  for (auto& [devicePath, weak] : peripherals_) {
    if (!isChildOf(path, devicePath)) continue;
    if (auto p = weak.lock())
      p->notifications_->send(
          Notification{lower(prop<std::string>(*c, "UUID").value_or("")), std::move(*value)});
    // Stops at the first match, which also matters because the value may have been moved away by
    // then.
    return;
  }
}

// ---- Adapter ----

std::string Adapter::identifier() const {
  auto central = central_.lock();
  if (!central) return {};
  const Central::Object* o = central->object(path_);
  if (o == nullptr) return {};
  const Props* a = interfaceOf(o->interfaces, kAdapterIface);
  if (a == nullptr) return {};
  return adapterIdFromModalias(prop<std::string>(*a, "Modalias").value_or(""));
}

std::optional<bool> Adapter::powered() const {
  auto central = central_.lock();
  if (!central) return std::nullopt;
  const Central::Object* o = central->object(path_);
  const Props* a = o ? interfaceOf(o->interfaces, kAdapterIface) : nullptr;
  if (a == nullptr) return std::nullopt;
  return prop<bool>(*a, "Powered");
}

toydev::async::Receiver<CentralEvent> Adapter::events() {
  auto central = central_.lock();
  if (!central) return {};
  return central->events(path_);
}

std::shared_ptr<Peripheral> Adapter::peripheral(const Address& address) {
  auto central = central_.lock();
  return central ? central->peripheral(path_, address) : nullptr;
}

toydev::async::Task<BleResult<Done>> Adapter::startScan() {
  auto central = central_.lock();
  if (!central) co_return fail<Done>("org.bluez.Error.NotReady", "the central is gone");
  const Central::Object* o = central->object(path_);
  const Props* a = o ? interfaceOf(o->interfaces, kAdapterIface) : nullptr;
  // Only a known false stops the scan here. When the property is missing, the call goes ahead and
  // BlueZ decides.
  if (a != nullptr && !prop<bool>(*a, "Powered").value_or(true))
    co_return fail<Done>("org.bluez.Error.NotReady", "the adapter is powered off");
  sdbus::MethodCall filter = central->bus().method(path_, kAdapterIface, "SetDiscoveryFilter");
  // Limits discovery to Low Energy. It must be set before StartDiscovery, and if it is refused no
  // scan is started.
  filter << Props{{"Transport", sdbus::Variant(std::string("le"))}};
  BleResult<sdbus::MethodReply> r = co_await central->bus().call(std::move(filter), kCallLimit);
  if (!r) co_return BleResult<Done>::failure(r.error);
  sdbus::MethodCall start = central->bus().method(path_, kAdapterIface, "StartDiscovery");
  r = co_await central->bus().call(std::move(start), kCallLimit);
  if (!r) co_return BleResult<Done>::failure(r.error);
  co_return BleResult<Done>{Done{}, {}};
}

toydev::async::Task<BleResult<Done>> Adapter::stopScan() {
  auto central = central_.lock();
  if (!central) co_return fail<Done>("org.bluez.Error.NotReady", "the central is gone");
  sdbus::MethodCall stop = central->bus().method(path_, kAdapterIface, "StopDiscovery");
  BleResult<sdbus::MethodReply> r = co_await central->bus().call(std::move(stop), kCallLimit);
  if (!r) co_return BleResult<Done>::failure(r.error);
  co_return BleResult<Done>{Done{}, {}};
}

// ---- Peripheral ----

namespace {

// The central and the path are taken by value so that the coroutine owns them while it waits. The
// two names are bare pointers and must be constants or literals.
toydev::async::Task<BleResult<sdbus::MethodReply>> simpleCall(std::shared_ptr<Central> central,
                                                              std::string path, const char* iface,
                                                              const char* name) {
  sdbus::MethodCall call = central->bus().method(path, iface, name);
  co_return co_await central->bus().call(std::move(call), kCallLimit);
}

BleResult<Done> doneOf(const BleResult<sdbus::MethodReply>& r) {
  if (!r) return BleResult<Done>::failure(r.error);
  return BleResult<Done>{Done{}, {}};
}

}  // namespace

// Reads the copied tree and waits for nothing, so it shows what the last signals brought.
toydev::async::Task<BleResult<AdvertProperties>> Peripheral::properties() {
  auto central = central_.lock();
  if (!central) co_return fail<AdvertProperties>("org.bluez.Error.NotReady", "the central is gone");
  const Central::Object* o = central->object(path_);
  const Props* d = o ? interfaceOf(o->interfaces, kDeviceIface) : nullptr;
  if (d == nullptr)
    co_return fail<AdvertProperties>("org.bluez.Error.DoesNotExist", "the device is gone");
  AdvertProperties p;
  p.address = address_;
  // Uses Name and not Alias, because BlueZ fills in an Alias even for a device that gave no name.
  p.localName = prop<std::string>(*d, "Name");
  if (auto data = prop<std::map<uint16_t, sdbus::Variant>>(*d, "ManufacturerData"))
    for (const auto& [company, value] : *data)
      if (value.containsValueOfType<Bytes>()) p.manufacturerData[company] = value.get<Bytes>();
  for (const std::string& u :
       prop<std::vector<std::string>>(*d, "UUIDs").value_or(std::vector<std::string>{}))
    p.services.push_back(lower(u));
  co_return BleResult<AdvertProperties>{std::move(p), {}};
}

// Asks BlueZ itself instead of the copied tree, at the cost of a round trip. The answer is not
// written back to the tree.
toydev::async::Task<BleResult<bool>> Peripheral::isConnected() {
  auto central = central_.lock();
  if (!central) co_return fail<bool>("org.bluez.Error.NotReady", "the central is gone");
  sdbus::MethodCall get = central->bus().method(path_, kPropsIface, "Get");
  get << std::string(kDeviceIface) << std::string("Connected");
  BleResult<sdbus::MethodReply> r = co_await central->bus().call(std::move(get), kCallLimit);
  if (!r) co_return BleResult<bool>::failure(r.error);
  // Properties.Get wraps its result in a variant, so it is unpacked twice; a type other than bool
  // throws and becomes an error.
  sdbus::Variant v;
  try {
    *r.value >> v;
    const bool connected = v.get<bool>();
    co_return BleResult<bool>{connected, {}};
  } catch (const sdbus::Error& e) {
    co_return fail<bool>(e.getName(), e.getMessage());
  }
}

toydev::async::Task<BleResult<Done>> Peripheral::connect() {
  auto central = central_.lock();
  if (!central) co_return fail<Done>("org.bluez.Error.NotReady", "the central is gone");
  BleResult<sdbus::MethodReply> r = co_await simpleCall(central, path_, kDeviceIface, "Connect");
  co_return doneOf(r);
}

// Needs a link that is already up, so call it after connect(). It has no time limit of its own.
// The task holds the central but not this peripheral, which the caller must keep alive until the
// end.
toydev::async::Task<BleResult<Done>> Peripheral::discoverServices() {
  auto central = central_.lock();
  if (!central) co_return fail<Done>("org.bluez.Error.NotReady", "the central is gone");
  for (;;) {
    // Looked up afresh on each pass, because the signal that woke us may have removed or replaced
    // the object.
    const Central::Object* o = central->object(path_);
    const Props* d = o ? interfaceOf(o->interfaces, kDeviceIface) : nullptr;
    if (d == nullptr) co_return fail<Done>("org.bluez.Error.DoesNotExist", "the device is gone");
    if (!prop<bool>(*d, "Connected").value_or(false))
      co_return fail<Done>("org.bluez.Error.NotConnected",
                           "the link went down during service discovery");
    if (prop<bool>(*d, "ServicesResolved").value_or(false)) break;
    co_await central->changed();
  }
  // Replaces the whole list, so references taken earlier from services() are no longer valid.
  services_ = central->servicesOf(path_);
  co_return BleResult<Done>{Done{}, {}};
}

toydev::async::Task<BleResult<Done>> Peripheral::disconnect() {
  auto central = central_.lock();
  if (!central) co_return fail<Done>("org.bluez.Error.NotReady", "the central is gone");
  BleResult<sdbus::MethodReply> r = co_await simpleCall(central, path_, kDeviceIface, "Disconnect");
  co_return doneOf(r);
}

toydev::async::Task<BleResult<Bytes>> Peripheral::read(const Characteristic& c) {
  auto central = central_.lock();
  if (!central) co_return fail<Bytes>("org.bluez.Error.NotReady", "the central is gone");
  sdbus::MethodCall call = central->bus().method(c.path, kCharIface, "ReadValue");
  // ReadValue takes a dictionary of options; it must be sent even when empty, or the signature
  // does not match.
  call << Props{};
  BleResult<sdbus::MethodReply> r = co_await central->bus().call(std::move(call), kCallLimit);
  if (!r) co_return BleResult<Bytes>::failure(r.error);
  Bytes value;
  try {
    *r.value >> value;
  } catch (const sdbus::Error& e) {
    co_return fail<Bytes>(e.getName(), e.getMessage());
  }
  co_return BleResult<Bytes>{std::move(value), {}};
}

toydev::async::Task<BleResult<Done>> Peripheral::write(const Characteristic& c, Bytes data,
                                                       bool withResponse) {
  auto central = central_.lock();
  if (!central) co_return fail<Done>("org.bluez.Error.NotReady", "the central is gone");
  sdbus::MethodCall call = central->bus().method(c.path, kCharIface, "WriteValue");
  // "request" asks the peer to confirm the write and "command" does not, so success of a command
  // does not show that the peer received it. The choice is not checked against the
  // characteristic's properties.
  call << data
       << Props{{"type", sdbus::Variant(std::string(withResponse ? "request" : "command"))}};
  BleResult<sdbus::MethodReply> r = co_await central->bus().call(std::move(call), kCallLimit);
  if (!r) {
    BleError e = r.error;
    // Only the message gets the prefix; the D-Bus error name is kept for whoever sorts errors by
    // it.
    e.message = "write failed: " + e.message;
    co_return BleResult<Done>::failure(std::move(e));
  }
  co_return BleResult<Done>{Done{}, {}};
}

// The reply says only that notifying is on. The values come later as PropertiesChanged signals and
// reach notifications() through valueChanged.
toydev::async::Task<BleResult<Done>> Peripheral::subscribe(const Characteristic& c) {
  auto central = central_.lock();
  if (!central) co_return fail<Done>("org.bluez.Error.NotReady", "the central is gone");
  BleResult<sdbus::MethodReply> r = co_await simpleCall(central, c.path, kCharIface, "StartNotify");
  co_return doneOf(r);
}

// Leaves the stream of notifications() open, since the peripheral's other characteristics share
// it.
toydev::async::Task<BleResult<Done>> Peripheral::unsubscribe(const Characteristic& c) {
  auto central = central_.lock();
  if (!central) co_return fail<Done>("org.bluez.Error.NotReady", "the central is gone");
  BleResult<sdbus::MethodReply> r = co_await simpleCall(central, c.path, kCharIface, "StopNotify");
  co_return doneOf(r);
}

toydev::async::Receiver<Notification> Peripheral::notifications() {
  return notifications_->subscribe();
}

}  // namespace qv::hapticore::bluez
