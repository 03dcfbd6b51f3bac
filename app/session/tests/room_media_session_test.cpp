// The room media session against the fake community server on loopback:
// real connections, shortened waits, a recording voice core.
#include <gtest/gtest.h>

#include <qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_core_v2.h"
#include "audio/native_library.h"
#include "audio/testing/null_audio_core_v2.h"
#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "feature_api/live_extension_channel.h"
#include "net/testing/fake_credentials.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/safety.h"
#include "proto_v2/families/toy.h"
#include "safety/block_service.h"
#include "safety/safety_api.h"
#include "session/murmurlink_media_connector.h"
#include "session/session_join_gate.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/memory_store.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::session {
namespace {

using room_media::SessionEvent;
using room_media::SessionPhase;
using Millis = std::chrono::milliseconds;

// Polls the condition and lets the event loop work in steps of about 5 ms. The condition is tested
// before the time limit, so one that already holds returns true without handling any event. False
// means it still failed after more than ms milliseconds.
bool eventually(const std::function<bool()>& ready, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!ready()) {
    if (timer.elapsed() > ms) return false;
    base::testing::handleEventsOrWait(5);
  }
  return true;
}

// Has no early way out, so the loop keeps working for the whole time. Tests use it before checking
// that something did not happen, such as a frame that must not become a record.
void runFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) base::testing::handleEventsOrWait(5);
}

// QCoro's waitFor never returns for a task that throws: catch inside.
QCoro::Task<std::shared_ptr<MurmurlinkMediaSession>> tryConnect(MurmurlinkMediaConnector& connector,
                                                                MurmurlinkMediaJoin join,
                                                                std::optional<std::string> note,
                                                                std::string* failure) {
  try {
    auto connecting = connector.connectWithNote(std::move(join), std::move(note));
    co_return co_await std::move(connecting);
  } catch (const MurmurlinkMediaFailure& f) {
    // Turns this one failure type into text. Any other exception still leaves the coroutine, and
    // the wait in open() would hang on it. Callers that do not need the text pass null.
    if (failure) *failure = f.message();
  }
  co_return std::shared_ptr<MurmurlinkMediaSession>();
}

// Counts what reaches each receive slot, record by record.
class RecordingCore final : public audio::testing::NullAudioCoreV2 {
 public:
  // Copies the batch, because the session hands over every relay frame in the same buffer: a kept
  // span would show the newest frame in all records.
  std::optional<std::int32_t> enqueueWhisperFramesForSource(
      std::uint32_t slot, std::span<const std::uint8_t> batch) override {
    records.push_back({slot, std::vector<std::uint8_t>(batch.begin(), batch.end())});
    // The address is kept to count distinct buffers and is not read through later.
    buffers.insert(batch.data());
    if (forward) {
      const auto r = forward->enqueueWhisperFramesForSource(slot, batch);
      // -99 marks a call the real core left unanswered, so it cannot pass for a batch length.
      answers.push_back(r.value_or(-99));
      return r;
    }
    // With no core behind it, the recorder answers the full batch length, meaning that everything
    // was taken.
    return static_cast<std::int32_t>(batch.size());
  }

  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records;
  std::set<const std::uint8_t*> buffers;
  audio::AudioCoreV2* forward = nullptr;  // the real core behind, when set
  std::vector<std::int32_t> answers;
};

constexpr const char* kRoom = "night-owls";
constexpr const char* kMe = "member-me";
// Three payload bytes make each relay record 35 bytes long: 4 of length prefix, 28 of frame header
// and these 3.
const std::vector<std::uint8_t> kOpus = {0xF8, 0xFF, 0xFE};

