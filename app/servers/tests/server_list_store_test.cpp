/*
 * Checks how the user's server list is saved, repaired and loaded over two in-memory backends.
 * Rows, reported names, the selection and the default origin go to a plain store, while tokens,
 * their expiries and wire ids go to a secret one. The tests either plant raw values and load them,
 * or call the store and look at what it left behind. Stores made within one test share both
 * backends, so a second one acts like a restart over the same data. The built-in server comes
 * first in a loaded list but has no stored row, which is why loaded counts are one higher than
 * stored ones.
 */
#include "servers/server_list_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "base/qt_scheduler.h"
#include "base/testing/eventually.h"
#include "base/virtual_clock.h"
#include "servers/testing/server_fakes.h"

namespace qv::servers {
namespace {

using nlohmann::json;
using testing::MemoryPlainStore;
using testing::MemorySecretStore;
// The fixture does not set its clock to this, so the age checks below depend on a fresh
// VirtualClock starting at about this time.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
const std::string kPin = "sha256:" + std::string(43, 'P');

struct Store : ::testing::Test {
  // Each call gives a new store over the same backends. Passing another origin stands for an
  // application whose default server has moved since the data was written.
  std::shared_ptr<ServerListStore> make(ServerOrigin origin = ServerOrigin("https", "live.test")) {
    return std::make_shared<ServerListStore>(plain, secrets, clock,
                                             standardDefaultServerNamed(origin));
  }
  // Replaces the whole stored list and bypasses the store's own checks, so a test can plant rows
  // that upsert would refuse.
  void rows(const json& list) { plain->values[ServerListStore::kListKey] = list.dump(); }
  // Throws if nothing has been stored, because an empty string is not valid JSON.
  json storedRows() { return json::parse(plain->values[ServerListStore::kListKey]); }
  static json row(std::string id, std::string name = "Owls",
                  std::string endpoint = "https://owls.test") {
    return {{"serverId", id}, {"name", name}, {"endpoint", endpoint}};
  }
  // The token is filled in by default because upsert refuses an entry without one.
  ServerEntry entry(std::string id, std::string token = "tok") {
    ServerEntry e;
    e.id = id;
    e.name = "Server " + id;
    e.endpoint = ServerOrigin("https", id + ".test");
    e.memberToken = token;
    return e;
  }
  std::vector<std::string> ids(const std::vector<ServerEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  }

