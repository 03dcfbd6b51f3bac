/*
 * Checks how a call gets its media session, in two layers tested separately.
 * CallRoutingMediaConnector picks a friend, speaker or room connection from the room id, the role
 * and the callbacks it is given. MurmurlinkSessionTransport builds the join request, passes it to
 * a connector, forwards the events of the resulting session and closes that session on leave or
 * dispose. The routing tests run without a scheduler because their connectors finish at once,
 * while the transport tests use TransportRig and can hold a join open through FakeConnector's
 * gate.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/completer.h"
#include "base/platform_channel_error.h"
#include "base/virtual_scheduler.h"
#include "session/call_routing_media_connector.h"
#include "session/lean_call_rules.h"
#include "session/murmurlink_session_transport.h"

namespace qv::session {
namespace {

using room_media::SessionIdentity;
using room_media::SessionRole;

// The label tells which connector produced the session, and closes counts calls so that a double
// close would show. The second callback of subscribeEvents is ignored, so this fake can't report
// anything through it.
class FakeSession : public MurmurlinkMediaSession {
 public:
  explicit FakeSession(std::string label) : label(std::move(label)) {}
  std::string label;
  int closes = 0;
  base::Broadcast<room_media::SessionEvent> events;
  base::Subscription subscribeEvents(SessionEventListener l, std::function<void()>) override {
    return events.subscribe(std::move(l));
  }
  QCoro::Task<> close() override {
    ++closes;
    co_return;
  }
};

// Gain control is a separate interface that a plain FakeSession doesn't have. FakeConnector hands
// out this type by default, which is what makes the cast to GainSession in the join test valid.
class GainSession final : public FakeSession, public MurmurlinkParticipantGainSession {
 public:
  using FakeSession::FakeSession;
  std::vector<double> gains;
  QCoro::Task<> setParticipantGain(std::string, double gain) override {
    gains.push_back(gain);
    co_return;
  }
};

struct Outcome {
  bool done = false;
  std::string error;
  std::shared_ptr<MurmurlinkMediaSession> session;
};

QCoro::Task<> record(QCoro::Task<> task, std::shared_ptr<Outcome> out) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

// Like record, but keeps the session the task yields. On failure session stays null and error
// holds the text, so a test can tell the two endings apart by session alone.
QCoro::Task<> recordSession(MediaSessionTask task, std::shared_ptr<Outcome> out) {
  try {
    out->session = co_await std::move(task);
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

// Test connectors are plain lambdas returning this: no coroutine lambdas.
MediaSessionTask ready(std::shared_ptr<MurmurlinkMediaSession> session) {
  co_return session;
}
MediaSessionTask refusedSpeaker() {
  throw LiveSpeakingRefused("The live room is full.", "live_full");
  // Not reached, but the co_return makes this function a coroutine. The refusal is therefore
  // stored in the task and thrown where it is awaited, instead of escaping from the plain call.
  co_return std::shared_ptr<MurmurlinkMediaSession>();
}

// Has the shape of a friend call room: the prefix and 32 lowercase hex digits.
const std::string kCallRoom = "call-" + std::string(32, 'a');

TEST(CallRouting, FriendCallRoomIds) {
  // The part after "call-" must be exactly 32 lowercase hex digits. The other ids break one rule
  // each: an uppercase F at the end, 31 digits, and 33 digits.
  EXPECT_TRUE(isFriendCallRoom("call-0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(isFriendCallRoom("call-0123456789abcdef0123456789abcdeF"));
  EXPECT_FALSE(isFriendCallRoom("call-0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(isFriendCallRoom("call-0123456789abcdef0123456789abcdef0"));
}

TEST(CallRouting, RulesInOrder) {
  // peer is the answer of the routing's third argument, whether the friend is registered. supports
  // and reason feed the two friend callbacks, and with no reason the failure text falls back to
  // notSupported.
  struct Case {
    const char* name;
    std::string room;
    SessionRole role;
    bool peer;
    bool supports;
    std::optional<std::string> reason;
    std::string expected;  // the session's label, or the failure
  };
  // The first two rows show the role choosing between speaker and room in an ordinary room; in a
  // friend call room both roles get the friend connection. The library row has peer and supports
  // both false and expects the library text, so lack of support is reported ahead of an
  // unregistered friend.
  const Case cases[] = {
      {"live speaker", "lobby", SessionRole::publisher, true, true, {}, "speaker"},
      {"live listener", "lobby", SessionRole::listener, true, true, {}, "room"},
      {"friend call", kCallRoom, SessionRole::publisher, true, true, {}, "friend"},
      {"friend listener", kCallRoom, SessionRole::listener, true, true, {}, "friend"},
      {"friend unregistered",
       kCallRoom,
       SessionRole::publisher,
       false,
       true,
       {},
       "The call could not use the fast connection (your friend has not set up calls yet). Try "
       "again."},
      {"not supported",
       kCallRoom,
       SessionRole::publisher,
       true,
       false,
       {},
       "The call could not use the fast connection (notSupported). Try again."},
      {"platform", kCallRoom, SessionRole::publisher, true, false, "unsupportedPlatform",
       "The call could not use the fast connection (not available on this platform). Try again."},
      {"library", kCallRoom, SessionRole::publisher, false, false, "libraryMissing",
       "The call could not use the fast connection (not installed in this build). Try again."},
      {"device", kCallRoom, SessionRole::publisher, true, false, "notRegistered",
       "The call could not use the fast connection (this device is not set up for it yet). Try "
       "again."},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so no row sees a note or client id left by the row before. The
    // connectors below capture these by reference and are used within the same pass.
    std::optional<std::string> note;
    std::string clientSeen;
    RoutingConnectors r;
    r.friendSupports = [&](const MurmurlinkMediaJoin&) { return c.supports; };
    r.friendUnsupportedReason = [&](const MurmurlinkMediaJoin&) { return c.reason; };
    r.friendConnect = [](MurmurlinkMediaJoin) {
      return ready(std::make_shared<FakeSession>("friend"));
    };
    r.speakerConnectLive = [&](MurmurlinkMediaJoin, std::string id) {
      clientSeen = id;
      return ready(std::make_shared<FakeSession>("speaker"));
    };
    r.roomConnect = [&](MurmurlinkMediaJoin, std::optional<std::string> n) {
      note = n;
      return ready(std::make_shared<FakeSession>("room"));
    };
    CallRoutingMediaConnector routing(
        r, [] { return std::string("client_abcdefgh"); },
        [&](const std::string&) { return c.peer; });
    auto out = std::make_shared<Outcome>();
    MurmurlinkMediaJoin join;
    join.identity = SessionIdentity{c.room, "Ana", c.role};
    recordSession(routing.connect(join), out);
    // No scheduler is advanced here: QCoro tasks start at once and these connectors don't suspend,
    // so the result is ready when recordSession returns.
    ASSERT_TRUE(out->done) << c.name;
    const std::string got =
        out->session ? static_cast<FakeSession&>(*out->session).label : out->error;
    EXPECT_EQ(got, c.expected) << c.name;
    // A note goes to the room connector after a refused speaker, which none of these rows has, so
    // even the live listener gets none.
    EXPECT_FALSE(note) << c.name;
    if (c.expected == "speaker") {
      EXPECT_EQ(clientSeen, "client_abcdefgh");
    }
  }
}

TEST(CallRouting, RefusedSpeakerListensWithTheNote) {
  std::optional<std::string> note;
  RoutingConnectors r;
  // The refusal doesn't fail the join: routing falls back to the room connection and passes on the
  // refusal's message, not its "live_full" code, as the note.
  r.speakerConnectLive = [](MurmurlinkMediaJoin, std::string) { return refusedSpeaker(); };
  r.roomConnect = [&](MurmurlinkMediaJoin, std::optional<std::string> n) {
    note = n;
    return ready(std::make_shared<FakeSession>("room"));
  };
  CallRoutingMediaConnector routing(r, {}, {});
  auto out = std::make_shared<Outcome>();
  MurmurlinkMediaJoin join;
  join.identity = SessionIdentity{"lobby", "Ana", SessionRole::publisher};
  recordSession(routing.connect(join), out);
  ASSERT_TRUE(out->session);
  EXPECT_EQ(static_cast<FakeSession&>(*out->session).label, "room");
  EXPECT_EQ(note, "The live room is full.");
}

// Each join is recorded before the gate and before any failure, so joins counts the requests that
// got this far, whatever became of them. next is shared with the test, which can emit on the
// session or read its counters afterwards.
class FakeConnector final : public MurmurlinkMediaConnectorApi {
 public:
  explicit FakeConnector(base::Scheduler& s) : scheduler(s) {}
  base::Scheduler& scheduler;
  std::shared_ptr<base::Completer<bool>> gate;
  std::function<void()> fails;
  std::shared_ptr<FakeSession> next = std::make_shared<GainSession>("s");
  std::vector<MurmurlinkMediaJoin> joins;
  MediaSessionTask connect(MurmurlinkMediaJoin join) override {
    joins.push_back(join);
    if (gate) co_await *gate;
    if (fails) fails();
    co_return std::shared_ptr<MurmurlinkMediaSession>(next);  // a copy: QCoro moves what it returns
  }
};

// The inputs are callbacks, so participantId is read when the transport asks for it and a test can
// change it after the rig is built. The two room flags return opposite values, which would reveal
// a mix-up between them.
struct TransportRig {
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  FakeConnector connector{scheduler};
  MurmurlinkSessionTransport transport{
      SessionTransportInputs{
          .accessHash = [](const std::string& room) -> std::optional<std::string> {
            if (room == "lobby") return "h1";
            return std::nullopt;
          },
          .roomFlag1 = [](const std::string&) { return true; },
          .roomFlag2 = [](const std::string&) { return false; },
          .participantId = [this] { return participantId; }},
      connector, scheduler};
  std::string participantId = " client_abcdefgh ";
  std::vector<room_media::SessionEvent> events;
  base::Subscription sub =
      transport.subscribeEvents([this](const room_media::SessionEvent& e) { events.push_back(e); });

  std::shared_ptr<Outcome> run(QCoro::Task<> task) {
    auto out = std::make_shared<Outcome>();
    record(std::move(task), out);
    scheduler.advance(base::Millis(0));
    return out;
  }
};

const SessionIdentity kSpeaker{"lobby", "Ana", SessionRole::publisher};

TEST(SessionTransport, JoinForwardsAndLeaves) {
  TransportRig rig;
  EXPECT_EQ(rig.run(rig.transport.join(kSpeaker))->error, "");
  ASSERT_EQ(rig.connector.joins.size(), 1u);
  const auto& join = rig.connector.joins[0];
  // The rig's id is padded with a space on each side and reaches the connector trimmed.
  EXPECT_EQ(join.participantId, "client_abcdefgh");
  EXPECT_EQ(join.accessHash, "h1");
  EXPECT_TRUE(join.roomFlag1);
  EXPECT_FALSE(join.roomFlag2);
  ASSERT_EQ(rig.events.size(), 1u);
  const auto& connected = std::get<room_media::SessionStateChanged>(rig.events[0]).snapshot;
  EXPECT_EQ(connected.phase, room_media::SessionPhase::connected);
  EXPECT_EQ(connected.status, "Connected");

  // The session's event becomes the second one the rig sees, after the connected state.
  rig.connector.next->events.emit(room_media::SessionRemovedByHost{"bye"});
  EXPECT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.run(rig.transport.join(kSpeaker))->error, "A call session is already active");

  rig.run(rig.transport.setParticipantGain("p", 0.5));
  EXPECT_EQ(static_cast<GainSession&>(*rig.connector.next).gains, std::vector<double>{0.5});
  rig.run(rig.transport.leave());
  EXPECT_EQ(rig.connector.next->closes, 1);
  // The count of two covers both steps since the last check: leave itself published nothing, and
  // an event from the session after leaving is no longer forwarded.
  rig.connector.next->events.emit(room_media::SessionRemovedByHost{"late"});
  EXPECT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.run(rig.transport.setParticipantGain("p", 0.5))->error,
            "Local participant playback gain is unavailable");
}

TEST(SessionTransport, ErrorsBecomeSessionFailures) {
  struct Case {
    const char* name;
    std::function<void()> fails;
    std::string message;
  };
  // Each kind of failure yields a different part of the exception: a media failure its own
  // message, a channel error its code and not "no device", and anything else its type name, so
  // out_of_range("x") loses the "x".
  const Case cases[] = {
      {"media", [] { throw MurmurlinkMediaFailure("The room is closed."); }, "The room is closed."},
      {"channel",
       [] { throw base::PlatformChannelError::answered("audio_backend_error", "no device"); },
       "Connection failed (audio_backend_error)."},
      {"other", [] { throw std::out_of_range("x"); }, "Connection failed (out_of_range)."},
  };
  for (const Case& c : cases) {
    TransportRig rig;
    rig.connector.fails = c.fails;
    auto out = std::make_shared<Outcome>();
    // Catches just MurmurlinkSessionFailure, where record would accept any std::exception. A
    // failure of another type would leave the message empty and fail the comparison below.
    [](MurmurlinkSessionTransport& t, std::shared_ptr<Outcome> o) -> QCoro::Task<> {
      try {
        co_await t.join(kSpeaker);
      } catch (const MurmurlinkSessionFailure& f) {
        o->error = f.message();
      }
      o->done = true;
    }(rig.transport, out);
    rig.scheduler.advance(base::Millis(0));
    EXPECT_EQ(out->error, c.message) << c.name;
    EXPECT_FALSE(rig.transport.holdsSession()) << c.name;
  }
  TransportRig rig;
  // 7 is not a known role, and the join is refused before the connector is asked, as the empty
  // joins list shows.
  EXPECT_NE(rig.run(rig.transport.join({"lobby", "Ana", static_cast<SessionRole>(7)}))->error, "");
  EXPECT_TRUE(rig.connector.joins.empty());
  // Trimming leaves nothing of this id, and an empty id is refused.
  rig.participantId = "  ";
  EXPECT_EQ(rig.run(rig.transport.join(kSpeaker))->error, "Participant identifier is empty");
}

TEST(SessionTransport, DisposeDuringJoinClosesTheLateSession) {
  TransportRig rig;
  rig.connector.gate = std::make_shared<base::Completer<bool>>(rig.scheduler);
  auto joining = rig.run(rig.transport.join(kSpeaker));
  // Same identity as the join in flight, so it shares that attempt and its fate: the connector
  // sees one request and both callers get the same error. A different identity is turned away at
  // once.
  auto again = rig.run(rig.transport.join(kSpeaker));
  EXPECT_EQ(rig.run(rig.transport.join({"stage", "Ana", SessionRole::listener}))->error,
            "A different join is already in progress");
  auto disposing = rig.run(rig.transport.dispose());
  EXPECT_FALSE(disposing->done);  // waits for the join in flight
  rig.connector.gate->complete(true);
  rig.scheduler.advance(base::Millis(0));
  rig.scheduler.advance(base::Millis(0));
  EXPECT_EQ(joining->error, "Session transport disposed during join");
  EXPECT_EQ(again->error, "Session transport disposed during join");
  EXPECT_TRUE(disposing->done);
  // The connector still delivers its session after dispose was requested. Nobody would own it by
  // then, so the transport closes it, once, and fails the waiting joins instead of reporting them
  // connected.
  EXPECT_EQ(rig.connector.next->closes, 1);
  EXPECT_EQ(rig.connector.joins.size(), 1u);
  EXPECT_EQ(rig.run(rig.transport.join(kSpeaker))->error, "Session transport disposed");
}

}  // namespace
}  // namespace qv::session