// Ties the fake server, its room community, a recording voice core and the connector's
// collaborators together. A test opens a session with open(), acts on the server side through
// rooms or server, then reads the outcome from events, statuses or core records. What crosses the
// connection arrives while events are handled, so such checks usually wait with eventually() or
// runFor() first.
class RoomMediaSessionTest : public ::testing::Test {
 protected:
  RoomMediaSessionTest() {
    EXPECT_TRUE(server.start());
    tools::installRoomCommunity(server, rooms);
    // The same string is the login token and the member id by which tests address this client in
    // the room.
    credentials.token = kMe;
    // The collaborators hold plain pointers to fixture members, so these have to outlive every
    // session a test opens.
    c.scheduler = &scheduler;
    c.clock = &clock;
    c.voiceCore = &core;
    c.extensions = &extensions;
    // The timeout test counts on these values: its lower bound of 900 ms has to change with them.
    c.timings.joinTimeout = Millis(300);
    c.timings.joinRetryDelay = Millis(100);
    c.timings.joinedWait = Millis(400);
    c.connectionFactory = [this] {
      v2::V2ConnectionConfig config;
      config.credentials = &credentials;
      config.clientId = [] { return QString("client-1"); };
      // The port is read when a connection is made, after the server has started, and copied into
      // the endpoint function. Each factory call gives a new connection, so a test can open
      // several sessions in turn.
      const int port = server.wsUrl().port();
      config.endpoint = [port] {
        v2::V2Endpoint e;
        e.url = QUrl(QString("ws://127.0.0.1:%1").arg(port));
        return e;
      };
      config.scheduler = &scheduler;
      config.clock = &clock;
      return std::make_unique<v2::V2Connection>(std::move(config));
    };
    extensions.setAcceptedKinds({"TOY_STOP", "TOY_CTRL"});
  }

  // Sets no access hash, and the first test checks that the join frame carries none. The
  // participant id equals the client id given by the connection factory.
  MurmurlinkMediaJoin join() {
    MurmurlinkMediaJoin j;
    j.identity = {kRoom, "Ann", room_media::SessionRole::listener};
    j.participantId = "client-1";
    return j;
  }

  // Opens a session and records its events; the failure text when it fails.
  std::shared_ptr<RoomMediaSession> open(std::string* failure = nullptr,
                                         std::optional<std::string> note = std::nullopt) {
    // The connector goes away when this call returns, while the session is used long after it.
    MurmurlinkMediaConnector connector(c);
    // The coroutine holds references to the connector and to the failure text. Waiting here keeps
    // both alive until it ends, and the text is filled in before the caller reads it.
    auto session = QCoro::waitFor(tryConnect(connector, join(), note, failure));
    // Casting an empty pointer gives an empty pointer, so a failed connect and a session of
    // another type both come back as null.
    auto room = std::dynamic_pointer_cast<RoomMediaSession>(session);
    if (!room) return nullptr;
    // Listening starts after the open has finished. Events pile up over all sessions of a test,
    // since nothing clears the list between two opens.
    subs.push_back(room->subscribeEvents([this](const SessionEvent& e) { events.push_back(e); },
                                         [this] { ended = true; }));
    return room;
  }

  // Keeps the state changes in order of arrival and skips other events. Tests look at back(), so
  // at least one state event must have come before.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (const auto* s = std::get_if<room_media::SessionStateChanged>(&e))
        out.push_back(s->snapshot.status);
    return out;
  }
  template <class E>
  int count() const {
    int n = 0;
    for (const auto& e : events) n += std::holds_alternative<E>(e);
    return n;
  }
  // Slot 8 is where the session puts relay audio. Records for other slots are left out of the
  // count.
  int relayRecords() const {
    int n = 0;
    for (const auto& [slot, bytes] : core.records) n += slot == 8;
    return n;
  }
  // Looks the member up on each call, because a reconnect brings a new server session. Gives null
  // when the room has no such member.
  tools::FakeSession* mySession() {
    const auto* m = rooms.member(kRoom, kMe);
    return m ? m->session : nullptr;
  }

  // Clock and scheduler come first because the token session below is built from them, and members
  // are initialised in the order they are declared.
  base::RealClock clock;
  base::QtScheduler scheduler;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  tools::FakeServer server{tools::FakeServer::Mode::v2};
  tools::RoomCommunity rooms;
  app::testing::FakeCredentials credentials;
  RecordingCore core;
  feature::LiveExtensionChannel extensions;
  RoomMediaCollaborators c;
  std::vector<SessionEvent> events;
  // Declared after events, so the subscriptions are destroyed before the list their callbacks
  // write to.
  std::vector<base::Subscription> subs;
  bool ended = false;
};