  base::VirtualClock clock;
  std::shared_ptr<MemoryPlainStore> plain = std::make_shared<MemoryPlainStore>();
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
};

TEST_F(Store, LoadSkipsBadRowsAndKeepsTheBuiltInFirst) {
  json withPrevious = row("moved-1");
  withPrevious["previous"] = "https://old.test";
  withPrevious["previousAt"] = kNow - 10 * kDayMs;
  // 31 days is past the time a previous endpoint is kept, and the 10 days above are within it. In
  // this row, and in the next one with no date at all, the previous endpoint is dropped but the
  // server stays.
  json stalePrevious = row("moved-2");
  stalePrevious["previous"] = "https://old.test";
  stalePrevious["previousAt"] = kNow - 31 * kDayMs;
  json halfPrevious = row("moved-3");
  halfPrevious["previous"] = "https://old.test";
  json pinned = row("pinned-1");
  pinned["pin"] = kPin;
  json badPin = row("pinned-2");
  badPin["pin"] = "sha256:short";
  // Seven of these fourteen go: the built-in id, an id that is too short, a blank name, a brand
  // look-alike spelled with a zero, cleartext to a host that is not local, the second good-1 and
  // the bare number. The other seven and the built-in server make the eight expected below.
  rows(json::array({row("quorvanta"), row("abc"), row("spaces-1", "   "),
                    row("brand-1", "Qu0rvanta Fans"), row("plain-1", "P", "http://owls.test"),
                    row("good-1", "  Night Owls "), row("good-1", "Second"), 7, withPrevious,
                    stalePrevious, halfPrevious, pinned, badPin,
                    row("local-1", "Dev", "http://localhost:8080")}));
  secrets->values[ServerListStore::tokenKey("good-1")] = "t1";
  // An unreadable expiry costs only the expiry: the token is still loaded, with its end unknown.
  secrets->values[ServerListStore::tokenExpiryKey("good-1")] = "abc";
  secrets->values[ServerListStore::wireIdKey("good-1")] = "wire-1";
  secrets->values[ServerListStore::wireIdKey("pinned-1")] = "no";  // too short to be an id
  // Reported names are filtered on load too. Spaces are trimmed, and a name carrying the brand is
  // dropped unless it belongs to the built-in server.
  plain->values[ServerListStore::kReportedKey] = json{
      {"good-1", " Owls HQ "},
      {"pinned-1", "Quorvanta Club"},
      {"quorvanta", "Quorvanta"}}.dump();

  const auto list = testing::finish(make()->load());
  EXPECT_EQ(ids(list), (std::vector<std::string>{"quorvanta", "good-1", "moved-1", "moved-2",
                                                 "moved-3", "pinned-1", "pinned-2", "local-1"}));
  EXPECT_TRUE(list[0].builtIn);
  EXPECT_EQ(list[0].reportedName, "Quorvanta");  // the built-in server may carry the brand
  EXPECT_EQ(list[1].name, "Night Owls");
  EXPECT_EQ(list[1].memberToken, "t1");
  EXPECT_EQ(list[1].memberTokenExpiresAtMs, std::nullopt);
  EXPECT_EQ(list[1].resolvedServerId, "wire-1");
  EXPECT_EQ(list[1].reportedName, "Owls HQ");
  EXPECT_EQ(list[2].previousEndpoint, ServerOrigin("https", "old.test"));
  EXPECT_FALSE(list[3].previousEndpoint);
  EXPECT_FALSE(list[4].previousEndpoint);
  EXPECT_EQ(list[5].pin, kPin);
  EXPECT_EQ(list[5].reportedName, std::nullopt);
  EXPECT_EQ(list[5].resolvedServerId, std::nullopt);
  EXPECT_EQ(list[6].pin, std::nullopt);
  EXPECT_FALSE(list[7].hasToken());
}

TEST_F(Store, EmptyOrDamagedListsAndSeventyRows) {
  // Text that does not parse and JSON of the wrong shape both load as the built-in server alone
  // instead of failing.
  for (const char* text : {"", "not json", "{}", "[[[["}) {
    plain->values[ServerListStore::kListKey] = text;
    EXPECT_EQ(testing::finish(make()->load()).size(), 1u) << text;
  }
  json many = json::array();
  for (int i = 0; i < 70; ++i) many.push_back(row("server-" + std::to_string(i)));
  rows(many);
  // 64 of the 70 rows are kept, and the built-in server is added on top of that limit.
  EXPECT_EQ(testing::finish(make()->load()).size(), 65u);
  // A plain store that cannot be read is treated like an empty one, so loading still gives a
  // usable list.
  plain->failReads = true;
  EXPECT_EQ(testing::finish(make()->load()).size(), 1u);
}

TEST_F(Store, RepairsAChangedDefaultOriginAndTheEarlierServer) {
  auto store = make();
  const std::string q = "quorvanta";
  // Saved before any origin is on record. The first load records the origin and must not take its
  // absence for a change, or the token would be lost.
  testing::finish(store->saveToken(q, "builtin-token", kNow + kDayMs, "wire-q"));
  testing::finish(store->load());
  EXPECT_EQ(plain->values[ServerListStore::kDefaultOriginKey], "https://live.test");
  testing::finish(store->load());  // same origin: nothing deleted
  EXPECT_EQ(secrets->values.count(ServerListStore::tokenKey(q)), 1u);

  // The token was issued by the old origin, so a changed default removes it together with its
  // expiry and wire id.
  const auto moved = testing::finish(make(ServerOrigin("https", "live2.test"))->load());
  EXPECT_FALSE(moved[0].hasToken());
  EXPECT_EQ(secrets->values.count(ServerListStore::tokenExpiryKey(q)), 0u);
  EXPECT_EQ(secrets->values.count(ServerListStore::wireIdKey(q)), 0u);
  EXPECT_EQ(plain->values[ServerListStore::kDefaultOriginKey], "https://live2.test");

  // A token left under this id without a row makes loading create the row, with the current
  // default origin as its endpoint.
  secrets->values[ServerListStore::tokenKey("quorvanta-adult")] = "old";
  const auto list = testing::finish(make(ServerOrigin("https", "live2.test"))->load());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "Earlier 18+ server");
  EXPECT_EQ(list[1].endpoint.toString(), "https://live2.test");
  EXPECT_EQ(storedRows().size(), 1u);

