// Shared pieces of the room chat tests: wire builders and a transport over
// the fake connection on virtual time.
#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "chat/io_room_chat_transport.h"
#include "chat/room_chat_service.h"
#include "friends/friends_crypto.h"
#include "proto_v2/families/live.h"
#include "proto_v2/families/sys.h"
#include "room_media/chat/chat_identity.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::chat::testing {

using namespace std::chrono_literals;
using proto::ProtoStr;

inline constexpr std::uint16_t kSub = 7;
inline const std::string kRoom = "room-1";
inline const std::string kMe = "client-me";

inline proto::ChatEvent chatEvent(std::uint64_t seq, const std::string& from = "bob",
                                  const std::string& text = "") {
  proto::ChatEvent e;
  e.seq = seq;
  e.clientId = ProtoStr::of(from);
  e.user = ProtoStr::of(from + " name");
  e.text = ProtoStr::of(text.empty() ? "line " + std::to_string(seq) : text);
  e.timestamp = 1700000000000 + seq;
  return e;
}

inline proto::LiveSnapshot snapshot(std::vector<proto::ChatEvent> events = {},
                                    proto::SnapshotMode mode = proto::SnapshotMode::hydrate,
                                    std::uint64_t generation = 1) {
  proto::LiveSnapshot s;
  s.subRef = kSub;
  s.events = proto::List<proto::ChatEvent>(std::move(events));
  // The cursor is the highest sequence number whatever the order of the events, and stays 0 for an
  // empty page. The loop reads s.events because the argument has already been moved from.
  for (const auto& e : s.events) s.cursor = std::max<std::uint64_t>(s.cursor, e.seq);
  s.mode = mode;
  s.clearEpoch = generation;
  s.listenersCount = 3;
  return s;
}

inline proto::SysWelcome welcome(proto::ResumeMode mode = proto::ResumeMode::fresh) {
  proto::SysWelcome w;
  w.resumeMode = mode;
  return w;
}

inline v2::V2RequestError requestError(int code, std::string key, std::string message = {}) {
  v2::V2RequestError e;
  e.code = code;
  e.key = std::move(key);
  e.message = std::move(message);
  return e;
}

// Leaves virtual time where it is, so a task that waits on the scheduler stays pending until
// someone advances it; ChatRig::run does both.
template <class T>
std::shared_ptr<v2::testing::Outcome<T>> start(QCoro::Task<T>&& task) {
  return v2::testing::capture(std::move(task));
}

// A transport over FakeV2Port: every subscribe is answered with `next`
// (delivered on the message stream first, as the connection does).
struct ChatRig {
  ChatRig() {
    port.setState(v2::V2Ready{welcome(), true});
    // Answers come on a later turn, as on the connection.
    port.beforeAnswer = [this]() -> QCoro::Task<> { co_await sched.delay(0ms); };
    // The handler captures this and reads the rig's fields on each request, so a test can change
    // them between requests. A request is recorded before it is answered, which keeps refused and
    // timed-out subscribes in requestsSeen too.
    port.answer = [this](const proto::AnyMessage& request) -> v2::V2Outcome {
      requestsSeen.push_back(request);
      if (const auto* sub = request.as<proto::LiveSubscribe>()) {
        // A set subscribeError wins over answerSubscribes; with neither in the way the subscribe
        // gets its snapshot.
        if (subscribeError) return *subscribeError;
        if (!answerSubscribes) return v2::V2RequestError::timeout();
        // Works on a copy, so `next` stays a template for later subscribes while each answer
        // carries the rid of its own request.
        proto::LiveSnapshot s = next;
        s.rid = sub->rid;
        port.deliver(s);
        return proto::AnyMessage(s);
      }
      // Subscribes have returned by now, so onRequest sees the other requests alone; without it
      // they succeed with SysOk.
      if (onRequest) return onRequest(request);
      return proto::AnyMessage(proto::SysOk{});
    };
  }
  // Disposal is a task, so it is run on the scheduler while the port and the clock still exist.
  // Once makeService() has moved the transport into the service, the pointer is null and this does
  // nothing.
  ~ChatRig() {
    if (transport) run(transport->dispose());
  }

  // With `advance` false the transport gets no turn yet, so makeService() can attach the service
  // before the first snapshot arrives.
  void make(std::string displayName = "Me", bool advance = true) {
    IoRoomChatTransport::Options o;
    o.roomId = kRoom;
    o.clientId = kMe;
    o.displayName = std::move(displayName);
    o.tap = [this](const TapMap& map) { taps.push_back(map); };
    transport = std::make_unique<IoRoomChatTransport>(port, sched, sched.clock(), std::move(o));
    // Subscribed before the first turn, so the lines of the first page are collected as well.
    lineSub = transport->lines().subscribe([this](const ChatLine& l) { lines.push_back(l); });
    if (advance) sched.advance(0ms);
  }

  // Advancing by zero lets the answers put off by beforeAnswer arrive. A task that needs real
  // delay is still pending on return, so callers check the outcome or advance further.
  template <class T>
  std::shared_ptr<v2::testing::Outcome<T>> run(QCoro::Task<T>&& task) {
    auto out = start(std::move(task));
    sched.advance(0ms);
    return out;
  }

  template <class M>
  void push(M m) {
    port.deliver(proto::AnyMessage(std::move(m)));
    sched.advance(0ms);
  }

  // Searches what the answer handler recorded, in order of arrival; typing notices are read
  // through sentOf, from the port's own list.
  template <class M>
  std::vector<M> requestsOf() const {
    std::vector<M> out;
    for (const auto& r : requestsSeen) {
      if (const M* m = r.as<M>()) out.push_back(*m);
    }
    return out;
  }
  template <class M>
  std::vector<M> sentOf() const {
    std::vector<M> out;
    for (const auto& r : port.sent) {
      if (const M* m = r.as<M>()) out.push_back(*m);
    }
    return out;
  }