TEST_F(RoomMediaSessionTest, RelayFramesOfAListenerJoinReachSlotEight) {
  // The note is added to the status as a second sentence, after "Listening live" and a full stop.
  auto session = open(nullptr, "Speaking is full.");
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return session->joined(); }));
  EXPECT_EQ(statuses().back(), "Listening live. Speaking is full.");
  // The join asked to listen with Opus, as a listener, under the given name.
  const auto joins = mySession()->receivedOf<proto::CtlJoin>();
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].role, proto::Role::listener);
  EXPECT_EQ(joins[0].audio, proto::AudioMode::listen);
  EXPECT_EQ(joins[0].name.toString(), "Ann");
  EXPECT_FALSE(joins[0].accessHash);

  for (std::uint64_t n = 0; n < 5; ++n) rooms.sendAudio(kRoom, kMe, n, kOpus);
  rooms.sendAudio(kRoom, kMe, 5, kOpus, 77);  // another room number: ignored
  ASSERT_TRUE(eventually([&] { return relayRecords() == 5; }));
  // The frame for the other room was sent last. This pause gives it time to show up as a wrong
  // sixth record.
  runFor(50);
  EXPECT_EQ(relayRecords(), 5);
  // One reused native buffer; the record is the frame, length-prefixed.
  EXPECT_EQ(core.buffers.size(), 1u);
  EXPECT_EQ(session->stagingSize(), 4096u);
  // The first byte is the length without the prefix: 28 header bytes and 3 payload bytes make 31.
  // The payload starts at 4 + 28 = 32, so index 34 holds its last byte.
  const auto& first = core.records.front().second;
  ASSERT_EQ(first.size(), 35u);
  EXPECT_EQ(first[0], 31);
  EXPECT_EQ(first[4 + 24], 0);  // flag
  EXPECT_EQ(first[4 + 25], 1);  // Opus
  EXPECT_EQ(first[4 + 27], 1);  // marker of the first frame
  EXPECT_EQ(first[34], 0xFE);
  const auto& third = core.records[2].second;
  // Frame number 2 at 960 samples a frame starts at 1920, which is 7 * 256 + 128, so this byte
  // must be 7.
  EXPECT_EQ(third[4 + 8 + 6], (2 * 960) >> 8);  // sample position 1920
  EXPECT_EQ(third[4 + 27], 0);

  // The end callback has run by the time close() completes, but the leave still has to reach the
  // server, hence the wait for it. Audio sent afterwards must add no record.
  QCoro::waitFor(session->close());
  EXPECT_TRUE(ended);
  EXPECT_TRUE(eventually([&] { return rooms.leaves == 1; }));
  rooms.sendAudio(kRoom, kMe, 9, kOpus);
  runFor(50);
  EXPECT_EQ(relayRecords(), 5);
}

TEST_F(RoomMediaSessionTest, RelayFramesReachTheRealVoiceCore) {
  auto library = audio::NativeLibrary::open(QV_AUDIO_PLUGIN_PATH);
  using Fn = std::int32_t();
  // The core has to exist before it is started; both calls answer 1 on success.
  ASSERT_EQ(library->require<Fn>("quorvanta_audio_host_ensure_core")(), 1);
  ASSERT_EQ(library->require<Fn>("quorvanta_audio_host_start")(), 1);
  audio::DynamicAudioCoreV2 voice(library);
  // The session still talks to the recorder, which passes each batch on and notes the answer. The
  // real core is declared before the session, so it outlives it.
  core.forward = &voice;
  auto session = open();
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return session->joined(); }));
  for (std::uint64_t n = 0; n < 5; ++n) rooms.sendAudio(kRoom, kMe, n, kOpus);
  // The running core takes every record whole: it answers the batch length.
  ASSERT_TRUE(eventually([&] { return core.answers.size() == 5; }));
  EXPECT_EQ(core.answers, std::vector<std::int32_t>(5, 35));
  // Every frame is queued, not only the first: framed relay audio has no
  // sequence numbers of its own.
  std::array<std::uint8_t, 104> stats{};
  // The block states its own size, 104, in its first byte, so this is set before the call. The
  // other bytes stay zero for the library to fill in.
  stats[0] = static_cast<std::uint8_t>(stats.size());
  ASSERT_EQ(library->require<std::int32_t(std::int32_t, void*)>(
                "quorvanta_audio_get_receive_stats")(8, stats.data()),
            0);
  std::uint64_t packets = 0;
  std::memcpy(&packets, stats.data() + 8, sizeof packets);  // after size and a reserved word
  EXPECT_EQ(packets, 5u);
  // The session closes before the host stops, so no frame is handed to a stopped core.
  QCoro::waitFor(session->close());
  library->require<Fn>("quorvanta_audio_host_stop")();
}