  // The stored name carries the brand, which cost brand-1 its row in the earlier test. This id is
  // renamed in storage instead.
  rows(json::array({row("quorvanta-adult", "Quorvanta 18+")}));
  testing::finish(make()->load());
  EXPECT_EQ(storedRows()[0]["name"], "Earlier 18+ server");
}

TEST_F(Store, UpsertRemoveAndLimits) {
  auto store = make();
  testing::finish(store->upsert(entry("first")));
  testing::finish(store->upsert(entry("second")));
  // Saving an existing id replaces its token and moves the row to the end, so "second" now comes
  // before "first".
  testing::finish(store->upsert(entry("first", "tok2")));
  EXPECT_EQ(ids(testing::finish(store->load())),
            (std::vector<std::string>{"quorvanta", "second", "first"}));
  EXPECT_EQ(secrets->values[ServerListStore::tokenKey("first")], "tok2");
  for (const auto& [k, v] : plain->values) {
    EXPECT_EQ(v.find("tok"), std::string::npos) << k;  // tokens never in the plain store
  }

  // Compares the exact message, so rewording an error in the store breaks these checks.
  auto refuse = [&](ServerEntry e, const char* what) {
    try {
      testing::finish(store->upsert(std::move(e)));
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), what);
    }
  };
  ServerEntry builtIn = entry("quorvanta");
  refuse(builtIn, "The Quorvanta server is built in.");
  ServerEntry brand = entry("brand-2");
  brand.name = "QUORVANTA official";
  refuse(brand, "The Quorvanta server is built in.");
  refuse(entry("tokenless", ""), "A server needs a member token");

  json many = json::array();
  // 63 planted rows and one upsert reach the limit of 64, and the next new server is refused. The
  // planted list replaces the rows saved above.
  for (int i = 0; i < 63; ++i) many.push_back(row("server-" + std::to_string(i)));
  rows(many);
  testing::finish(store->upsert(entry("sixty-four")));
  refuse(entry("sixty-five"), "Too many servers");

  testing::finish(store->remove("sixty-four"));
  EXPECT_EQ(secrets->values.count(ServerListStore::tokenKey("sixty-four")), 0u);
  EXPECT_THROW(testing::finish(store->remove("quorvanta")), DefaultServerImmutableError);
  // Updating an unknown id reports false and does not add the entry.
  EXPECT_FALSE(testing::finish(store->updateEndpoint(entry("missing"))));
}

