// The room chat transport and service against the fake server over
// loopback WebSocket, on the Qt loop and real time: subscribing, signed
// and forged lines, refusals, pauses, history and a dropped carrier.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/qt_scheduler.h"
#include "chat/live_refusal.h"
#include "chat/room_chat_service.h"
#include "fake_server/community/live_chat_community.h"
#include "fake_server/fake_server.h"
#include "friends/friends_crypto.h"
#include "net/testing/fake_credentials.h"
#include "room_media/chat/chat_identity.h"
#include "v2_client/testing/loopback_config.h"
#include "v2_client/testing/task_outcome.h"
#include "v2_client/tokenless_session.h"
#include "v2_client/v2_connection.h"

namespace qv::chat {
namespace {

using tools::FakeServer;
using tools::LiveChatCommunity;

// The seed is one byte repeated 32 times, so a number gives the same key pair in each run and
// different numbers give different people.
std::shared_ptr<const room_media::ChatIdentity> wireIdentity(int seed) {
  return std::make_shared<const room_media::ChatIdentity>(
      friends::FriendsCrypto::keyPairFromSeed(friends::Bytes(32, static_cast<std::uint8_t>(seed))));
}

// Wires a real connection, transport and service to a server in the same process. Time is real
// here, so the tests wait for conditions instead of advancing a clock.
class RoomChatWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    tools::installLiveChatCommunity(server, live);
    credentials.token = "chat-token";
  }
  void TearDown() override {
    // The order matters: the service owns the transport, which refers to the connection, so both
    // go before the connection. The server is waited for last, once the client has let go of its
    // sockets.
    if (service) service->dispose();
    service.reset();
    connection.reset();
    server.waitUntilAllClosed();
  }

  // Called by each test itself, so that lines and failures can be set up on the server before the
  // first subscribe.
  void connect() {
    auto config = v2::testing::loopbackConfig(credentials, server.wsUrl().port(), scheduler, clock,
                                              QStringLiteral("client-me"));
    // A fixed seed makes the connection's random jitter the same in each run.
    config.jitterSeed = 1;
    connection = std::make_unique<v2::V2Connection>(std::move(config));
    IoRoomChatTransport::Options o;
    o.roomId = "room-1";
    o.clientId = "client-me";
    o.displayName = "Me";
    o.tap = [this](const TapMap& m) { taps.push_back(m); };
    auto transport =
        std::make_unique<IoRoomChatTransport>(*connection, scheduler, clock, std::move(o));
    // The service takes over the transport, so the tests reach it through service->transport()
    // from here on. The identity is supplied by a coroutine that reads me when it is asked.
    service = std::make_unique<RoomChatService>(
        std::move(transport),
        [this]() -> QCoro::Task<std::shared_ptr<const room_media::ChatIdentity>> {
          auto copy = me;
          co_return copy;
        },
        scheduler, clock);
    // Started last, so the transport and the service are already listening when the first welcome
    // arrives.
    connection->start();
  }
  bool until(const std::function<bool()>& done, int ms = 5000) {
    return FakeServer::waitUntil(done, ms);
  }
  // Runs the loop until the task is done. A timeout is not reported here: the outcome then comes
  // back unfinished, and the caller's check on its value or error has to notice.
  template <class T>
  std::shared_ptr<v2::testing::Outcome<T>> finish(QCoro::Task<T>&& task) {
    auto out = v2::testing::capture(std::move(task));
    until([&] { return out->done; });
    return out;
  }
  // Waits for both conditions, because the tests read the message list right afterwards and a
  // connected state alone does not say that the history is in it.
  bool connected() {
    return until([&] {
      return service->transport().state() == RoomChatConnectionState::connected &&
             service->historyReady();
    });
  }
  proto::ChatEvent otherLine(const std::string& text) {
    proto::ChatEvent e;
    e.clientId = proto::ProtoStr::of("bob");
    e.user = proto::ProtoStr::of("Bob");
    e.text = proto::ProtoStr::of(text);
    return e;
  }

  // Members are destroyed in reverse order, so the clock and scheduler, which the ones below refer
  // to, are declared first and outlive them.
  base::RealClock clock;
  base::QtScheduler scheduler;
  v2::ScopedTokenlessSession tokens{clock, scheduler};
  FakeServer server{FakeServer::Mode::v2};
  LiveChatCommunity live;
  app::testing::FakeCredentials credentials;
  std::shared_ptr<const room_media::ChatIdentity> me = wireIdentity(1);
  std::unique_ptr<v2::V2Connection> connection;
  std::unique_ptr<RoomChatService> service;
  std::vector<TapMap> taps;
};

