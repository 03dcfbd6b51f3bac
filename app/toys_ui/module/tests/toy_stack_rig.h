// Two or three application stacks on virtual time: a real feature host with
// its signalling service, the toy module, and its controller over the demo
// back end and a scripted one. A loopback carrier joins the hosts' peer
// channels (through the host's channel transport) and live channels
// (through the module's relay): it routes by "to", adds the sender, strips
// "from" and "to", and has knobs for connection, loss and delay.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "toys/native/demo_device_backend.h"
#include "toys/testing/scripted_toy_backend.h"
#include "toys/testing/task_result.h"
#include "toys_ui/module/toy_module.h"

namespace qv::toys_ui::testing {

using namespace std::chrono_literals;
using feature::Json;
// Runs whole application stacks inside one test, with time that moves only when the test advances
// it. StackRig builds the stacks and puts them into a call; each Stack hands its host's channels
// to the shared LoopbackCarrier. A message goes from a host's channel into route, which logs it,
// may drop it, and delivers it to the other parties at once or by a scheduler timer. Work that a
// step leaves on the scheduler runs only in settle or advance, so results are read after one of
// them.
inline constexpr const char* kDemo = "demo-test-device";

// Keeps what a stack writes in a plain map, so each stack has its own store and it ends with the
// stack.
class MemoryPersistence final : public feature::AppPersistence {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    auto it = values.find(key);
    std::optional<std::string> out;
    // A key that was never written gives nullopt, not an empty string.
    if (it != values.end()) out = it->second;
    co_return out;
  }
  QCoro::Task<> write(std::string key, std::string value) override {
    values[key] = std::move(value);
    co_return;
  }
  std::map<std::string, std::string> values;
};

struct Wire {
  std::string from;
  std::string to;  // empty: everyone
  bool live = false;
  // The body as logged: "to" and "_lossy" are removed, and the sender is added later, to each
  // receiver's copy.
  Json body;
};

// Holds plain pointers to the hosts' channels, so a host must still exist whenever a message is
// routed or a delayed one comes due.
class LoopbackCarrier {
 public:
  explicit LoopbackCarrier(base::VirtualScheduler& scheduler) : scheduler_(scheduler) {}

  void add(const std::string& id, feature::FeatureHost& host) {
    // Ids must be unique: a repeated id would replace the first channels and then get each message
    // twice.
    parties_.push_back(id);
    bind(id, host.peerExtensions(), false);
    bind(id, host.liveExtensions(), true);
    channels_[id] = {&host.peerExtensions(), &host.liveExtensions()};
  }
  // Whether a party's channels count as connected.
  std::map<std::string, bool> connected;
  // Drops what it answers true for (after logging it).
  std::function<bool(const Wire&)> drop;
  // Read when a message is routed, so a change leaves messages already under way alone. With 50, a
  // message sent at 100 ms arrives at 150 ms.
  int delayMs = 0;
  std::vector<Wire> log;

  std::vector<Wire> sent(const std::string& type, const std::string& from = {}) const {
    std::vector<Wire> out;
    for (const auto& w : log) {
      if (w.body.value("type", "") == type && (from.empty() || w.from == from)) out.push_back(w);
    }
    return out;
  }

 private:
  void bind(const std::string& id, feature::LiveExtensionChannel& channel, bool live) {
    // A party missing from the map counts as connected, and the map is read at each query, so a
    // test can cut a party off mid-call. route itself does not look at it.
    channel.bind([this, id] { return !connected.contains(id) || connected.at(id); },
                 [](const Json&) { return false; }, this,
                 [this, id, live](Json message) -> QCoro::Task<> {
                   route(id, live, std::move(message));
                   co_return;
                 });
  }
  void route(const std::string& from, bool live, Json message) {
    Wire w{from, message.value("to", std::string()), live, message};
    w.body.erase("to");
    w.body.erase("_lossy");
    // One entry for each send, not for each receiver: a broadcast among three stacks logs one Wire
    // and makes two deliveries. Logging before the drop test keeps lost messages visible to
    // sent().
    log.push_back(w);
    if (drop && drop(w)) return;
    for (const auto& party : parties_) {
      // An empty "to" reaches every party but the sender, including stacks that are not in the
      // call.
      if (party == from || (!w.to.empty() && party != w.to)) continue;
      feature::LiveExtensionChannel* channel =
          live ? channels_[party].second : channels_[party].first;
      Json body = w.body;
      body["from"] = from;
      if (delayMs <= 0) {
        // Without a delay the receiver runs inside the sender's own send, so a reply can be routed
        // before this call returns.
        channel->deliver(from, body);
      } else {
        timers_.push_back(scheduler_.after(
            base::Millis(delayMs), [channel, from, body] { channel->deliver(from, body); }));
      }
    }
  }

