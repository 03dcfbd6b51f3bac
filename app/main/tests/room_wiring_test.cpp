// The root's room wiring: the chat per (room, name), the access hash, the
// livestream title, room events, live messages, the presence over the chat
// transport's heartbeats and removal; the live-full banners; the instance id.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/completer.h"
#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "fake_app_host.h"
#include "fake_server/fake_server.h"
#include "main/quorvanta_app.h"
#include "main/room_composition.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/live_full_wiring.h"
#include "main/wiring/room_wiring.h"
#include "main/wiring/server_wiring.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"
#include "run_loop.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::app {
namespace {

using namespace std::chrono_literals;
using listening::LiveFullPhase;
using room_media::SessionPhase;

// ---- pure pieces ----

TEST(RoomComposition, InstanceIdsAreVersion4Uuids) {
  std::set<std::string> seen;
  // The 200 ids go into a set at the end of each pass, so one repeated id would leave fewer than
  // 200 entries and fail the size check below.
  for (int i = 0; i < 200; ++i) {
    const std::string id = randomUuidV4();
    ASSERT_EQ(id.size(), 36u) << id;
    // Groups of 8, 4, 4, 4 and 12 digits with a dash between them put the dashes at 8, 13, 18 and
    // 23. The third group therefore starts at index 14 with the version digit, and the fourth at
    // 19 with the variant digit, whose top two bits are 10: only 8, 9, a or b fit.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
      if (dash) {
        EXPECT_EQ(id[k], '-') << id;
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find(id[k]), std::string::npos) << id;
      }
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // The version and variant bits overwrite whatever was drawn.
  std::array<std::uint8_t, 16> ones{};
  // All ones shows which bits are forced to zero, and the all-zero array after it shows which are
  // forced to one. Together they pin down every fixed bit.
  ones.fill(0xFF);
  // Byte 6 goes from ff to 4f, as its high half becomes 4 and its low half stays. Byte 8 goes from
  // ff to bf, as only its top two bits become 10. From zeros the same bytes become 40 and 80.
  EXPECT_EQ(uuidV4From(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuidV4From({}), "00000000-0000-4000-8000-000000000000");
}

// Runs each message against the same starting state. The function returns a new state only when
// the message changes something, so an empty result is the expected answer for messages that are
// malformed, of another type or without news.
TEST(RoomComposition, LiveMessagesChangeOnlyWhatTheyCarry) {
  shell::ShellState state = shell::ShellState::initial("lobby", "", false);
  // Gives the state a title that some messages repeat, so that a repeated title can be told apart
  // from a new one.
  state = state.copyWith({.livestreamTitle = "Morning show"});
  struct Case {
    const char* name;
    nlohmann::json message;
    std::optional<std::string> title;  // none: unchanged state
    // Compared only when a new state comes back. True is what a state keeps when the message says
    // nothing about the visualizer.
    bool visualizer = true;
  };
  // Both snapshot rows repeat the current title, so only the visualizer setting can make a
  // difference: the boolean false yields a new state, while the string "no" is ignored and yields
  // none. The blank title is trimmed to "" and still counts as a change from "Morning show".
  const Case cases[] = {
      {"not a map", nlohmann::json::array({1, 2}), std::nullopt},
      {"same title", {{"type", "livestream-title"}, {"title", "Morning show"}}, std::nullopt},
      {"new title, trimmed blank", {{"type", "livestream-title"}, {"title", "   "}}, ""},
      {"new title", {{"type", "livestream-title"}, {"title", "Late show"}}, "Late show"},
      {"visualizer off",
       {{"type", "snapshot"},
        {"title", "Morning show"},
        {"settings", {{"visualizerEnabled", false}}}},
       "Morning show",
       false},
      {"visualizer not a boolean",
       {{"type", "snapshot"},
        {"title", "Morning show"},
        {"settings", {{"visualizerEnabled", "no"}}}},
       std::nullopt},
      {"other type", {{"type", "reader"}, {"title", "x"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto next = shellStateForLiveMessage(state, c.message);
    // Must come before the title is read: it guarantees that a row with a returned state also has
    // an expected title, so dereferencing c.title below is valid.
    ASSERT_EQ(next.has_value(), c.title.has_value());
    if (!next) continue;
    EXPECT_EQ(next->livestreamTitle, *c.title);
    EXPECT_EQ(next->serverVisualizerEnabled, c.visualizer);
  }
}

TEST(RoomComposition, CatalogueEntryAndGuestName) {
  const std::vector<room::PublicRoom> rooms = {
      {"lobby", "Lobby", false, {}}, {"vip", "VIP", true, {}}, {"vip", "Second", false, {}}};
  EXPECT_FALSE(roomCatalogEntry(rooms, std::nullopt));
  EXPECT_FALSE(roomCatalogEntry(rooms, "hall"));
  // Two entries share the id "vip"; the first in list order wins, so the title is "VIP" and not
  // "Second".
  EXPECT_EQ(roomCatalogEntry(rooms, "vip")->title, "VIP");
  // An empty name becomes "Guest-" plus the first four characters of the id, so "abcdef12-0000"
  // gives "Guest-abcd". A name that is given is used as it is.
  EXPECT_EQ(chatNameFor("", "abcdef12-0000"), "Guest-abcd");
  EXPECT_EQ(chatNameFor("Ann", "abcdef12-0000"), "Ann");
}

// ---- the wiring over a fake connection ----

class RoomWiringTest : public ::testing::Test {
 protected:
  RoomWiringTest() {
    intent.room = "lobby";
    intent.hash = "h1";
    state = shell::ShellState::initial("lobby", "", false);
    // Plays the server for every request the wiring sends. The members it reads, such as listed
    // and answerSubscribes, are looked up when a request arrives, so a test can change them midway
    // and the next answer follows. Each reply copies the rid of its request.
    port.answer = [this](const proto::AnyMessage& request) -> v2::V2Outcome {
      if (const auto* ask = request.as<proto::LiveTitleRoom>()) {
        proto::LiveTitleRoomRsp rsp{{.rid = ask->rid}};
        const std::string room = ask->roomId.toString();
        if (room != "silent") rsp.title = proto::ProtoStr::of("Title of " + room);
        return proto::AnyMessage(rsp);
      }
      // With answerSubscribes off, a subscribe drops through to the lost-connection error at the
      // end, and the chat's room is not confirmed. Tests that need a confirmed room must switch it
      // on before the chat is configured.
      if (const auto* join = request.as<proto::LiveSubscribe>(); join && answerSubscribes) {
        proto::LiveSnapshot snapshot;
        snapshot.rid = join->rid;
        snapshot.subRef = 7;
        // The connection hands the answer to the inbound stream too.
        port.deliver(proto::AnyMessage(snapshot));
        return proto::AnyMessage(snapshot);
      }
      if (const auto* list = request.as<proto::CtlListRooms>()) {
        proto::CtlRooms rooms{{.rid = list->rid}};
        for (const auto& [id, title, secret] : listed) {
          proto::RoomInfo r;
          r.id = proto::ProtoStr::of(id);
          r.displayName = proto::ProtoStr::of(title);
          r.isPrivate = secret;
          rooms.rooms.push_back(r);
        }
        return proto::AnyMessage(std::move(rooms));
      }
      // Requests without a branch above, LiveRename among them, fail as a lost connection. Tests
      // can still find them in port.requests, which they read for what was asked and not for what
      // was answered.
      return v2::V2RequestError::connectionLost();
    };
  }
  ~RoomWiringTest() override {
    // The wiring goes first, while the port, the scheduler and the members its callbacks point to
    // still exist. The advance then runs work that is due on the scheduler before that is
    // destroyed as well.
    wiring.reset();
    scheduler.advance(1ms);
  }

  // Builds the wiring under test with callbacks that only record or count what they are asked, or
  // hand out fixture members. Calling it again would replace the wiring, so a returned reference
  // is good only until then.
  RoomWiring& make() {
    RoomWiring::Context context{scheduler, scheduler.clock(),
                                "abcdef12-3456-4789-8abc-def012345678"};
    // Asked at the time of use, so flipping connected between two calls makes a connection vanish
    // or appear for a wiring that already exists.
    context.connection = [this]() -> v2::V2Port* { return connected ? &port : nullptr; };
    context.state = [this]() -> const shell::ShellState& { return state; };
    context.setState = [this](shell::ShellState next) { state = std::move(next); };
    context.launchIntent = [this]() -> const session::JoinIntent& { return intent; };
    // Only counts the call and leaves intent as it is, so the launch room and its hash stay
    // readable through launchIntent afterwards.
    context.clearLaunchRoom = [this] { ++launchCleared; };
    // A QCoro task runs its body as soon as it is called, so leaves counts calls even where nobody
    // waits for the task.
    context.leaveListening = [this]() -> QCoro::Task<> {
      ++leaves;
      co_return;
    };
    context.setRoomPermitted = [this](bool permitted) { permits.push_back(permitted); };
    context.markKicked = [this] { ++kicks; };
    context.hangingUp = [this] { return hangingUp; };
    context.log = [this](const std::string& line) { log.push_back(line); };
    context.logLines = [this] { return log; };
    context.resetReader = [this] { ++readerResets; };
    context.readerMessage = [this](const nlohmann::json&) { ++readerMessages; };
    context.wipeRecordings = [this](std::string room) -> QCoro::Task<> {
      // Recorded before the possible throw, so a test can see which room was to be wiped even when
      // the wipe fails. The exception is held in the task and reaches whoever awaits it.
      wiped.push_back(room);
      if (wipeFails) throw std::runtime_error("disk gone");
      co_return;
    };
    wiring = std::make_unique<RoomWiring>(std::move(context));
    return *wiring;
  }
  // The LiveSubscribe requests sent so far.
  std::vector<proto::LiveSubscribe> subscribes() const {
    std::vector<proto::LiveSubscribe> out;
    for (const auto& r : port.requests)
      if (const auto* s = r.as<proto::LiveSubscribe>()) out.push_back(*s);
    return out;
  }
  int titleRequests() const {
    int n = 0;
    for (const auto& r : port.requests) n += r.as<proto::LiveTitleRoom>() ? 1 : 0;
    return n;
  }

  // Members are destroyed in reverse order. The scheduler and the port stand before the wiring so
  // that they outlive it.
  base::VirtualScheduler scheduler;
  v2::testing::FakeV2Port port;
  bool connected = true;
  session::JoinIntent intent;
  shell::ShellState state;
  int launchCleared = 0, leaves = 0, kicks = 0, readerResets = 0, readerMessages = 0;
  std::vector<bool> permits;
  bool hangingUp = false;
  bool wipeFails = false;
  std::vector<std::string> log;
  std::vector<std::string> wiped;
  bool answerSubscribes = false;
  // Each entry is room id, title and whether the room is private, in the order the list answer
  // unpacks them.
  std::vector<std::tuple<std::string, std::string, bool>> listed = {{"lobby", "The Lobby", true},
                                                                    {"hall", "Hall", false}};
  std::unique_ptr<RoomWiring> wiring;
};

TEST_F(RoomWiringTest, TheCatalogueNamesTheRoomAndADeletedSelectedRoomEndsHlsListening) {
  RoomWiring& rooms = make();
  rooms.startOriginServices("lobby", "h1");
  scheduler.advance(1ms);
  ASSERT_NE(rooms.catalog(), nullptr);
  ASSERT_NE(rooms.chatTransport(), nullptr);
  // The name and the private flag come from the catalogue's answer, since the shell state started
  // with only the id "lobby".
  EXPECT_EQ(state.roomDisplayName, std::optional<std::string>("The Lobby"));
  EXPECT_TRUE(state.roomIsPrivate);
  EXPECT_EQ(launchCleared, 0);

  // A deleted room other than the selected one changes nothing.
  state = state.copyWith({.hlsOnly = true});
  rooms.chatTransport()->roomsUpdated().emit(room_media::RoomsUpdatedEvent{"hall"});
  scheduler.advance(1ms);
  EXPECT_EQ(launchCleared, 0);
  // The selected room is gone: the invite's address loses its room.
  listed = {{"hall", "Hall", false}};
  // The shortened list has to be in place before this event, because the catalogue's next request
  // is answered from listed at that moment.
  rooms.chatTransport()->roomsUpdated().emit(room_media::RoomsUpdatedEvent{"lobby"});
  scheduler.advance(1ms);
  EXPECT_GE(launchCleared, 1);
  EXPECT_TRUE(rooms.catalog()->inviteExpired());

  rooms.stopOriginServices();
  EXPECT_EQ(rooms.catalog(), nullptr);
  EXPECT_EQ(rooms.chatTransport(), nullptr);
  // The invite's hash went with the first server's chat only.
  rooms.startOriginServices("lobby", std::nullopt);
  // Entry 0 is the subscribe of the first start and entry 1 that of the second. Both are for
  // "lobby", and intent.hash is still "h1", so the second one's missing hash is the wiring's doing
  // and not the fixture's.
  const auto sent = subscribes();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[0].accessHash.has_value());
  EXPECT_EQ(sent[0].accessHash->toString(), "h1");
  EXPECT_FALSE(sent[1].accessHash.has_value());
}

// Holds the identity load open on a gate, so that taps can arrive before, during and after a
// reaction's flight. The context is built by hand because make() sets no reader line, guest lock,
// account prompt or identity loader.
TEST_F(RoomWiringTest, OneReactionFliesAtATimeAndNeedsTheReadersState) {
  answerSubscribes = true;
  std::optional<std::string> line;
  int loads = 0;
  auto gate = std::make_shared<base::Completer<bool>>(scheduler);
  // A reader and an identity that loads slowly.
  RoomWiring::Context context{scheduler, scheduler.clock(), "abcdef12-3456-4789-8abc-def012345678"};
  context.connection = [this]() -> v2::V2Port* { return &port; };
  context.state = [this]() -> const shell::ShellState& { return state; };
  context.setState = [this](shell::ShellState next) { state = std::move(next); };
  context.launchIntent = [this]() -> const session::JoinIntent& { return intent; };
  context.readerLine = [&] { return line; };
  bool locked = true;
  int prompts = 0;
  context.guestLocked = [&] { return locked; };
  context.promptLiveAccount = [&] { ++prompts; };
  context.loadIdentity = [&]() -> QCoro::Task<chat::RoomChatService::Identity> {
    // Counted before the wait, so a load shows up in the count as soon as it begins, even with the
    // gate closed.
    ++loads;
    co_await *gate;
    co_return chat::RoomChatService::Identity{};
  };
  wiring = std::make_unique<RoomWiring>(std::move(context));
  // The blanks around the name are deliberate: the reaction checked at the end must carry the
  // trimmed "Ann".
  wiring->configureChat("lobby", "  Ann ");
  scheduler.advance(1ms);
  ASSERT_TRUE(wiring->chatTransport()->confirmedRoomId().has_value());
  const int startLoads = loads;  // the chat service loads once for itself
  auto fxSent = [&] {
    int n = 0;
    for (const auto& m : port.sent) n += m.as<proto::FxReaction>() ? 1 : 0;
    return n;
  };

  // A guest whose live access is locked is asked for an account instead.
  line = "line-3";
  base::runDetached(wiring->requestReaction(0.5, 0.5), "tap");
  // Holds without advancing the scheduler, as the locked check runs before the task first waits.
  // No identity load is started for such a tap.
  EXPECT_EQ(prompts, 1);
  EXPECT_FALSE(wiring->reactionInFlight());
  locked = false;
  line.reset();
  base::runDetached(wiring->requestReaction(0.5, 0.5), "tap");
  EXPECT_FALSE(wiring->reactionInFlight()) << "no reader state: nothing flies";
  line = "line-3";
  base::runDetached(wiring->requestReaction(0.5, 0.5), "tap");
  EXPECT_TRUE(wiring->reactionInFlight());
  base::runDetached(wiring->requestReaction(0.1, 0.9), "tap");  // dropped
  // Two taps but one more load than the baseline: the second tap was turned away before it asked
  // for an identity.
  EXPECT_EQ(loads, startLoads + 1);
  // Opens the gate for every waiting load, the chat service's own and that of the flying reaction,
  // which can then be sent.
  gate->complete(true);
  scheduler.advance(1ms);
  EXPECT_FALSE(wiring->reactionInFlight());
  ASSERT_EQ(fxSent(), 1);
  for (const auto& m : port.sent) {
    if (const auto* fx = m.as<proto::FxReaction>()) {
      EXPECT_EQ(fx->user.toString(), "Ann");
      EXPECT_EQ(fx->lineId->toString(), "line-3");
      EXPECT_FALSE(fx->auth.has_value()) << "no identity: unsigned";
    }
  }
}

TEST_F(RoomWiringTest, TheSamePairKeepsTheChatAndANewNameReplacesItWithoutAReaderReset) {
  RoomWiring& rooms = make();
  rooms.configureChat("lobby", "Ann");
  chat::IoRoomChatTransport* first = rooms.chatTransport();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(readerResets, 1);  // from no room to lobby
  rooms.configureChat("lobby", "Ann");
  EXPECT_EQ(rooms.chatTransport(), first);
  EXPECT_EQ(subscribes().size(), 1u);

  rooms.configureChat("lobby", "Bo");
  // Not compared with first, since a new object may be given the old one's address. The second
  // subscribe below is what proves that the chat was replaced.
  EXPECT_NE(rooms.chatTransport(), nullptr);
  EXPECT_EQ(subscribes().size(), 2u);
  // The reader is reset when the room changes, not when the name does: none to lobby gives 1, Ann
  // to Bo keeps 1, and lobby to hall gives 2.
  EXPECT_EQ(readerResets, 1);
  rooms.configureChat("hall", "Bo");
  EXPECT_EQ(readerResets, 2);
  EXPECT_EQ(rooms.currentRoom(), std::optional<std::string>("hall"));
}

TEST_F(RoomWiringTest, TheAccessHashGoesOnlyToTheLaunchRoomAndGuestsGetANamedSuffix) {
  RoomWiring& rooms = make();
  EXPECT_EQ(rooms.accessHashFor("lobby"), std::optional<std::string>("h1"));
  EXPECT_EQ(rooms.accessHashFor("hall"), std::nullopt);
  rooms.configureChat("lobby", "");
  rooms.configureChat("hall", "");
  const auto sent = subscribes();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(sent[0].accessHash.has_value());
  EXPECT_EQ(sent[0].accessHash->toString(), "h1");
  EXPECT_FALSE(sent[1].accessHash.has_value());
  // The name was empty, so the guest name takes "abcd" from the instance id that make() passes in,
  // and the same id travels whole as the client id.
  EXPECT_EQ(sent[1].identity.user.toString(), "Guest-abcd");
  EXPECT_EQ(sent[1].identity.clientId.toString(), rooms.instanceId());
}

// Configures the same pair twice on purpose. Had the failed attempt been remembered as done, the
// second call would count as unchanged and no chat would come.
TEST_F(RoomWiringTest, WithoutAConnectionThereIsNoChatAndTheNextConfigureTriesAgain) {
  connected = false;
  RoomWiring& rooms = make();
  rooms.configureChat("lobby", "Ann");
  EXPECT_EQ(rooms.chatTransport(), nullptr);
  connected = true;
  rooms.configureChat("lobby", "Ann");
  EXPECT_NE(rooms.chatTransport(), nullptr);
}

TEST_F(RoomWiringTest, ALateTitleForAnEarlierRoomIsDropped) {
  std::vector<std::shared_ptr<base::Completer<bool>>> held;
  // Holds back every answer behind its own gate. Gates are added in the order of the requests, so
  // held[i] belongs to port.requests[i], which is how the test picks the title answers out from
  // between the subscribes.
  port.beforeAnswer = [&]() -> QCoro::Task<> {
    auto gate = std::make_shared<base::Completer<bool>>(scheduler);
    held.push_back(gate);
    co_await *gate;
  };
  RoomWiring& rooms = make();
  rooms.configureChat("lobby", "Ann");
  rooms.configureChat("hall", "Ann");
  // Two subscribes and two titles wait; the hall's title comes first.
  ASSERT_EQ(titleRequests(), 2);
  std::vector<std::size_t> titles;
  for (std::size_t i = 0; i < port.requests.size(); ++i)
    if (port.requests[i].as<proto::LiveTitleRoom>()) titles.push_back(i);
  held[titles[1]]->complete(true);
  scheduler.advance(1ms);
  EXPECT_EQ(state.livestreamTitle, "Title of hall");
  // Lobby's answer now arrives after the switch to the hall. It must not overwrite the title
  // already shown.
  held[titles[0]]->complete(true);
  scheduler.advance(1ms);
  EXPECT_EQ(state.livestreamTitle, "Title of hall");
  // Frees the subscribes that still wait, so no request stays suspended when the fixture is torn
  // down.
  for (auto& gate : held) gate->complete(true);
  scheduler.advance(1ms);
}

TEST_F(RoomWiringTest, RoomEndedAndNameRefused) {
  RoomWiring& rooms = make();
  rooms.configureChat("lobby", "Ann");
  // No session: listening is left alone, the launch address still cleans up.
  rooms.chatTransport()->roomTerminated().emit();
  EXPECT_EQ(leaves, 0);
  EXPECT_EQ(launchCleared, 1);

  // Set so that the refusal has something to clear: a refused name must also end the joining
  // state, or the shell would go on showing a join that cannot finish.
  state = state.copyWith({.joining = true});
  rooms.chatTransport()->nameRefused().emit();
  scheduler.advance(1ms);
  EXPECT_EQ(state.banner, std::optional<std::string>(kNameReservedNotice));
  EXPECT_EQ(state.statusText, kNameReservedNotice);
  EXPECT_FALSE(state.joining);
}

TEST_F(RoomWiringTest, LiveMessagesOfAnotherRoomAreIgnoredAlsoByTheReader) {
  RoomWiring& rooms = make();
  rooms.configureChat("lobby", "Ann");
  const nlohmann::json title = {{"type", "livestream-title"}, {"title", "Encore"}};
  // The room is compared before anything else happens, so a message for "hall" reaches neither the
  // reader nor the title while the chat is in "lobby".
  rooms.onLiveSocketMessage("hall", title);
  EXPECT_EQ(readerMessages, 0);
  EXPECT_NE(state.livestreamTitle, "Encore");
  rooms.onLiveSocketMessage("lobby", title);
  EXPECT_EQ(readerMessages, 1);
  EXPECT_EQ(state.livestreamTitle, "Encore");
}

TEST_F(RoomWiringTest, PresenceNeedsAChatTransportAndStoppingRepermitsTheRoom) {
  RoomWiring& rooms = make();
  const room_media::SessionIdentity identity{"lobby", "Ann", room_media::SessionRole::publisher};
  rooms.ensurePresence(identity);
  EXPECT_EQ(rooms.presence(), nullptr);
  rooms.configureChat("lobby", "Ann");
  rooms.ensurePresence(identity);
  ASSERT_NE(rooms.presence(), nullptr);
  room::LiveRoomPresence* first = rooms.presence();
  rooms.ensurePresence(identity);  // a second connected snapshot changes nothing
  EXPECT_EQ(rooms.presence(), first);
  rooms.chatTransport()->heartbeatResults().emit(nlohmann::ordered_json{{"listeners", 3}});
  EXPECT_EQ(rooms.presenceStatus(), first->statusText());

  base::runDetached(rooms.stopPresence(), "stop");
  // Already gone without an advance of the scheduler: the presence is dropped in the part of the
  // task that runs at once.
  EXPECT_EQ(rooms.presence(), nullptr);
  EXPECT_EQ(permits, std::vector<bool>{true});
  EXPECT_EQ(state.statusText, shell::kNotConnectedStatus);

  // While hanging up, "Not connected" is not written.
  rooms.ensurePresence(identity);
  state = state.copyWith({.statusText = "bye"});
  hangingUp = true;
  base::runDetached(rooms.stopPresence(), "stop");
  EXPECT_EQ(state.statusText, "bye");
  // A new chat stops the presence too.
  hangingUp = false;
  rooms.ensurePresence(identity);
  // The presence rides on the heartbeats of the chat's transport, so replacing that transport for
  // a new name has to end the presence as well.
  rooms.configureChat("lobby", "Bo");
  EXPECT_EQ(rooms.presence(), nullptr);
}

// The screen name's sinks: the chat's display name and the name the
// presence's heartbeats carry.
TEST_F(RoomWiringTest, AScreenNameChangeRenamesTheChatAndThePresence) {
  answerSubscribes = true;
  RoomWiring& rooms = make();
  rooms.renamePresence("Nobody");  // neither chat nor presence: nothing
  rooms.setChatDisplayName("Nobody");
  rooms.configureChat("lobby", "Ann");
  scheduler.advance(0ms);
  // Collects the names from all LiveRename requests in the order they were sent, whether they came
  // from the chat or from the presence.
  const auto renames = [this] {
    std::vector<std::string> names;
    for (const auto& r : port.requests)
      if (const auto* m = r.as<proto::LiveRename>()) names.push_back(m->user.toString());
    return names;
  };
  rooms.setChatDisplayName("Bo");
  scheduler.advance(0ms);
  EXPECT_EQ(renames(), std::vector<std::string>{"Bo"});

  const room_media::SessionIdentity identity{"lobby", "Bo", room_media::SessionRole::listener};
  rooms.ensurePresence(identity);
  scheduler.advance(0ms);
  ASSERT_NE(rooms.presence(), nullptr);
  rooms.renamePresence("Mira");
  scheduler.advance(0ms);
  EXPECT_EQ(rooms.presence()->identity().name, "Mira");
  EXPECT_EQ(renames().back(), "Mira");
  // The newest subscribe is the one made for the presence. Its listener identity is sent as the
  // hls role.
  EXPECT_EQ(subscribes().back().identity.role, proto::LiveRole::hls);
}

TEST_F(RoomWiringTest, RemovalByTheHostShowsTheMessageWipesTheRoomAndLeaves) {
  RoomWiring& rooms = make();
  rooms.configureChat("lobby", "Ann");
  rooms.ensurePresence(
      room_media::SessionIdentity{"lobby", "Ann", room_media::SessionRole::publisher});
  // A heartbeat answer with the status "blocked" is what sets off the removal. Its message is
  // shown word for word in the banner, the status line and the log lines.
  rooms.chatTransport()->heartbeatResults().emit(
      nlohmann::ordered_json{{"status", "blocked"}, {"message", "Out you go"}});
  scheduler.advance(1ms);
  EXPECT_EQ(kicks, 1);
  EXPECT_EQ(state.banner, std::optional<std::string>("Out you go"));
  EXPECT_EQ(state.statusText, "Out you go");
  EXPECT_EQ(state.logLines, std::vector<std::string>{"Out you go"});
  EXPECT_EQ(wiped, std::vector<std::string>{"lobby"});
  EXPECT_EQ(leaves, 1);
}

TEST_F(RoomWiringTest, RemovalWithoutSessionOrRoomWipesTheLaunchRoomAndLogsAFailedWipe) {
  // Changed before the wiring is made. With no chat and no presence, the launch intent is the only
  // place left to learn which room's recordings to wipe.
  intent.room = "stage";
  wipeFails = true;
  RoomWiring& rooms = make();
  rooms.onRemovedFromRoom("Removed");
  scheduler.advance(1ms);
  EXPECT_EQ(wiped, std::vector<std::string>{"stage"});
  // The second line is the failed wipe, with the text of the exception after the colon. The
  // failure is logged and does not escape the removal.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "Failed to clear local recordings after kick: disk gone");
}

// ---- live-full ----

class LiveFullWiringTest : public ::testing::Test {
 protected:
  LiveFullWiringTest() { state = shell::ShellState::initial("lobby", "", false); }
  // Without discovery the fromPlaylist callback stays empty, so the wiring has no way to turn a
  // stream address into something playable.
  LiveFullWiring& make(bool discovery = true) {
    LiveFullWiring::Context context{scheduler};
    context.state = [this]() -> const shell::ShellState& { return state; };
    context.setState = [this](shell::ShellState next) { state = std::move(next); };
    if (discovery) {
      context.fromPlaylist = [](std::string url) -> QCoro::Task<listening::HlsSource> {
        listening::HlsSource source;
        source.playlistUrl = url;
        co_return source;
      };
    }
    context.startHls = [this](listening::HlsSource source) -> QCoro::Task<> {
      // Starting and stopping also flip playing, which playsHls reports back, so the wiring sees
      // the effect of its own calls as it would with a real player.
      started.push_back(source.playlistUrl);
      playing = true;
      co_return;
    };
    context.stopListening = [this]() -> QCoro::Task<> {
      ++stops;
      playing = false;
      co_return;
    };
    context.playsHls = [this] { return playing; };
    // Counts each request for a slot and answers with grant as it stands then, so a test can let
    // one retry fail and the next succeed.
    context.retrySlot = [this]() -> QCoro::Task<bool> {
      ++retries;
      co_return grant;
    };
    wiring = std::make_unique<LiveFullWiring>(std::move(context));
    return *wiring;
  }
  // A connected snapshot that carries a live-full notice. No url means a room that offers no
  // stream.
  static room_media::SessionSnapshot full(std::optional<std::string> url) {
    room_media::SessionSnapshot snapshot;
    snapshot.phase = SessionPhase::connected;
    snapshot.liveFull = room_media::LiveFullNotice{10, std::move(url)};
    return snapshot;
  }

  base::VirtualScheduler scheduler;
  shell::ShellState state;
  std::vector<std::string> started;
  bool playing = false;
  int stops = 0, retries = 0;
  bool grant = false;
  std::unique_ptr<LiveFullWiring> wiring;
};

TEST_F(LiveFullWiringTest, AStreamedRoomIsHeardBehindLiveUntilASlotIsGranted) {
  LiveFullWiring& live = make();
  live.syncLiveFull(full("https://origin/live.m3u8?st=t"));
  scheduler.advance(1ms);
  EXPECT_EQ(started, std::vector<std::string>{"https://origin/live.m3u8?st=t"});
  EXPECT_EQ(state.banner, std::optional<std::string>(kLiveFullHlsText));
  EXPECT_EQ(state.statusText, kLiveFullHlsText);
  // A second notice does not restart the stream.
  live.syncLiveFull(full("https://origin/live.m3u8?st=t"));
  scheduler.advance(1ms);
  EXPECT_EQ(started.size(), 1u);

  // Retries come every 30 seconds. The first is refused because grant is still false, so the
  // stream plays on; the second, after grant turns true, stops it once and clears the banner and
  // the status line.
  scheduler.advance(30s);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(stops, 0);
  grant = true;
  scheduler.advance(30s);
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(live.fallback()->phase(), LiveFullPhase::live);
  EXPECT_FALSE(state.banner.has_value());
  EXPECT_EQ(state.statusText, "");
}

TEST_F(LiveFullWiringTest, WithoutAStreamTheRoomIsFullUntilAPlainSnapshotOrASlot) {
  struct Case {
    const char* name;
    bool discovery;
    std::optional<std::string> url;
  };
  // Two ways to have no stream: discovery works but the notice has no address, or there is an
  // address but nothing to look it up with. Both must end in the same banner.
  const Case cases[] = {{"no address", true, std::nullopt},
                        {"no discovery", false, "https://origin/live.m3u8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = shell::ShellState::initial("lobby", "", false);
    stops = 0;
    // Each case gets a fresh wiring in place of the last one, so no phase or pending retry carries
    // over. The state and the stop count are reset above for the same reason.
    LiveFullWiring& live = make(c.discovery);
    live.syncLiveFull(full(c.url));
    scheduler.advance(1ms);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(state.banner, std::optional<std::string>(kRoomFullText));
    EXPECT_EQ(live.bannerText(), std::optional<std::string>(kRoomFullText));
    // A refused retry changes nothing; the next one still comes.
    scheduler.advance(30s);
    EXPECT_EQ(live.fallback()->phase(), LiveFullPhase::roomFull);
    // Connected without a live-full notice: this alone ends the full state, with no slot granted.
    room_media::SessionSnapshot plain;
    plain.phase = SessionPhase::connected;
    live.syncLiveFull(plain);
    scheduler.advance(1ms);
    EXPECT_FALSE(state.banner.has_value());
    EXPECT_EQ(state.statusText, "");
    EXPECT_EQ(stops, 0);  // nothing played, nothing stopped
  }
  // A slot granted while the room is full returns to live and stops nothing.
  grant = true;
  stops = 0;
  LiveFullWiring& live = make(false);
  live.syncLiveFull(full(std::nullopt));
  scheduler.advance(1ms);
  scheduler.advance(30s);
  EXPECT_EQ(live.fallback()->phase(), LiveFullPhase::live);
  EXPECT_FALSE(state.banner.has_value());
  EXPECT_EQ(stops, 0);
}

// ---- in the root, over the fake server ----

class RoomRootWiring : public ::testing::Test {
 protected:
  RoomRootWiring() {
    // Has to run before the origin is put together, because the address below needs the port the
    // server listens on.
    EXPECT_TRUE(server.start());
    QuorvantaAppProps props;
    props.arguments = {"hushlantern", "quorvanta-lantern://join?room=lobby&hash=h1"};
    props.liveOrigin = QString("http://127.0.0.1:%1").arg(server.wsUrl().port()).toStdString();
    view = std::make_unique<QuorvantaApp>(props, host);
  }
  QuorvantaAppState& state() { return view->state(); }

  tools::FakeServer server{tools::FakeServer::Mode::v2};
  testing::FakeAppHost host;
  std::unique_ptr<QuorvantaApp> view;
};

TEST_F(RoomRootWiring, TheSameChatTwiceKeepsItsTransportAndOnlyTheLaunchRoomGetsTheHash) {
  EXPECT_FALSE(state().instanceId().empty());
  state().start();
  ASSERT_NE(state().rooms(), nullptr);
  // Waits until the app has settled on a server, as the chat configured next needs that server's
  // connection.
  ASSERT_TRUE(testing::eventually([&] { return state().servers()->serverInUse().has_value(); }));
  state().configureChat("lobby", "Ann");
  chat::IoRoomChatTransport* first = state().rooms()->chatTransport();
  ASSERT_NE(first, nullptr);
  state().configureChat("lobby", "Ann");
  EXPECT_EQ(state().rooms()->chatTransport(), first);
  EXPECT_EQ(state().rooms()->accessHashFor("lobby"), std::optional<std::string>("h1"));
  EXPECT_EQ(state().rooms()->accessHashFor("hall"), std::nullopt);
  state().configureChat("hall", "Ann");
  EXPECT_NE(state().rooms()->chatTransport(), nullptr);
  EXPECT_EQ(state().rooms()->chatTransport()->clientId(), state().instanceId());
  state().dispose();
  // Disposing the root takes the chat down too, while the rooms object itself can still be asked.
  EXPECT_EQ(state().rooms()->chatTransport(), nullptr);
}

}  // namespace
}  // namespace qv::app
