#pragma once
// What the root's end-to-end room tests set up beside the root: a fake
// server with the room, live chat and safety communities (terms accepted),
// and the built-in server's member token as an earlier join left it.
#include <QCoroTask>
#include <QDateTime>

#include <cstdint>
#include <string>

#include "fake_server/community/community_handlers.h"
#include "fake_server/community/live_chat_community.h"
#include "fake_server/community/room_community.h"
#include "fake_server/fake_server.h"
#include "persistence/app_persistence.h"
#include "persistence/app_persistence_providers.h"
#include "safety/testing/safety_fake_community.h"
#include "servers/server_entry.h"
#include "servers/server_list_store.h"

namespace qv::app::testing {

struct RoomServerRig {
  tools::FakeServer server{tools::FakeServer::Mode::v2};
  tools::RoomCommunity rooms;
  tools::LiveChatCommunity live;
  v2::testing::SafetyFakeCommunity safety;

  // False when the server did not start.
  bool start() {
    if (!server.start()) return false;
    tools::installRoomCommunity(server, rooms);
    tools::installLiveChatCommunity(server, live);
    safety.acceptedVersion = safety.termsVersion;
    tools::installSafetyCommunity(server, safety);
    return true;
  }

  // The token is far from expiry (nothing to refresh over HTTP), and the
  // origin it was issued for is forgotten so the token is kept.
  static void seedMemberToken(persistence::AppPersistenceProviders& stores,
                              const std::string& token) {
    const std::string builtIn(servers::kBuiltInServerId);
    QCoro::waitFor(stores.plain->write(servers::ServerListStore::kDefaultOriginKey, ""));
    QCoro::waitFor(stores.secrets->writeSecret(servers::ServerListStore::tokenKey(builtIn), token));
    const std::int64_t expiry = QDateTime::currentMSecsSinceEpoch() + 30LL * 24 * 3600 * 1000;
    QCoro::waitFor(stores.secrets->writeSecret(servers::ServerListStore::tokenExpiryKey(builtIn),
                                               std::to_string(expiry)));
  }

  // What the seeding and the accepted terms left in the stores, which
  // outlive the test.
  static void forgetMemberToken(persistence::AppPersistenceProviders& stores) {
    const std::string builtIn(servers::kBuiltInServerId);
    QCoro::waitFor(stores.secrets->deleteSecret(servers::ServerListStore::tokenKey(builtIn)));
    QCoro::waitFor(stores.secrets->deleteSecret(servers::ServerListStore::tokenExpiryKey(builtIn)));
    QCoro::waitFor(stores.plain->remove("module.terms.state.v1"));
  }

  std::string liveOrigin() const {
    return QString("http://127.0.0.1:%1").arg(server.wsUrl().port()).toStdString();
  }
};

}  // namespace qv::app::testing
