// The root's shared live connection, its link health and the media
// connections, against the fake community server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_app_host.h"
#include "fake_server/fake_server.h"
#include "main/quorvanta_app.h"
#include "main/state/quorvanta_app_state.h"
#include "main/wiring/server_wiring.h"
#include "net/connection_log.h"
#include "room_media/lean/lean_transport_host.h"
#include "run_loop.h"
#include "servers/server_controller.h"
#include "session/lean_call_media_connector.h"
#include "v2_client/v2_connection.h"

namespace qv::app {
namespace {

using testing::eventually;
using testing::FakeAppHost;

class LiveLinkWiring : public ::testing::Test {
 protected:
  LiveLinkWiring() {
    EXPECT_TRUE(server.start());
    QuorvantaAppProps props;
    props.liveOrigin = QString("http://127.0.0.1:%1").arg(server.wsUrl().port()).toStdString();
    view = std::make_unique<QuorvantaApp>(props, host);
  }
  QuorvantaAppState& state() { return view->state(); }
  bool logged(const std::string& part) {
    for (const auto& line : state().connectionLog().lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  tools::FakeServer server{tools::FakeServer::Mode::v2};
  FakeAppHost host;
  std::unique_ptr<QuorvantaApp> view;
};

TEST_F(LiveLinkWiring, OneSharedConnectionWithLinkHealthUntilItIsClosed) {
  EXPECT_EQ(state().sharedV2Link(), nullptr);  // nothing before the server list
  state().start();
  // The session step built the room media connector and its playback.
  EXPECT_NE(state().roomMediaConnector(), nullptr);
  EXPECT_NE(state().sessionPlayback(), nullptr);
  // The fast call path takes no friend call without the call's binding.
  ASSERT_NE(state().friendCallConnector(), nullptr);
  ASSERT_NE(state().liveSpeakerConnector(), nullptr);
  session::MurmurlinkMediaJoin call;
  call.identity = {"call-0123456789abcdef0123456789abcdef", "Ann",
                   room_media::SessionRole::publisher};
  EXPECT_FALSE(state().friendCallConnector()->supports(call));
  // The device key comes from the secret store and reaches the transport
  // host; the same key on every read.
  ASSERT_NE(state().leanHost(), nullptr);
  ASSERT_TRUE(eventually([&] { return state().leanHost()->deviceKey() != nullptr; }));
  EXPECT_EQ(state().leanHost()->deviceKey(), state().leanHost()->deviceKey());
  EXPECT_NE(state().friendCallConnector()->unsupportedReason(call), "notRegistered");
  ASSERT_TRUE(eventually([&] { return state().servers()->serverInUse().has_value(); }));

  // Signed out, the friends told the link health so; a signed-in user's
  // link is what this test watches.
  EXPECT_FALSE(state().linkUrgent());
  state().setLinkSignedIn(true);
  v2::V2Connection* link = state().sharedV2Link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(state().sharedV2Link(), link);
  EXPECT_TRUE(link->fastKeepAlive);
  ASSERT_NE(state().linkHealth(), nullptr);
  EXPECT_TRUE(state().linkUrgent());
  // No member token here: the server refuses, and the rail and the
  // connection log say so.
  EXPECT_TRUE(eventually([&] {
    return state().linkStatus().value() == LinkStatus{LinkPhase::offline, "Sign-in needed"};
  }));
  EXPECT_TRUE(logged("Connection state: connecting"));
  EXPECT_TRUE(logged("Connection state: closed kind=noCredential"));

  // Media connections are the session's own: new, unstarted, no health.
  auto media = state().openMediaConnection();
  ASSERT_NE(media, nullptr);
  EXPECT_NE(media.get(), link);
  EXPECT_FALSE(media->running());

  state().closeV2Link();
  EXPECT_EQ(state().linkHealth(), nullptr);
  EXPECT_EQ(state().linkStatus().value(), LinkStatus{});
  EXPECT_FALSE(state().linkUrgent());
  // The next need opens a fresh one.
  EXPECT_NE(state().sharedV2Link(), nullptr);
  state().dispose();
  EXPECT_EQ(state().roomMediaConnector(), nullptr);
  EXPECT_EQ(state().friendCallConnector(), nullptr);
  EXPECT_EQ(state().linkStatus().value(), LinkStatus{});
  EXPECT_EQ(state().sharedV2Link(), nullptr);
}

TEST_F(LiveLinkWiring, UnreadableSafetyFramesAreLoggedEveryTimeAndShownOnce) {
  const v2::V2UnreadableFrame frame{5, 9, true};
  // Not mounted yet: logged, no banner, and the notice is still to come.
  state().onUnreadableSafetyFrame(frame);
  EXPECT_FALSE(state().shellState().banner.has_value());
  state().start();
  state().onUnreadableSafetyFrame(frame);
  ASSERT_TRUE(state().shellState().banner.has_value());
  EXPECT_NE(
      state().shellState().banner->find("Some safety messages from the server could not be read"),
      std::string::npos);
  state().onUnreadableSafetyFrame(v2::V2UnreadableFrame{5, 10, false});
  int lines = 0;
  for (const auto& line : state().connectionLog().lines())
    if (line.find("Server safety message not understood: unreadable") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 3);
  EXPECT_TRUE(
      logged("Server safety message not understood: unreadable malformed frame (channel 5, "
             "type 10)."));
  state().dispose();
}

}  // namespace
}  // namespace qv::app