TEST_F(RoomMediaSessionTest, ALateJoinedNoticeStillOpens) {
  // 250 ms is below both the 300 ms join timeout and the 400 ms joined wait. joined() is checked
  // without polling, so the open itself has to wait for the late notice.
  rooms.delayNextJoins(kRoom, 250);
  auto session = open();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->joined());
  EXPECT_EQ(statuses().back(), "Listening live");
  QCoro::waitFor(session->close());
}

TEST_F(RoomMediaSessionTest, TwoTimeoutsThenAThirdAttemptAndThenTheFailure) {
  // The pause doubles from 100 to 200 ms between attempts. Connecting takes time as well, so the
  // test can set just a lower bound.
  rooms.ignoreNextJoins(kRoom, 2);
  QElapsedTimer timer;
  timer.start();
  auto session = open();
  ASSERT_TRUE(session);  // the third attempt is answered
  // 300 + 100 + 300 + 200 ms of waits before the third attempt.
  EXPECT_GE(timer.elapsed(), 900);
  EXPECT_EQ(rooms.joins, 3);
  QCoro::waitFor(session->close());

  // The join counter runs on from 3. Ending at 6 shows that three unanswered attempts are the
  // limit and no fourth is sent.
  rooms.ignoreNextJoins(kRoom, 3);
  std::string failure;
  EXPECT_FALSE(open(&failure));
  EXPECT_EQ(failure, "The server did not confirm the join.");
  EXPECT_EQ(rooms.joins, 6);
}

TEST_F(RoomMediaSessionTest, RefusedJoins) {
  struct Case {
    std::uint16_t code;
    const char* key;
    const char* sentence;
  };
  // Three of the codes have a sentence of their own. The last one falls back to the sentence that
  // is also used when no answer comes.
  const std::vector<Case> cases = {
      {4412, "reserved_name",
       "This name is reserved for a performer on this server. Please choose another name."},
      {4413, "adult_room", "This is an 18+ room. Confirm that you are 18 or older to join it."},
      {4404, "not_found", "The room session has ended."},
      {4500, "internal", "The server did not confirm the join."},
  };
  for (const auto& cs : cases) {
    // One call scripts one refusal, so a second attempt would get in. That open() fails shows that
    // these refusals are not retried.
    rooms.failNextJoins(kRoom, {cs.code, cs.key});
    std::string failure;
    EXPECT_FALSE(open(&failure)) << cs.code;
    EXPECT_EQ(failure, cs.sentence);
  }
}

TEST_F(RoomMediaSessionTest, LiveFullJoinsWithoutRelayAudioUntilTheSlotRetry) {
  // This refusal is different: the session joins a second time with audio mode none and no audio
  // format, so the listener is in the room without relay sound.
  rooms.failNextJoins(kRoom, {4290, "live_full"});
  auto session = open();
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return session->joined(); }));
  EXPECT_TRUE(session->liveFull());  // announced during the open
  // The notice came before the listener did, and is replayed to it.
  ASSERT_EQ(count<room_media::SessionLiveSlotChanged>(), 1);
  const auto joins = mySession()->receivedOf<proto::CtlJoin>();
  ASSERT_EQ(joins.size(), 2u);
  EXPECT_EQ(joins[0].audio, proto::AudioMode::listen);
  EXPECT_EQ(joins[1].audio, proto::AudioMode::none);
  EXPECT_FALSE(joins[1].audioFormat);
  rooms.sendAudio(kRoom, kMe, 0, kOpus);
  runFor(50);
  EXPECT_EQ(relayRecords(), 0);

  // The retry sends a listen request over the existing join, and no new join. Once it is granted
  // the full mark is cleared, a second slot event goes out and frames reach the core again.
  EXPECT_TRUE(QCoro::waitFor(session->retryLiveSlot()));
  EXPECT_EQ(rooms.listens, 1);
  EXPECT_FALSE(session->liveFull());
  EXPECT_EQ(count<room_media::SessionLiveSlotChanged>(), 2);  // and the free slot
  EXPECT_EQ(statuses().back(), "Listening live");
  rooms.sendAudio(kRoom, kMe, 1, kOpus);
  EXPECT_TRUE(eventually([&] { return relayRecords() == 1; }));
  // Without a live-full notice a retry just says whether the room is joined.
  EXPECT_TRUE(QCoro::waitFor(session->retryLiveSlot()));
  // Still 1: the second retry sent no request.
  EXPECT_EQ(rooms.listens, 1);
  QCoro::waitFor(session->close());
}

