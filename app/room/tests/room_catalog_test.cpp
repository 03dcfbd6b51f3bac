/*
 * Drives the room catalog, its v2 API adapter and the participant adapter without a server.
 * FakeApi keeps fetches open until a test answers them by index, so answers can arrive in any
 * order or fail. Rig wires that fake to a RoomCatalogService on a virtual clock and counts change
 * notices; a test starts a refresh, answers it and then checks the list, selection and expiry. The
 * adapter tests use a fake port with scripted replies, and a table of round-trip and backlog
 * values instead.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "base/completer.h"
#include "base/detached_task.h"
#include "base/virtual_scheduler.h"
#include "proto_v2/families/ctl.h"
#include "room/participant_adapter.h"
#include "room/room_catalog.h"
#include "v2_client/testing/fake_v2_port.h"

namespace qv::room {
namespace {

using room_media::NetworkHealth;

PublicRoom room(std::string id) {
  return {id, id, false, {}};
}

// Each fetch waits for the test to answer it.
class FakeApi final : public RoomCatalogApi {
 public:
  explicit FakeApi(base::Scheduler& s) : scheduler(s) {}
  // Keeps the arguments for later checks and shares the completer with the waiting coroutine.
  // Entries stay after they are answered, so an index is the fetch's number since the start.
  struct Pending {
    std::optional<std::string> hash, room;
    std::shared_ptr<base::Completer<std::vector<PublicRoom>>> answer;
  };
  base::Scheduler& scheduler;
  std::deque<Pending> pending;
  bool disposed = false;
  QCoro::Task<std::vector<PublicRoom>> fetchRooms(std::optional<std::string> hash,
                                                  std::optional<std::string> room) override {
    auto answer = std::make_shared<base::Completer<std::vector<PublicRoom>>>(scheduler);
    pending.push_back({hash, room, answer});
    co_return co_await *answer;
  }
  void dispose() override { disposed = true; }
};

// Members are built in declaration order, whatever the constructor lists: the scheduler needs the
// clock, the fake needs the scheduler and the catalog needs the fake. The subscription comes last,
// so it is destroyed first.
struct Rig {
  Rig(std::string requested, std::optional<std::string> hash)
      : catalog(api, std::move(requested), std::move(hash)) {}
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  FakeApi api{scheduler};
  RoomCatalogService catalog;
  int notices = 0;
  // The callback holds this, so a Rig must stay where it was built.
  base::Subscription sub = catalog.changed().subscribe([this] { ++notices; });

  void startRefresh(std::optional<std::string> deleted = std::nullopt) {
    base::runDetached(catalog.refresh(deleted), "test refresh");
  }
  // Answers fetch number `which`. The advance by zero milliseconds lets the resumed refresh run
  // before the caller's checks, with no virtual time passing.
  void answer(std::vector<PublicRoom> rooms, std::size_t which = 0) {
    api.pending.at(which).answer->complete(std::move(rooms));
    scheduler.advance(base::Millis(0));
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& r : catalog.rooms()) out.push_back(r.id);
    return out;
  }
};

TEST(RoomCatalog, RoomsAndSelection) {
  Rig rig("lobby", std::nullopt);
  // Before any fetch the list already holds the requested room and the built-in one.
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{"lobby", "quorvanta-live"}));
  rig.startRefresh();
  EXPECT_EQ(rig.api.pending[0].room, "lobby");
  rig.answer({room("lobby"), room("stage")});
  EXPECT_EQ(rig.catalog.phase(), RoomCatalogPhase::ready);
  EXPECT_EQ(rig.catalog.selectedRoomId(), "lobby");
  EXPECT_FALSE(rig.catalog.inviteExpired());
  EXPECT_EQ(rig.notices, 2);

  // Just one of these two calls may raise a notice: "nowhere" is not on offer and "stage" is, so
  // the count goes from 2 to 3.
  rig.catalog.select("nowhere");
  rig.catalog.select("stage");
  EXPECT_EQ(rig.catalog.selectedRoomId(), "stage");
  EXPECT_EQ(rig.notices, 3);

  // The selected room is gone: the first offered room is selected.
  rig.startRefresh();
  rig.answer({room("lobby")}, 1);
  EXPECT_EQ(rig.catalog.selectedRoomId(), "lobby");

  // A failed fetch keeps the list and the selection.
  rig.startRefresh();
  // The helper can only complete with a value, so the failure is delivered by hand and needs its
  // own advance.
  rig.api.pending[2].answer->failWith(std::runtime_error("down"));
  rig.scheduler.advance(base::Millis(0));
  EXPECT_EQ(rig.catalog.phase(), RoomCatalogPhase::error);
  EXPECT_EQ(rig.ids(), std::vector<std::string>{"lobby"});

  Rig empty("", std::nullopt);
  empty.startRefresh();
  // An empty requested id reaches the API as no room at all.
  EXPECT_FALSE(empty.api.pending[0].room);
  empty.answer({});
  EXPECT_EQ(empty.ids(), std::vector<std::string>{"quorvanta-live"});
  EXPECT_EQ(empty.catalog.selectedRoomId(), "quorvanta-live");
}

TEST(RoomCatalog, ExpiredInvite) {
  Rig rig("secret", "h1");
  rig.startRefresh();
  EXPECT_EQ(rig.api.pending[0].hash, "h1");
  rig.answer({room("lobby")});
  // The answer lacks the invited "secret", so the invite counts as expired. The selection then
  // goes to the built-in room, not to "lobby", the first one offered.
  EXPECT_TRUE(rig.catalog.inviteExpired());
  EXPECT_EQ(rig.catalog.selectedRoomId(), "quorvanta-live");
  rig.startRefresh();
  EXPECT_FALSE(rig.api.pending[1].room);  // later fetches ask without room and hash
  EXPECT_FALSE(rig.api.pending[1].hash);
  rig.answer({room("lobby"), room("stage")}, 1);
  EXPECT_TRUE(rig.catalog.inviteExpired());  // kept until the user picks a room
  rig.catalog.select("stage");
  EXPECT_FALSE(rig.catalog.inviteExpired());

  // Expiry takes more than a missing room: the requested room is absent from this answer too, but
  // it is the built-in one and came without a hash.
  Rig live("quorvanta-live", std::nullopt);
  live.startRefresh();
  live.answer({room("lobby")});
  EXPECT_FALSE(live.catalog.inviteExpired());

  // The invite's room deleted while it is selected.
  Rig deleted("secret", "h1");
  deleted.startRefresh();
  deleted.answer({room("secret")});
  EXPECT_FALSE(deleted.catalog.inviteExpired());
  // The id given to refresh counts as gone even though the answer still lists it.
  deleted.startRefresh("secret");
  deleted.answer({room("secret")}, 1);
  EXPECT_TRUE(deleted.catalog.inviteExpired());
}

TEST(RoomCatalog, AStaleRefreshIsDropped) {
  Rig rig("lobby", std::nullopt);
  rig.startRefresh();
  rig.startRefresh();
  // The second fetch is answered first and wins; the late answer to the first must change neither
  // list nor selection.
  rig.answer({room("lobby"), room("new")}, 1);
  rig.answer({room("old")}, 0);  // finished last, started first
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{"lobby", "new"}));
  EXPECT_EQ(rig.catalog.selectedRoomId(), "lobby");

  std::function<void(const room_media::RoomsUpdatedEvent&)> push;
  // Captures the handler the catalog passes in, so the test can raise an update itself.
  rig.catalog.listenForUpdates([&](auto fn) {
    push = fn;
    return base::Subscription();
  });
  push({"lobby"});
  // Two earlier fetches plus the one the update started.
  EXPECT_EQ(rig.api.pending.size(), 3u);
  rig.catalog.dispose();
  EXPECT_TRUE(rig.api.disposed);
  const int before = rig.notices;
  // An answer that arrives after dispose must not notify subscribers.
  rig.answer({room("x")}, 2);
  EXPECT_EQ(rig.notices, before);
}

TEST(RoomCatalog, V2Api) {
  v2::testing::FakeV2Port port;
  V2RoomCatalogApi api([&] { return &port; });
  port.answer = [](const proto::AnyMessage& request) -> v2::V2Outcome {
    const auto* list = request.as<proto::CtlListRooms>();
    proto::CtlRooms rooms{{.rid = list->rid}};
    auto entry = [](const char* id, const char* title, bool priv, uint32_t count, uint32_t cap) {
      proto::RoomInfo r;
      r.id = proto::ProtoStr::of(id);
      r.displayName = proto::ProtoStr::of(title);
      r.isPrivate = priv;
      r.liveCount = count;
      r.liveCapacity = cap;
      return r;
    };
    rooms.rooms.push_back(entry("lobby", "Lobby", false, 2, 6));
    // A row with a blank id is dropped, so three rows give two rooms.
    rooms.rooms.push_back(entry("  ", "Blank", false, 0, 0));
    // A blank title falls back to the id, and a capacity of 0 leaves the live count out of the
    // label.
    rooms.rooms.push_back(entry("den", "   ", true, 0, 0));
    return proto::AnyMessage(std::move(rooms));
  };
  std::vector<PublicRoom> got;
  // The arguments are passed, not captured: the lambda object dies at the end of this statement,
  // while a coroutine's parameters live in its frame. QCoro tasks start at once, so the result can
  // be checked straight after.
  [](V2RoomCatalogApi& a, std::vector<PublicRoom>& out) -> QCoro::Task<> {
    // The padding must be trimmed before the id is sent.
    std::optional<std::string> wanted = " lobby ";
    out = co_await a.fetchRooms(std::nullopt, std::move(wanted));
  }(api, got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].label(), "Lobby \u00b7 2/6 live");
  EXPECT_EQ(got[1].label(), "den (private)");
  const auto* sent = port.requests.at(0).as<proto::CtlListRooms>();
  ASSERT_TRUE(sent->roomId && sent->accessHash);
  EXPECT_EQ(sent->roomId->toString(), "lobby");
  EXPECT_EQ(sent->accessHash->toString(), "");

  struct Case {
    std::function<v2::V2Outcome(const proto::AnyMessage&)> answer;
    std::string error;
  };
  // A reply of the wrong type and a failed request must give different texts.
  const Case cases[] = {
      {[](const proto::AnyMessage&) -> v2::V2Outcome {
         return proto::AnyMessage(proto::CtlRoomOk{});
       },
       "Room catalog response was invalid."},
      {[](const proto::AnyMessage&) -> v2::V2Outcome {
         return v2::V2RequestError::connectionLost();
       },
       "Room catalog request failed."},
  };
  for (const Case& c : cases) {
    port.answer = c.answer;
    std::string error;
    [](V2RoomCatalogApi& a, std::string& e) -> QCoro::Task<> {
      try {
        co_await a.fetchRooms(std::nullopt, std::nullopt);
      } catch (const std::exception& x) {
        e = x.what();
      }
    }(api, error);
    EXPECT_EQ(error, c.error);
  }
  // Comes last, because every fetch after it fails.
  api.dispose();
  std::string error;
  [](V2RoomCatalogApi& a, std::string& e) -> QCoro::Task<> {
    try {
      co_await a.fetchRooms(std::nullopt, std::nullopt);
    } catch (const std::exception& x) {
      e = x.what();
    }
  }(api, error);
  EXPECT_EQ(error, "Room catalog API disposed");
}

TEST(ParticipantAdapter, HealthGrades) {
  struct Case {
    std::optional<double> rtt;
    std::optional<std::int64_t> backlog;
    NetworkHealth health;
  };
  // Without a round trip the grade is unknown, whatever the backlog; without a backlog the round
  // trip decides alone. Otherwise the worse of the two counts: 80 ms with 40000 is poor. The upper
  // bounds of good are inclusive, so 100 ms with 8000 is good and a backlog of 8001 is degraded.
  const Case cases[] = {
      {{}, 50000, NetworkHealth::unknown},  {80, {}, NetworkHealth::good},
      {120, 9000, NetworkHealth::degraded}, {80, 40000, NetworkHealth::poor},
      {100, 8000, NetworkHealth::good},     {251, 0, NetworkHealth::poor},
      {80, 8001, NetworkHealth::degraded},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(networkHealth(c.rtt, c.backlog), c.health)
        << c.rtt.value_or(-1) << " " << c.backlog.value_or(-1);
  }
  // Rounded to the nearest millisecond; cutting off the fraction would give 99.
  room_media::SessionParticipant p{.participantId = "a", .rttMs = 99.6};
  EXPECT_EQ(participantState(p).rttMs, 100);
}

}  // namespace
}  // namespace qv::room
