/*
 * Checks the rules a join passes before it connects, with fakes and a virtual clock in place of a
 * server. The rig feeds the gate present names, reserved names and stored values, and each test
 * compares the whole decision that comes back. Further tests destroy the gate in the middle of a
 * check, move the clock across the end of a kick, and run the two server fetchers against a fake
 * port. The last one covers reading a join link and removing its one-time parts.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QCoroTask>

#include <coroutine>
#include <memory>

#include "base/virtual_clock.h"
#include "proto_v2/families/ctl.h"
#include "session/join_intent.h"
#include "session/session_join_gate.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/memory_store.h"

namespace qv::session {
namespace {

// A 64-bit value, because 365 days are 31,536,000,000 ms, more than 32 bits can hold.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// The gate's functions capture this rig, so a rig must stay where it was made. Store and clock are
// declared before the gate that is built from them. Lists and flags are read at each call, so a
// test can change them between two checks.
struct Rig {
  v2::testing::MemoryStore store;
  base::VirtualClock clock;
  std::set<std::string> present;
  std::vector<std::string> reserved;
  bool failNames = false;
  bool failReserved = false;
  // The function that takes a bound stands in for the random source. It gives the highest value
  // each time, which makes the fallback name a fixed user-999.
  SessionJoinGate gate{
      store,
      [this](std::string) -> QCoro::Task<std::set<std::string>> {
        // Thrown inside a coroutine, so the gate meets it when it awaits the answer and not at the
        // call.
        if (failNames) throw std::runtime_error("no connection");
        co_return std::set<std::string>(present);  // a copy: the fake keeps its list
      },
      [this]() -> QCoro::Task<std::vector<std::string>> {
        if (failReserved) throw std::runtime_error("no connection");
        co_return std::vector<std::string>(reserved);
      },
      [](int bound) { return bound - 1; }, clock};

  JoinDecision prepare(bool listenOnly, std::string name, std::string room = "lobby") {
    return QCoro::waitFor(gate.prepare(listenOnly, std::move(name), std::move(room)));
  }
  std::string unique(std::string name) {
    return QCoro::waitFor(gate.ensureUniqueName(name, "lobby"));
  }
};

// Builds the full decision, so a comparison covers the listen-only flag as well as the name.
JoinDecision allowed(std::string name, bool listenOnly = false) {
  return JoinAllowed{std::move(name), listenOnly};
}
JoinDecision refused(const char* message) {
  return JoinRefused{message};
}

TEST(JoinGate, UniqueNames) {
  struct Case {
    const char* name;
    std::set<std::string> present;
    const char* expected;
  };
  // A free name stays as it is, even if its base is taken. A taken one loses its number and counts
  // up from 2: anna_3 becomes anna-2, or anna-3 if that is taken too. Comparing ignores case, but
  // the typed case is kept, as in ANNA-2. Taking the number off -5 leaves nothing, so the fallback
  // name steps in and gets its own number.
  const Case cases[] = {
      {"anna_3", {"anna_3"}, "anna-2"},
      {"anna_3", {"anna_3", "anna-2"}, "anna-3"},
      {"anna_3", {"anna"}, "anna_3"},
      {"ANNA_3", {"anna_3"}, "ANNA-2"},
      {"  Bo  ", {}, "Bo"},
      {"Bo", {"bo", "bo-2", "bo-3"}, "Bo-4"},
      {"   ", {}, "user-999"},
      {"-5", {"-5"}, "user-999-2"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.present = c.present;
    EXPECT_EQ(rig.unique(c.name), c.expected) << c.name;
  }
  // If the names cannot be fetched, nobody counts as present and the name passes unchanged.
  Rig failing;
  failing.failNames = true;
  EXPECT_EQ(failing.unique("anna"), "anna");
}

TEST(JoinGate, PrepareRulesInOrder) {
  Rig rig;
  EXPECT_EQ(rig.prepare(false, " Ana ", "  "), refused(kRoomRequiredRefusal));
  // This name is refused to those who want to speak, while the next line lets a listener have it.
  EXPECT_EQ(rig.prepare(false, "StageAnchor"), refused(kStageAnchorRefusal));
  EXPECT_EQ(rig.prepare(true, "StageAnchor"), allowed("StageAnchor", true));
  EXPECT_EQ(rig.prepare(false, " Ana "), allowed("Ana"));

  rig.reserved = {"Nova", "Nova3"};
  EXPECT_EQ(rig.prepare(false, "NOVA"), refused(kReservedNameRefusal));
  // Hyphens and case do not count when a name is compared with the reserved list.
  EXPECT_EQ(rig.prepare(false, "N-o-v-a"), refused(kReservedNameRefusal));
  // A suffixed name whose base is reserved is refused once it is rewritten.
  rig.present = {"nova_2", "nova-2"};
  // Nova_2 and Nova-2 are both taken, so the name is rewritten to Nova-3. Without its hyphen that
  // matches the reserved Nova3, so the reserved list has to be applied to the rewritten name too.
  EXPECT_EQ(rig.prepare(false, "Nova_2"), refused(kReservedNameRefusal));
  rig.present.clear();
  EXPECT_EQ(rig.prepare(false, "Nova_2"), allowed("Nova_2"));
  // The list still holds Nova, but a failed fetch counts as nothing reserved.
  rig.failReserved = true;
  EXPECT_EQ(rig.prepare(false, "Nova"), allowed("Nova"));

  // An empty name falls back to the stored screen name.
  Rig named;
  // The stored name goes through the same uniqueness step as a typed one, hence the added number.
  named.store.values[kUserNameKey] = "Mira";
  named.present = {"mira"};
  EXPECT_EQ(named.prepare(false, " "), allowed("Mira-2"));
}

// A reserved-names answer the test releases by hand (the awaiter is
// copied on its way in, so the waiter goes to a slot of the test's).
struct HeldNames {
  std::coroutine_handle<>* waiter;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept { *waiter = h; }
  // Nothing is reserved in this answer, so the failure below cannot come from a refused name.
  std::vector<std::string> await_resume() const { return {}; }
};

// The root goes with its gate while a join is checked: the check fails
// instead of reading the gate.
TEST(JoinGate, AGateGoneWhileACheckWaitsFailsTheCheck) {
  v2::testing::MemoryStore store;
  base::VirtualClock clock;
  std::coroutine_handle<> waiter;
  auto gate = std::make_unique<SessionJoinGate>(
      store, nullptr,
      [&waiter]() -> QCoro::Task<std::vector<std::string>> {
        HeldNames held{&waiter};
        co_return co_await held;
      },
      [](int bound) { return bound - 1; }, clock);
  bool failed = false;
  bool done = false;
  // The closure needs a name of its own: the coroutine reaches its captures through it after the
  // first suspension.
  auto check = [&]() -> QCoro::Task<> {
    try {
      QCoro::Task<JoinDecision> preparing = gate->prepare(false, "Ana", "lobby");
      co_await std::move(preparing);
    } catch (const std::runtime_error&) {
      failed = true;
    }
    done = true;
  };
  QCoro::Task<> checking = check();
  // Gives up after 100 rounds instead of hanging. The handle must be set before resume() is called
  // on it.
  for (int i = 0; i < 100 && !waiter; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(waiter);
  // The gate is destroyed while its own check is suspended; resuming then has to end in a runtime
  // error.
  gate.reset();
  waiter.resume();
  for (int i = 0; i < 100 && !done; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(done);
  EXPECT_TRUE(failed);
}

TEST(JoinGate, KickMarkOnTheClock) {
  // Marks count for 365 days. One that lies in the future, here a day ahead, does not block.
  for (const auto& [daysAgo, blocked] : std::vector<std::pair<std::int64_t, bool>>{
           {364, true}, {366, false}, {0, true}, {-1, false}}) {
    Rig rig;
    rig.store.values[kKickedKey] = std::to_string(rig.clock.nowMs() - daysAgo * kDayMs);
    EXPECT_EQ(QCoro::waitFor(rig.gate.wasKicked()), blocked) << daysAgo;
    EXPECT_EQ(rig.prepare(false, "Ana"), blocked ? refused(kKickedRefusal) : allowed("Ana"))
        << daysAgo;
  }
  // A mark that is not a whole number, such as 12x, is read as no kick.
  for (const char* bad : {"", "soon", "12x"}) {
    Rig rig;
    rig.store.values[kKickedKey] = bad;
    EXPECT_FALSE(QCoro::waitFor(rig.gate.wasKicked())) << bad;
  }
  Rig rig;
  QCoro::waitFor(rig.gate.markKicked());
  EXPECT_EQ(rig.store.values[kKickedKey], std::to_string(rig.clock.nowMs()));
  // One millisecond short of 365 days still blocks; at exactly 365 days the block is over.
  rig.clock.advance(std::chrono::milliseconds(365 * kDayMs - 1));
  EXPECT_TRUE(QCoro::waitFor(rig.gate.wasKicked()));
  rig.clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(QCoro::waitFor(rig.gate.wasKicked()));
  // A store that cannot be read does not keep anyone out.
  rig.store.failReads = true;
  EXPECT_EQ(rig.prepare(false, "Ana"), allowed("Ana"));
}

// Runs a task that completes at once; its value, or the failure text.
template <typename T>
QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>& value, std::string& error) {
  // Callers drop the returned task and read the results straight away, which works because the
  // task never has to wait. On failure the value is left untouched.
  try {
    value = co_await std::move(task);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "failed";
  }
}

TEST(JoinGate, ServerFetchers) {
  v2::testing::FakeV2Port port;
  auto names = v2RoomStateNamesFetcher([&] { return &port; });
  auto reserved = v2ReservedNamesFetcher([&] { return &port; });
  // Answers carry the request's rid back. Two request types reach this port, so whatever is not a
  // room state query is read as the reserved names query.
  port.answer = [](const proto::AnyMessage& request) -> v2::V2Outcome {
    if (const auto* state = request.as<proto::CtlRoomState>()) {
      proto::CtlRoomStateRsp rsp{{.rid = state->rid}};
      for (const char* n : {"Anna_3", "", "BO"}) rsp.names.push_back(proto::ProtoStr::of(n));
      return proto::AnyMessage(std::move(rsp));
    }
    proto::CtlReservedNamesRsp rsp{{.rid = request.as<proto::CtlReservedNames>()->rid}};
    for (const char* n : {" Nova ", "  ", "Echo"}) rsp.names.push_back(proto::ProtoStr::of(n));
    return proto::AnyMessage(std::move(rsp));
  };
  std::optional<std::set<std::string>> present;
  std::optional<std::vector<std::string>> list;
  std::string error;
  into(names("lobby"), present, error);
  into(reserved(), list, error);
  EXPECT_EQ(present, (std::set<std::string>{"anna_3", "bo"}));
  EXPECT_EQ(list, (std::vector<std::string>{"Nova", "Echo"}));
  EXPECT_EQ(port.requests.at(0).as<proto::CtlRoomState>()->roomId.toString(), "lobby");

  port.answer = nullptr;  // every call fails
  // Cleared so that the earlier list cannot pass for the new answer. The reserved fetcher turns a
  // failed call into an empty list, while the names fetcher lets the error through.
  list.reset();
  into(reserved(), list, error);
  EXPECT_EQ(list, std::vector<std::string>{});
  EXPECT_EQ(error, "");
  present.reset();
  into(names("lobby"), present, error);
  EXPECT_FALSE(present);
  EXPECT_NE(error, "");  // ensureUniqueName reads it as nobody present
}

TEST(JoinIntent, FromUriAndCleanUri) {
  struct Case {
    const char* uri;
    JoinIntent intent;
  };
  // roomId wins over room, and a blank or absent room gives the default. Room and name are
  // trimmed, but the hash keeps its leading space. For autoconnect, 1 counts as yes and the word
  // true does not.
  const Case cases[] = {
      {"quorvanta://join?roomId=%20lobby%20&room=x&name=%20Ana%20&hash=%20h&autoconnect=1&listen=1",
       {"lobby", "Ana", " h", true, true}},
      {"quorvanta://join?room=stage&autoconnect=true&listen=0", {"stage", "", {}, false, false}},
      {"quorvanta://join?room=%20%20", {"quorvanta-live", "", {}, false, false}},
      {"quorvanta://join", {"quorvanta-live", "", {}, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinIntent::fromUri(c.uri), c.intent) << c.uri;
  EXPECT_EQ(JoinIntent::fromUri("x:?room=a").toString(), "JoinIntent(room: a)");

  const std::string uri =
      "https://h.example/app?room=a&name=Ana&hash=x&autoconnect=1&listen=1&dvr=30";
  // Hash and autoconnect are dropped and the other parameters keep their order. The second
  // argument removes the room as well, and when no parameter is left the question mark goes too.
  EXPECT_EQ(cleanUri(uri), "https://h.example/app?room=a&name=Ana&listen=1&dvr=30");
  EXPECT_EQ(cleanUri(uri, true), "https://h.example/app?name=Ana&listen=1&dvr=30");
  EXPECT_EQ(cleanUri("https://h.example/app?hash=x"), "https://h.example/app");
}

}  // namespace
}  // namespace qv::session