  base::VirtualScheduler& scheduler_;
  std::vector<std::string> parties_;
  std::map<std::string, std::pair<feature::LiveExtensionChannel*, feature::LiveExtensionChannel*>>
      channels_;
  std::vector<base::TimerHandle> timers_;
};

struct Stack {
  Stack(std::string self, base::VirtualScheduler& scheduler, LoopbackCarrier& carrier,
        std::shared_ptr<ToyScreens> screens = nullptr)
      : id(std::move(self)) {
    ToyModule::Options o;
    o.screens = std::move(screens);
    // The factory captures this, so a Stack must keep its address; StackRig holds each one by
    // unique_ptr for that reason.
    o.backendFactory = [this, &scheduler]() -> std::unique_ptr<toys::ToyBackend> {
      auto s = std::make_unique<toys::testing::ScriptedToyBackend>(toys::clockOf(scheduler.clock()),
                                                                   scheduler);
      inner = s.get();
      return std::make_unique<toys::DemoDeviceBackend>(std::move(s));
    };
    module = std::make_shared<ToyModule>(scheduler.clock(), scheduler, std::move(o));
    host = std::make_unique<feature::FeatureHost>(
        std::vector<feature::FeatureHost::ModulePtr>{module}, persistence, scheduler.clock());
    host->attachPeerTransport(
        std::make_shared<feature::ChannelSignalingTransport>(host->peerExtensions()));
    toys::testing::start(host->attach());
    carrier.add(id, *host);
  }
  ToyController& controller() { return module->controller(); }
  // Null outside a call. The pointer is good only while the module keeps that session current.
  ToyControlSession* session() { return module->currentSession().value().get(); }
  // Pairs and connects the demo toy.
  void pairDemo(base::VirtualScheduler& scheduler) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(controller().ensureStarted());
    toys::testing::start(controller().pair(kDemo));
    for (int i = 0; i < 4; ++i) scheduler.advance(0ms);
  }

  std::string id;
  std::shared_ptr<MemoryPersistence> persistence = std::make_shared<MemoryPersistence>();
  // Declared before host, so the host is destroyed first and the module's destructor must not need
  // it.
  std::shared_ptr<ToyModule> module;
  std::unique_ptr<feature::FeatureHost> host;
  toys::testing::ScriptedToyBackend* inner = nullptr;
};

struct StackRig {
  // screens: each stack's toy screens, when it shows any.
  using Screens = std::function<std::shared_ptr<ToyScreens>(base::VirtualScheduler&)>;
  explicit StackRig(std::vector<std::string> ids = {"alice", "bob"}, Screens screens = {})
      : carrier(scheduler) {
    for (const auto& id : ids) {
      stacks.push_back(
          std::make_unique<Stack>(id, scheduler, carrier, screens ? screens(scheduler) : nullptr));
    }
    settle();
  }
  Stack& operator[](std::size_t i) { return *stacks[i]; }

  // Everybody joins one call; host marks the live room's host.
  void join(feature::ActivityKind kind, std::optional<std::string> hostId = std::nullopt,
            std::vector<std::string> present = {}) {
    if (present.empty()) {
      for (auto& s : stacks) present.push_back(s->id);
    }
    for (auto& s : stacks) {
      // Stacks left out get no call, and the others do not list them as participants.
      if (std::find(present.begin(), present.end(), s->id) == present.end()) continue;
      feature::CallSync call;
      call.roomId = "room-1";
      // Each stack gets its own view of the same room: for Bob's stack the entry "bob" is the
      // local one, for Alice's it is "alice".
      for (const auto& id : present)
        call.participants.push_back({id, "Name " + id, id == s->id, hostId && *hostId == id});
      s->host->syncCall(kind, call);
    }
    settle();
  }
  void endCall(Stack& s) {
    // Only this stack leaves; the others still list it until they are synced again.
    s.host->syncCall(std::nullopt);
    settle();
  }
  void settle() {
    // Work that runs may post more work due at the same moment, so several passes are made without
    // moving the clock. A chain longer than four steps needs another settle.
    for (int i = 0; i < 4; ++i) scheduler.advance(0ms);
  }
  void advance(base::Millis by) {
    scheduler.advance(by);
    settle();
  }

  // The order matters: stacks are destroyed first, then the carrier they are bound to, then the
  // scheduler both use.
  base::VirtualScheduler scheduler;
  LoopbackCarrier carrier;
  std::vector<std::unique_ptr<Stack>> stacks;
};

}  // namespace qv::toys_ui::testing