TEST_F(RoomMediaSessionTest, ResumeModesAfterAReconnect) {
  auto session = open();
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return session->joined(); }));
  EXPECT_EQ(rooms.joins, 1);

  // The server kept the session: nothing is joined again.
  server.scriptHello(tools::FakeHello::welcome(proto::ResumeMode::replay));
  // The hello is scripted before the close, since the client reconnects by itself and meets it at
  // once. Code 1011 ends the connection without ending the session.
  mySession()->close(tools::FakeClose{1011, "restart", 0, false});
  // The size check makes sure that a status after the first one is meant.
  ASSERT_TRUE(eventually(
      [&] { return statuses().size() >= 2 && statuses().back() == "Connected · 1 participants"; }));
  EXPECT_EQ(rooms.joins, 1);
  EXPECT_EQ(session->phase(), SessionPhase::connected);

  // The server forgot everything: the room is joined again.
  server.scriptHello(tools::FakeHello::welcome(proto::ResumeMode::fresh));
  // The member's session is looked up again because the first close replaced it.
  mySession()->close(tools::FakeClose{1011, "restart", 0, false});
  ASSERT_TRUE(eventually([&] { return rooms.joins == 2; }));
  ASSERT_TRUE(eventually([&] { return statuses().back() == "Listening live"; }));
  EXPECT_TRUE(session->joined());
  // Numbering starts again at 0 after the new join, and the frame must still be played.
  rooms.sendAudio(kRoom, kMe, 0, kOpus);
  EXPECT_TRUE(eventually([&] { return relayRecords() == 1; }));
  QCoro::waitFor(session->close());
}

TEST_F(RoomMediaSessionTest, HeldStopsGoOutCriticalBeforeTheLeave) {
  auto session = open();
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return session->joined(); }));
  // Taken while the member is still in the room, because the frames are read after the leave.
  tools::FakeSession* seat = mySession();
  ASSERT_TRUE(seat);
  // A stop with a "to" field names one peer. The next one has none and goes out without a peer,
  // which the order list below shows as "*".
  QCoro::waitFor(extensions.send(feature::Json{{"type", "TOY_STOP"}, {"to", "bob"}}));
  QCoro::waitFor(extensions.send(feature::Json{{"type", "TOY_STOP"}}));
  QCoro::waitFor(session->close());
  ASSERT_TRUE(eventually([&] { return rooms.leaves == 1; }));
  // Read after the leave has been counted, so everything sent before it is already in this list,
  // in order of arrival.
  const auto& frames = seat->received();
  std::vector<std::string> order;
  for (const auto& f : frames) {
    if (const auto* toy = f.message.as<proto::ToyMsg>()) {
      EXPECT_EQ(toy->kind, proto::ToyKind::stop);
      // The critical mark is the header flag bit of value 2; other bits may be set too.
      EXPECT_NE(f.header.flags & 2, 0) << "critical flag";
      order.push_back(toy->peer ? toy->peer->toString() : "*");
    }
    if (f.message.is<proto::CtlLeave>()) order.push_back("leave");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"bob", "*", "leave"}));
}

