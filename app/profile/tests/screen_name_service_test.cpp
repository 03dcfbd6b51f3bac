/*
 * Runs the service against an in-memory store and checks both its fields and the stored text after
 * loading, locking, unlocking and setting the status. The fixture's store is shared by the
 * services a test creates, so a test sets the stored values first and then loads. The last test
 * attaches a sync with recording and throwing sinks and compares the order of the pushes.
 */
#include "profile/screen_name_service.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "servers/testing/server_fakes.h"

namespace qv::profile {
namespace {

using servers::testing::finish;

struct ScreenName : ::testing::Test {
  std::shared_ptr<ScreenNameService> fresh() {
    auto s = std::make_shared<ScreenNameService>(plain);
    finish(s->load());
    return s;
  }
  std::string stored(const char* key) {
    // The dash tells a missing key from one stored as empty text, which is how a cleared guest
    // name is kept.
    return plain->values.count(key) ? plain->values[key] : "-";
  }

  std::shared_ptr<servers::testing::MemoryPlainStore> plain =
      std::make_shared<servers::testing::MemoryPlainStore>();
};

bool isGuestName(const std::string& name) {
  // The first digit cannot be 0, as guest numbers run from 100000 to 999999.
  return std::regex_match(name, std::regex("Guest[1-9][0-9]{5}"));
}

TEST_F(ScreenName, LoadCleansStoredNamesOnceAndFallsBackToAGuest) {
  struct Case {
    std::string stored;
    std::string loaded;  // "guest": a new guest name
  };
  const std::vector<Case> cases = {
      {"  Ann\u200B  ", "Ann"},
      {std::string(30, 'x'), std::string(24, 'x')},
      {"Quorvanta", "guest"},
      {"StageAnchor", "guest"},
      {"", "guest"},
  };
  for (const auto& c : cases) {
    // Replacing the whole map also drops the marker, so each case is a first load. "busy" is no
    // known status, so load() must replace it with online.
    plain->values = {{ScreenNameService::kNameKey, c.stored},
                     {ScreenNameService::kStatusKey, "busy"}};
    const auto service = fresh();
    if (c.loaded == "guest") {
      EXPECT_TRUE(isGuestName(service->name())) << c.stored << " → " << service->name();
    } else {
      EXPECT_EQ(service->name(), c.loaded);
    }
    EXPECT_EQ(stored(ScreenNameService::kNameKey), service->name()) << "written back";
    EXPECT_EQ(stored(ScreenNameService::kMarkerKey), "1");
    EXPECT_EQ(service->status(), PresenceStatus::online);
    EXPECT_EQ(stored(ScreenNameService::kStatusKey), "online");
  }
  // A clean name with its marker is not written again.
  plain->values = {{ScreenNameService::kNameKey, "Ann"},
                   {ScreenNameService::kMarkerKey, "1"},
                   {ScreenNameService::kStatusKey, "dnd"}};
  // The name needs no cleaning, the marker is there and the status is known, so load() has no
  // reason to write.
  plain->writes = 0;
  EXPECT_EQ(fresh()->status(), PresenceStatus::doNotDisturb);
  EXPECT_EQ(plain->writes, 0);

  // Without a store the service still comes up.
  plain->values.clear();
  plain->failReads = plain->failWrites = true;
  const auto offline = fresh();
  EXPECT_TRUE(offline->loaded());
  EXPECT_TRUE(isGuestName(offline->name()));
}

TEST_F(ScreenName, SigningInLocksTheNameAndSigningOutRestoresTheGuest) {
  plain->values = {{ScreenNameService::kNameKey, "Guest123456"},
                   {ScreenNameService::kMarkerKey, "1"}};
  const auto service = fresh();
  int notified = 0;
  // Subscribed after the load, so the emit of load() is not counted.
  auto watching = service->changes().subscribe([&] { ++notified; });

  finish(service->lockTo("ann"));
  EXPECT_EQ(service->name(), "ann");
  EXPECT_EQ(stored(ScreenNameService::kGuestKey), "Guest123456");
  EXPECT_EQ(stored(ScreenNameService::kNameKey), "ann");
  // Locked again to another account: the set-aside guest name stays.
  finish(service->lockTo("bob"));
  EXPECT_EQ(stored(ScreenNameService::kGuestKey), "Guest123456");

  finish(service->lockTo(std::nullopt));
  EXPECT_EQ(service->name(), "Guest123456");
  EXPECT_EQ(stored(ScreenNameService::kGuestKey), "");
  // Never locked and nothing set aside: nothing changes, listeners still hear.
  finish(service->lockTo(std::nullopt));
  EXPECT_EQ(service->name(), "Guest123456");
  // One for each lockTo call so far: ann, bob and two sign-outs.
  EXPECT_EQ(notified, 4);

  finish(service->setStatus(PresenceStatus::online));
  EXPECT_EQ(notified, 4) << "the same status";
  finish(service->setStatus(PresenceStatus::invisible));
  EXPECT_EQ(stored(ScreenNameService::kStatusKey), "invisible");
  EXPECT_EQ(notified, 5);
}

TEST_F(ScreenName, TheSyncPushesChangesInOrderPastAFailingSink) {
  plain->values = {{ScreenNameService::kNameKey, "Ann"}, {ScreenNameService::kMarkerKey, "1"}};
  auto service = std::make_shared<ScreenNameService>(plain);
  std::vector<std::string> pushed;
  ScreenNameSinks sinks;
  sinks.defaultJoinName = [&](const std::string& n) { pushed.push_back("join " + n); };
  sinks.roomChatName = [&](const std::string&) { throw std::runtime_error("chat gone"); };
  sinks.roomPresenceIdentity = [&](const std::string& n) { pushed.push_back("presence " + n); };
  sinks.sessionDisplayName = [&](std::string n) -> QCoro::Task<> {
    pushed.push_back("session " + n);
    throw std::runtime_error("later failure");
    // Never reached, but it makes the lambda a coroutine: the exception is then stored in the task
    // and surfaces at the co_await in quietly(), not at the call.
    co_return;
  };
  sinks.friendsPresence = [&](PresenceStatus s) -> QCoro::Task<> {
    pushed.push_back("friends " + std::string(presenceStatusText(s)));
    co_return;
  };
  ScreenNameSync sync(service, sinks);
  sync.push();
  EXPECT_TRUE(pushed.empty()) << "nothing before the load";
  finish(service->load());
  // The chat sink throws during its call and the session sink inside its task, yet the sinks after
  // them still run. No status was stored, so load() settles on online.
  EXPECT_EQ(pushed, (std::vector<std::string>{"join Ann", "presence Ann", "session Ann",
                                              "friends online"}));
  pushed.clear();
  finish(service->setStatus(PresenceStatus::doNotDisturb));
  EXPECT_EQ(pushed, std::vector<std::string>{"friends dnd"});
  sync.dispose();
  finish(service->lockTo("ann"));
  // The one entry is still "friends dnd"; with a live subscription, going from Ann to ann would
  // have pushed the name again.
  EXPECT_EQ(pushed.size(), 1u);
}

}  // namespace
}  // namespace qv::profile