TEST_F(Store, TokensWireIdsAndReportedNames) {
  auto store = make();
  testing::finish(store->saveToken("srv-1", "t", kNow, "wire-1"));
  EXPECT_EQ(secrets->values[ServerListStore::wireIdKey("srv-1")], "wire-1");
  EXPECT_EQ(secrets->values[ServerListStore::tokenExpiryKey("srv-1")], std::to_string(kNow));
  // The server now names the membership by its own id: the stale wire id goes.
  testing::finish(store->saveToken("srv-1", "t2", std::nullopt, "srv-1"));
  EXPECT_EQ(secrets->values.count(ServerListStore::wireIdKey("srv-1")), 0u);
  EXPECT_EQ(secrets->values.count(ServerListStore::tokenExpiryKey("srv-1")), 0u);
  // Leaving out the wire id is allowed, but an empty token is an argument error.
  testing::finish(store->saveToken("srv-1", "t3", std::nullopt, std::nullopt));
  EXPECT_THROW(testing::finish(store->saveToken("srv-1", "", std::nullopt, std::nullopt)),
               ServerArgumentError);

  EXPECT_TRUE(testing::finish(store->saveReportedName("srv-1", "Owls")));
  // Counted after the first save, so the check below proves that neither the repeated name nor the
  // refused one reached the store.
  const int writes = plain->writes;
  EXPECT_TRUE(testing::finish(store->saveReportedName("srv-1", " Owls ")));  // same name: no write
  EXPECT_FALSE(testing::finish(store->saveReportedName("srv-1", "Ow\xE2\x80\xAEls")));
  EXPECT_EQ(plain->writes, writes);
  // With srv-1 already held, these 65 bring the total to 66, where a new id is refused. Clearing
  // srv-1 with an empty optional then frees one place.
  for (int i = 0; i < 65; ++i) {
    EXPECT_TRUE(testing::finish(store->saveReportedName("n-" + std::to_string(i), "N")));
  }
  EXPECT_FALSE(testing::finish(store->saveReportedName("one-more", "N")));  // 66 held
  EXPECT_TRUE(testing::finish(store->saveReportedName("srv-1", std::nullopt)));
  EXPECT_TRUE(testing::finish(store->saveReportedName("one-more", "N")));

  for (int i = 0; i < 70; ++i)
    testing::finish(store->markLocalOffered("local-" + std::to_string(i)));
  // 70 ids were marked, but the remembered set stops at 64. Damaged text further down reads as an
  // empty set, not as an error.
  EXPECT_EQ(testing::finish(store->loadLocalOffered()).size(), 64u);
  plain->values[ServerListStore::kLocalOfferedKey] = "{";
  EXPECT_TRUE(testing::finish(store->loadLocalOffered()).empty());
  EXPECT_EQ(testing::finish(store->loadSelectedId()), std::nullopt);
  testing::finish(store->saveSelectedId("srv-1"));
  EXPECT_EQ(plain->values[ServerListStore::kSelectedKey], "srv-1");
}

TEST_F(Store, TheUsersOwnNameOnAServerSurvivesAndBadOnesAreDropped) {
  auto store = make();
  ServerEntry owls = entry("srv-owls");
  owls.memberName = "Night Ann";
  testing::finish(store->upsert(owls));
  testing::finish(store->upsert(entry("srv-bats")));
  auto loaded = testing::finish(store->load());
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[1].memberName, std::optional<std::string>("Night Ann"));
  EXPECT_EQ(loaded[2].memberName, std::nullopt);

  struct Case {
    json value;
    std::optional<std::string> kept;
  };
  // The limit is 40 characters after trimming. A name of 41 is dropped, not shortened, and so are
  // a blank one and a number.
  const Case cases[] = {
      {" Ann ", "Ann"},
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'x'), std::nullopt},
      {"   ", std::nullopt},
      {7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    json r = row("srv-owls");
    r["memberName"] = c.value;
    rows(json::array({r}));
    loaded = testing::finish(make()->load());
    // A bad member name costs the name and not the row: the server is still listed next to the
    // built-in one.
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].memberName, c.kept);
  }
}

TEST_F(Store, ConcurrentOperationsKeepEveryRow) {
  // Every store call takes a little while, so unserialized operations would
  // read the same list and the last write would win.
  base::QtScheduler scheduler;
  plain->slowOn = &scheduler;
  plain->delay = base::Millis(2);
  auto store = make();
  std::vector<std::shared_ptr<testing::Started<testing::Done>>> running;
  // All twelve start before any is waited for, so they overlap. The removal is queued last and
  // must run after the upsert of srv-3, or that server would come back.
  for (int i = 0; i < 12; ++i)
    running.push_back(testing::start(store->upsert(entry("srv-" + std::to_string(i)))));
  running.push_back(testing::start(store->remove("srv-3")));
  for (auto& r : running) {
    ASSERT_TRUE(base::testing::eventually([&] { return r->done; }));
    r->get();
  }
  const auto list = testing::finish(store->load());
  EXPECT_EQ(list.size(), 12u);  // the built-in one and eleven; srv-3 removed after its upsert
  // The removal has to clear the secret store as well as the row.
  EXPECT_EQ(secrets->values.count(ServerListStore::tokenKey("srv-3")), 0u);
}

}  // namespace
}  // namespace qv::servers