TEST_F(RoomMediaSessionTest, RosterPeerLeftGenerationsAndABlockedSpeakerSilencesTheRelay) {
  // The block service talks to this fake port, apart from the session's real connection, so its
  // requests do not mix with the room traffic.
  v2::testing::FakeV2Port port;
  v2::V2SafetyApi api{[&port] { return &port; }, {}};
  v2::testing::MemoryStore store;
  v2::BlockService blocks{api, store, [] { return std::optional<std::string>("srv"); }, scheduler,
                          clock};
  // Set before open(), which builds the connector from these collaborators.
  c.blocks = &blocks;
  auto session = open();
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return session->joined(); }));
  // Builds a peer whose 16-byte generation differs in the last byte alone. The bytes are copied
  // because the local vector ends with the call.
  const auto peer = [](const char* id, proto::Role role, std::uint8_t gen) {
    proto::fields::Peer p;
    p.participantId = proto::ProtoStr::of(id);
    std::vector<std::uint8_t> g(16, 0);
    g[15] = gen;
    p.generation = proto::Bytes::copyOf(std::span<const std::uint8_t>(g));
    p.name = proto::ProtoStr::of(std::string("name-") + id);
    p.role = role;
    p.transport = proto::Transport::relay;
    return p;
  };
  // The server hands over the room number of this connection. The roster has to carry it, as
  // messages for another number are not for this room.
  rooms.pushTo(kRoom, kMe, [&](std::uint16_t slot) {
    proto::CtlRoster r;
    r.roomRef = slot;
    r.peers.push_back(peer("host", proto::Role::performer, 1));
    r.peers.push_back(peer("spk", proto::Role::speaker, 2));
    return proto::AnyMessage(std::move(r));
  });
  // Two pushed peers and the local listener make three.
  ASSERT_TRUE(eventually([&] { return session->participants().size() == 3; }));
  EXPECT_EQ(statuses().back(), "Connected · 3 participants");
  // A left notice of another generation leaves the peer in place.
  rooms.pushTo(kRoom, kMe, [&](std::uint16_t slot) {
    // The roster gave the speaker generation 2 and this notice says 9, so it speaks of another
    // stay in the room.
    proto::CtlPeerLeft l;
    l.roomRef = slot;
    l.participantId = proto::ProtoStr::of("spk");
    l.generation = peer("spk", proto::Role::speaker, 9).generation;
    return proto::AnyMessage(std::move(l));
  });
  runFor(50);
  EXPECT_EQ(session->participants().size(), 3u);

  // The server's block list names the speaker.
  rooms.pushTo(kRoom, kMe, [](std::uint16_t) {
    proto::SafetyBlockUpdate u;
    u.blocked.push_back(proto::ProtoStr::of("spk"));
    return proto::AnyMessage(std::move(u));
  });
  ASSERT_TRUE(eventually([&] { return count<room_media::SessionMixBlockedChanged>() == 1; }));
  // One blocked speaker is enough to silence the whole relay slot: this frame must leave no
  // record.
  rooms.sendAudio(kRoom, kMe, 0, kOpus);
  runFor(50);
  EXPECT_EQ(relayRecords(), 0);
  // The blocked speaker is left out of the published list.
  const auto* last = std::get_if<room_media::SessionParticipantsChanged>(&events.back());
  // Goes on to the newest participant list, since later events of other kinds may follow it. The
  // pointer into the events stays good because no event is handled before the last check.
  for (const auto& e : events)
    if (const auto* p = std::get_if<room_media::SessionParticipantsChanged>(&e)) last = p;
  ASSERT_TRUE(last);
  ASSERT_EQ(last->participants.size(), 2u);
  EXPECT_EQ(last->participants[0].participantId, "host");  // hosts first
  EXPECT_TRUE(last->participants[1].isLocal);
  QCoro::waitFor(session->close());
  // Disposed after the session has closed, as the session uses the service until then.
  blocks.dispose();
}

}  // namespace
}  // namespace qv::session

namespace qv::session {
namespace {

// The join gate's name queries over a real connection to the fake server:
// the room's names folded to lower case, the reserved list trimmed, and an
// answer of the wrong type read as nothing known.
TEST_F(RoomMediaSessionTest, JoinGateNameQueriesOverTheFakeServer) {
  // Uses the fixture's connection factory directly; no room is joined, so the queries need no
  // media session.
  std::unique_ptr<v2::V2Connection> link = c.connectionFactory();
  link->start();
  // The fetchers ask for the port through this function, which refers to link, so link has to
  // outlive them.
  auto port = [&]() -> v2::V2Port* { return link.get(); };
  rooms.extraRoomNames[kRoom] = {"Anna_3", "", "BO"};
  rooms.reservedNames = {" Nova ", "Echo"};
  auto names = v2RoomStateNamesFetcher(port);
  auto reserved = v2ReservedNamesFetcher(port);

  EXPECT_EQ(QCoro::waitFor(names(kRoom)), (std::set<std::string>{"anna_3", "bo"}));
  EXPECT_EQ(QCoro::waitFor(reserved()), (std::vector<std::string>{"Nova", "Echo"}));
  // One names query costs one room state request.
  EXPECT_EQ(rooms.roomStates, 1);

  rooms.reservedNamesScript.wrongType = true;
  EXPECT_EQ(QCoro::waitFor(reserved()), std::vector<std::string>{});
  rooms.roomStateScript.wrongType = true;
  // A wrong answer type gives an empty set here, not an exception.
  EXPECT_EQ(QCoro::waitFor(names(kRoom)), std::set<std::string>{});
  QCoro::waitFor(link->close());
}

}  // namespace
}  // namespace qv::session