  // The scheduler and the port come before the transport because members are destroyed in reverse
  // order, and the transport holds references to both.
  base::VirtualScheduler sched;
  v2::testing::FakeV2Port port;
  proto::LiveSnapshot next = snapshot();
  std::optional<v2::V2RequestError> subscribeError;
  bool answerSubscribes = true;
  std::function<v2::V2Outcome(const proto::AnyMessage&)> onRequest;
  std::vector<proto::AnyMessage> requestsSeen;
  std::vector<TapMap> taps;
  std::vector<ChatLine> lines;
  std::unique_ptr<IoRoomChatTransport> transport;
  base::Subscription lineSub;
};

// The seed's low byte fills all 32 bytes, so equal seeds give equal keys: identityOf(1) in a test
// is the same person as the default identity of ServiceRig.
inline std::shared_ptr<const room_media::ChatIdentity> identityOf(int seed) {
  return std::make_shared<const room_media::ChatIdentity>(
      friends::FriendsCrypto::keyPairFromSeed(friends::Bytes(32, static_cast<std::uint8_t>(seed))));
}

// The signature of a line, made here so the tests can forge claims.
inline std::vector<std::uint8_t> signLine(const room_media::ChatIdentity& who,
                                          const std::string& room, std::int64_t at,
                                          const std::string& text) {
  // The signed body includes the signer's own public key, so the signature can't verify beside
  // another key, even for the same room, time and text.
  const auto body = room_media::ChatMessageAuth::body(room, at, text, who.publicKeyHex());
  return friends::FriendsCrypto::signNow(who.keyPair(), body);
}

struct ServiceRig : ChatRig {
  explicit ServiceRig(bool withIdentity = true) {
    if (!withIdentity) identity = nullptr;
  }
  // Runs before the base destructor, so the service goes while the scheduler and the port are
  // alive. Resetting the transport leaves the base nothing to dispose when a test never called
  // makeService().
  ~ServiceRig() {
    if (service) service->dispose();
    service.reset();
    transport.reset();
  }
  void makeService() {
    make("Me", false);
    RoomChatService::Options o;
    o.verifier = [this](room_media::ChatBytes key, room_media::ChatBytes message,
                        room_media::ChatBytes signature) -> QCoro::Task<bool> {
      ++verifications;
      if (maxVerifyDelayMs > 0) {
        // Random delays let a later check finish before an earlier one if the service ran them
        // side by side. The fixed seed of rng repeats the same delays from run to run.
        co_await sched.delay(
            base::Millis(std::uniform_int_distribution<int>(0, maxVerifyDelayMs)(rng)));
      }
      co_return friends::FriendsCrypto::verifyNow(key, message, signature);
    };
    o.debugLog = [this](const std::string& line) { debug.push_back(line); };
    service = std::make_unique<RoomChatService>(
        std::move(transport),
        [this]() -> QCoro::Task<std::shared_ptr<const room_media::ChatIdentity>> {
          // Stands for a store that can't be opened: the loader throws instead of returning null,
          // which takes the service through its error path.
          if (!identity) throw std::runtime_error("no secret store");
          auto copy = identity;  // co_return would move the member out
          co_return copy;
        },
        sched, sched.clock(), std::move(o));
    // Records the visible ids at each change, so a test can check the states in between and not
    // just the final list.
    changeSub = service->changes().subscribe([this] {
      ++changes;
      std::vector<std::string> ids;
      for (const auto& m : service->messages()) ids.push_back(m.id);
      seen.push_back(ids);
    });
    sched.advance(0ms);
  }
  IoRoomChatTransport& t() { return service->transport(); }
  // The zero advance delivers what is due, settled() waits for the queued steps, and the last
  // second lets delayed checks and timers finish. Tests that count milliseconds must allow for
  // that second.
  void settle() {
    sched.advance(0ms);
    run(service->settled());
    sched.advance(1000ms);
  }

  // A line as it comes from the server, signed by `who` unless null.
  proto::ChatEvent signedEvent(std::uint64_t seq, const room_media::ChatIdentity* who,
                               const std::string& text = "hi",
                               const room_media::ChatIdentity* claimed = nullptr) {
    auto e = chatEvent(seq, "bob", text);
    // This is the same time chatEvent() stamps on the line. It goes into both sentAt and the
    // signed body, which must agree for the signature to verify.
    const std::int64_t at = 1700000000000 + static_cast<std::int64_t>(seq);
    e.sentAt = static_cast<std::uint64_t>(at);
    if (who) {
      auto auth = signLine(*who, kRoom, at, text);
      proto::ChatAuth wire;
      // With `claimed` set, the line carries one person's key and another's signature, which is
      // how the tests build a false claim of authorship.
      const auto& key = (claimed ? claimed : who)->keyPair().publicKey;
      wire.authorKey = proto::Bytes::copyOf(std::span<const std::uint8_t>(key));
      wire.signature = proto::Bytes::copyOf(std::span<const std::uint8_t>(auth));
      e.auth = wire;
    }
    return e;
  }

  // Null makes the loader throw; the constructor's flag sets that before makeService() runs.
  std::shared_ptr<const room_media::ChatIdentity> identity = identityOf(1);
  std::unique_ptr<RoomChatService> service;
  base::Subscription changeSub;
  int changes = 0;
  int verifications = 0;
  int maxVerifyDelayMs = 0;
  std::mt19937 rng{7};
  std::vector<std::vector<std::string>> seen;
  std::vector<std::string> debug;
};

}  // namespace qv::chat::testing