TEST_F(RoomChatWire, HydratesSendsSignedLinesAndShowsThemAsOwn) {
  // Added before connecting, so the line comes with the first snapshot and not as a later event.
  live.addLine("room-1", otherLine("before"));
  connect();
  ASSERT_TRUE(connected());
  ASSERT_EQ(service->messages().size(), 1u);
  EXPECT_EQ(live.subscribeRequests.at(0).identity.user.text(), "Me");
  EXPECT_EQ(taps.at(0)["type"], "snapshot");
  auto sent = finish(service->send("  hello there "));
  ASSERT_TRUE(sent->value) << "send failed";
  // The sent line is awaited in the list separately from the send. It appears there trimmed of its
  // outer spaces.
  ASSERT_TRUE(until([&] { return service->messages().size() == 2; }));
  const auto mine = service->messages()[1];
  EXPECT_EQ(mine.text, "hello there");
  EXPECT_TRUE(service->isOwn(mine));
  // Edit and delete go through the server and back.
  auto edit = finish(service->editMessage(mine.id, "hello again"));
  ASSERT_TRUE(edit->value);
  // Read without waiting: once the edit has finished, the list must already show the new text. The
  // delete below is held to the same.
  EXPECT_EQ(service->messages()[1].text, "hello again");
  auto del = finish(service->deleteMessage(mine.id));
  ASSERT_TRUE(del->value);
  EXPECT_EQ(service->messages().size(), 1u);
  ASSERT_TRUE(until([&] { return service->lastRemovalAtMs().has_value(); }));
}

TEST_F(RoomChatWire, AForgedSignatureShowsNoAuthor) {
  connect();
  ASSERT_TRUE(connected());
  auto mallory = wireIdentity(9);
  auto line = otherLine("i am you");
  line.sentAt = 1700000001000;
  // Mallory signs a body with her own key in it, but the line is sent under the user's public key.
  // The signature does not fit that key, so the line is shown without an author and not as the
  // user's own.
  const auto body = room_media::ChatMessageAuth::body("room-1", 1700000001000, "i am you",
                                                      mallory->publicKeyHex());
  proto::ChatAuth auth;
  auth.authorKey = proto::Bytes::copyOf(std::span<const std::uint8_t>(me->keyPair().publicKey));
  auth.signature = proto::Bytes::copyOf(
      std::span<const std::uint8_t>(friends::FriendsCrypto::signNow(mallory->keyPair(), body)));
  line.auth = auth;
  live.addLine("room-1", line);
  ASSERT_TRUE(until([&] { return service->messages().size() == 1; }));
  EXPECT_FALSE(service->messages()[0].authorKey);
  EXPECT_FALSE(service->isOwn(service->messages()[0]));
}

TEST_F(RoomChatWire, RefusalsAndPausesReachTheCaller) {
  connect();
  ASSERT_TRUE(connected());
  live.failNext("live.chat", {4403, "chat_moderated", "Please be kind."});
  auto moderated = finish(service->send("rude"));
  ASSERT_TRUE(moderated->errorAs<ChatModeratedException>());
  EXPECT_STREQ(moderated->errorAs<ChatModeratedException>()->what(), "Please be kind.");
  // The refused text is kept by the service, so it can be put back for the writer to change.
  EXPECT_EQ(service->moderation().takeRestoreText(), "rude");
  live.failNext("live.chat", {4403, "banned"});
  auto banned = finish(service->send("hi"));
  ASSERT_TRUE(banned->errorAs<LiveRefusedException>());
  live.failNext("live.appeal", {4404, "appeal_unknown"});
  auto appeal = finish(service->transport().sendAppeal("ref", std::nullopt));
  EXPECT_EQ(*appeal->value, moderation::AppealResult::unknown);
  server.session()->flow(4, true);
  // The pause travels over the socket, so the test waits until the client knows of it. Otherwise
  // the line could go out before the pause arrives.
  ASSERT_TRUE(until([&] { return connection->isFlowPaused(4); }));
  auto paused = finish(service->send("wait"));
  ASSERT_TRUE(paused->errorAs<RoomChatTransportException>());
  EXPECT_STREQ(paused->errorAs<RoomChatTransportException>()->what(),
               "The server asked for a short pause. Try again in a moment.");
}

TEST_F(RoomChatWire, ANameRefusalStopsSubscribing) {
  bool refused = false;
  // Set before connecting, so it hits the very first subscribe. The count of 1 at the end shows
  // that no retry had followed when the chat closed.
  live.failNext("live.subscribe", {4412, "name_reserved"});
  connect();
  auto sub = service->transport().nameRefused().subscribe([&] { refused = true; });
  ASSERT_TRUE(
      until([&] { return service->transport().state() == RoomChatConnectionState::closed; }));
  EXPECT_EQ(live.subscribes, 1);
}

TEST_F(RoomChatWire, HistoryPagesAndADroppedCarrierResume) {
  for (int i = 0; i < 80; ++i) live.addLine("room-1", otherLine("old " + std::to_string(i)));
  connect();
  ASSERT_TRUE(connected());
  // Of the 80 lines the snapshot brings 50. One earlier page brings the other 30, and after it
  // there is nothing more to load.
  EXPECT_EQ(service->messages().size(), 50u);
  ASSERT_TRUE(service->canLoadEarlier());
  finish(service->loadEarlier());
  EXPECT_EQ(service->messages().size(), 80u);
  EXPECT_FALSE(service->canLoadEarlier());
  // A drop: the connection resumes its session and the subscription lives on.
  server.session()->drop();
  // Waits for the second carrier's welcome, so that the next line is added after the client is
  // back and has to arrive over the new carrier.
  ASSERT_TRUE(
      until([&] { return server.carriers().size() == 2 && server.carriers()[1].welcomed; }));
  live.addLine("room-1", otherLine("after the drop"));
  ASSERT_TRUE(until([&] { return service->messages().size() == 81; }));
  // A cleared room empties the list at once.
  live.clear("room-1");
  ASSERT_TRUE(until([&] { return service->messages().empty(); }));
}

}  // namespace
}  // namespace qv::chat
