/*
 * Runs the games module inside a real FeatureHost on virtual time, with storage, account
 * documents, server and peer link replaced by in-memory fakes. One fixture covers a single account
 * with a second device beside it; the other two put two hosts in a call, the last of them with a
 * shared server session. A test fills storage or the server first, then attaches, then advances
 * the scheduler so that loads, merges and writes can run, and then reads the results. GameBests is
 * shared by the whole process, so the fixtures clear it between tests.
 */
#include "games_ui/module/games_module.h"
#include "games_ui/sounds/game_sounds.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_docs/account_docs.h"
#include "account_docs/testing/memory_docs.h"
#include "base/virtual_scheduler.h"
#include "feature_api/feature_host.h"
#include "feature_api/testing/linked_transport.h"
#include "feature_clients/docs_client.h"
#include "feature_clients/games_client.h"
#include "feature_clients/testing/conv_fake_community.h"
#include "games_catalog/games_catalog.h"
#include "games_core/game_bests.h"
#include "games_ui/session/testing/test_game.h"
#include "games_ui/stage/style/style_settings.h"
#include "v2_client/testing/fake_v2_port.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::games {
namespace {

using namespace std::chrono_literals;
using v2::testing::capture;
using v2::testing::ConvFakeCommunity;
using v2::testing::FakeV2Port;
using DocJson = nlohmann::json;

// The key the tests seed and read back. It has to match the one the module uses, or seeded values
// would not be applied and stored() would find nothing.
constexpr const char* kStorageKey = "module.games.state.v1";

// App storage kept in a map that tests fill before attaching. A missing key reads as nullopt,
// which is how the module sees a first start.
class MemoryPersistence final : public feature::AppPersistence {
 public:
  std::map<std::string, std::string> values;
  bool failWrites = false;
  int writes = 0;
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<> write(std::string key, std::string text) override {
    // Throws before the map is touched, so a failed write leaves the earlier text in place. The
    // exception travels in the returned task and reaches whoever awaits it.
    if (failWrites) throw std::runtime_error("disk full");
    ++writes;
    values[key] = std::move(text);
    co_return;
  }
  // Parses the current text afresh on each call and gives a null Json while nothing is stored
  // under the key.
  Json stored() const {
    auto it = values.find(kStorageKey);
    return it == values.end() ? Json() : Json::parse(it->second);
  }
};

// Builds no widgets and counts what the tests ask about. The two open calls answer true, so a
// false result seen by a test comes from the module's own checks.
class FakeScreens final : public GamesScreens {
 public:
  // The answer mounted() gives. It starts false, so a notice stays unshown until a test sets it.
  bool isMounted = false;
  int notices = 0;
  int artLoads = 0;
  QWidget* callDock(QWidget*, GamesModule&, const feature::CallPanelContext&) override {
    return nullptr;
  }
  QWidget* settingsSection(QWidget*, GamesModule&) override { return nullptr; }
  bool openSolo(QWidget*, const SoloGame&) override { return true; }
  bool openSelfPlay(QWidget*, GamesModule&, std::unique_ptr<GamesController>) override {
    return true;
  }
  bool mounted(QWidget*) const override { return isMounted; }
  bool showCallEndedNotice(QWidget*) override {
    ++notices;
    return true;
  }
  QCoro::Task<> loadArt() override {
    ++artLoads;
    co_return;
  }
};

// One account's documents over its own connection to the community.
struct DocsDevice {
  // The port answers from the shared community, so two devices built over the same one see the
  // same documents. The port is made ready before the client is bound to the documents.
  DocsDevice(base::VirtualScheduler& scheduler, ConvFakeCommunity& community)
      : docs(store, scheduler, scheduler.clock()) {
    port.answer = [&community](const proto::AnyMessage& request) -> v2::V2Outcome {
      return community.handle(request);
    };
    port.setState(v2::V2Ready{});
    docs.bindPort(&client);
  }
  // Unbinds the client while both it and the documents still exist.
  ~DocsDevice() { docs.bindPort(nullptr); }
  // Declared before docs, because docs is constructed from it and members are built in declaration
  // order.
  std::shared_ptr<docs::testing::MemoryDocsStore> store =
      std::make_shared<docs::testing::MemoryDocsStore>();
  FakeV2Port port;
  v2::DocsClient client{port};
  docs::AccountDocs docs;
};

// One module on `device`, with `other` standing by as a second device of the same community.
struct GamesModuleTest : ::testing::Test {
  GamesModuleTest() {
    // A change notice goes to both devices, the writer included, so what one device flushes
    // reaches the other without a new load.
    community.docNotify = [this](const proto::DocChanged& notice) {
      for (DocsDevice* d : {&device, &other}) d->port.deliver(proto::AnyMessage(notice));
    };
  }
  // Bests and the mute are static state; without this reset, values from an earlier test in the
  // process would take part in the merge.
  void SetUp() override {
    GameBests::clear();
    GameBests::setMuted(false);
  }
  void TearDown() override {
    // The fixture's own reference goes first, then the host with the one it was given, while the
    // scheduler, documents and style they were built over still exist. The bests are cleared last.
    module.reset();
    host.reset();
    GameBests::clear();
  }
  // The module attached over the stored text, with the documents bound to
  // `account` (none: unbound).
  void attach(std::optional<std::string> account = "srv:u1") {
    // The module's options take shared ownership of the screens; the fixture keeps a plain pointer
    // to read the counters and to set the mounted answer.
    auto screens = std::make_shared<FakeScreens>();
    this->screens = screens.get();
    GamesModule::Options o;
    o.definitions = {testing::testGameDefinition(2)};
    o.screens = screens;
    o.linkStats = &linkStats;
    o.suspendGate = &gate;
    o.style = &style;
    module = std::make_shared<GamesModule>(scheduler.clock(), scheduler, std::move(o));
    host = std::make_unique<feature::FeatureHost>(
        std::vector<feature::FeatureHost::ModulePtr>{module}, persistence, scheduler.clock());
    // Documents and account are set before attach(), so the stored owner is compared with the
    // bound account during the first settle. With nullopt the binding is left to the test.
    host->setAccountDocs(&device.docs);
    if (account) device.docs.bindAccount(*account);
    capture(host->attach());
    settle();
  }
  // Moves the virtual clock, without real waiting. The default of 3 s is enough for the module's
  // writes, as tests read storage after a single call.
  void settle(base::Millis ms = 3000ms) { scheduler.advance(ms); }
  // Needs a bound and settled account, as the pointer is dereferenced unchecked. Tests that expect
  // no namespace ask docsNamespace() itself.
  docs::DocNamespace& ns() { return *module->docsNamespace(); }
  // Entries as the server would hold them from another device.
  void serverHas(const std::string& key, const DocJson& value, std::uint64_t stamp = 5) {
    // Puts the entry straight into the community with the next version number and sends no notice,
    // so it has to be called before the device loads, that is before attach().
    auto& space = community.docs["games"];
    space.entries[key] = {value.dump(), stamp, ++space.version, false};
  }
  // Binds the second device to the same account and loads its "games" namespace. Changes made on
  // the returned handle reach the module after a flush() and a settle().
  std::shared_ptr<docs::DocNamespace> otherDevice() {
    other.docs.bindAccount("srv:u1");
    auto ns = other.docs.namespace_("games", 1s);
    capture(ns->load());
    settle();
    return ns;
  }

  // The scheduler and the community come first because the devices hold references to them; in
  // reverse order of destruction they also go last.
  base::VirtualScheduler scheduler;
  ConvFakeCommunity community;
  DocsDevice device{scheduler, community};
  DocsDevice other{scheduler, community};
  std::shared_ptr<MemoryPersistence> persistence = std::make_shared<MemoryPersistence>();
  feature::LinkStatsHub linkStats{scheduler.clock()};
  feature::BackgroundSuspendGate gate;
  stage::StyleSettings style;
  // Not owned, and null until attach() has run.
  FakeScreens* screens = nullptr;
  std::shared_ptr<GamesModule> module;
  std::unique_ptr<feature::FeatureHost> host;
};

// A member with the wrong type falls back to its own default and leaves the others alone: in the
// fifth row "bests" is text and becomes {}, while "soundMuted" stays true.
TEST(GamesStored, EachMemberIsReadOnItsOwn) {
  struct Case {
    std::optional<std::string> text;
    bool muted;
    std::optional<std::string> style;
    std::string bests;
    std::optional<std::string> owner;
  };
  // The first three rows have no usable object at all: no text, text that is not JSON, and an
  // array. The fourth is an object whose four members all have the wrong type.
  const std::vector<Case> cases = {
      {std::nullopt, false, std::nullopt, "{}", std::nullopt},
      {"not json {", false, std::nullopt, "{}", std::nullopt},
      {"[1,2]", false, std::nullopt, "{}", std::nullopt},
      {R"({"soundMuted":"yes","style":5,"bests":[1],"owner":7})", false, std::nullopt, "{}",
       std::nullopt},
      {R"({"soundMuted":true,"bests":"x"})", true, std::nullopt, "{}", std::nullopt},
      {R"({"style":"{\"mode\":\"pin\"}","bests":{"cook:1":3},"owner":"srv:u1"})", false,
       R"({"mode":"pin"})", R"({"cook:1":3})", "srv:u1"},
  };
  for (const Case& c : cases) {
    const GamesStored s = GamesStored::parse(c.text);
    // Names the row in a failure message, as the cases share one loop.
    const std::string label = c.text.value_or("(none)");
    EXPECT_EQ(s.soundMuted, c.muted) << label;
    EXPECT_EQ(s.style, c.style) << label;
    EXPECT_EQ(s.bests.dump(), c.bests) << label;
    EXPECT_EQ(s.owner, c.owner) << label;
  }
  // The owner is written only once it is known.
  GamesStored none;
  EXPECT_EQ(Json::parse(none.toText()).count("owner"), 0u);
  EXPECT_EQ(Json::parse(none.toText())["v"], 1);
}

TEST_F(GamesModuleTest, StoredValuesApplyAndEveryChangeIsWrittenBack) {
  stage::StyleSettings wanted;
  wanted.mode = stage::StyleMode::pin;
  wanted.pin = "paper";
  // The style is stored as text inside the JSON, not as a nested object, so it is made with the
  // settings' own writer.
  persistence->values[kStorageKey] = Json{
      {"v", 1},
      {"soundMuted", true},
      {"style", wanted.toJsonString()},
      {"bests", {{"cook:1", 12}}},
      {"owner", "srv:u1"}}.dump();
  attach();
  ASSERT_NE(module->controller(), nullptr);
  EXPECT_TRUE(module->controller()->soundMuted);
  EXPECT_EQ(style.pin, "paper");
  EXPECT_EQ(GameBests::of("cook:1"), 12);
  EXPECT_EQ(screens->artLoads, 1);
  EXPECT_EQ(module->owner(), "srv:u1");

  // One call reaches two places: the stored text and the "sound/muted" entry of the documents.
  module->setSoundMuted(false);
  settle();
  EXPECT_EQ(persistence->stored()["soundMuted"], false);
  EXPECT_EQ(ns().get("sound/muted"), false);

  // A failed write is ignored; the next change writes again.
  persistence->failWrites = true;
  style.full = true;
  // The fields are plain members, so setting one tells nobody; notify() is what starts the write,
  // which fails here.
  style.notify();
  settle();
  persistence->failWrites = false;
  // An unrelated change writes the whole state, so the stored text now also carries full = true,
  // whose own write was lost.
  GameBests::record("cook:2", 4);
  settle();
  const Json stored = persistence->stored();
  EXPECT_EQ(stored["bests"]["cook:2"], 4);
  EXPECT_NE(stored["style"].get<std::string>().find("\"full\":true"), std::string::npos);
  EXPECT_EQ(stored["owner"], "srv:u1");
}

TEST_F(GamesModuleTest, AnotherAccountClearsTheBestsAndUnmutes) {
  // The stored state belongs to srv:u1 while srv:u2 gets bound, so the 50 and the mute must not
  // pass to the new account.
  persistence->values[kStorageKey] =
      Json{{"soundMuted", true}, {"bests", {{"cook:1", 50}}}, {"owner", "srv:u1"}}.dump();
  serverHas("best/cook:2", 7);
  attach("srv:u2");
  EXPECT_FALSE(module->controller()->soundMuted);
  EXPECT_EQ(GameBests::of("cook:1"), 0);
  EXPECT_EQ(GameBests::of("cook:2"), 7);  // the new account's own
  EXPECT_EQ(module->owner(), "srv:u2");
  EXPECT_EQ(persistence->stored()["owner"], "srv:u2");
  // The old bests have to be cleared before the import runs, or srv:u1's 50 would be copied into
  // srv:u2's documents.
  EXPECT_FALSE(ns().has("best/cook:1"));
}

// The counterpart of the test above: with the stored owner equal to the bound account, nothing is
// cleared.
TEST_F(GamesModuleTest, TheSameAccountKeepsWhatIsStored) {
  persistence->values[kStorageKey] =
      Json{{"soundMuted", true}, {"bests", {{"cook:1", 50}}}, {"owner", "srv:u1"}}.dump();
  attach("srv:u1");
  EXPECT_TRUE(module->controller()->soundMuted);
  EXPECT_EQ(GameBests::of("cook:1"), 50);
}

TEST_F(GamesModuleTest, SyncedBestsOnlyRiseWhilePreferencesFollow) {
  persistence->values[kStorageKey] = Json{
      {"bests", {{"cook:1", 20}, {"cook:2", 3}, {"cook:skin", 3}}},
      {"owner", "srv:u1"}}.dump();
  // The other device writes before this one attaches, so both sides already hold values when they
  // are merged.
  auto remote = otherDevice();
  remote->setMax("best/cook:1", 10);
  remote->setMax("best/cook:2", 9.75);
  remote->set("pref/cook:skin", 1);
  remote->set("best/cook:3", "lots");
  remote->set("sound/muted", "yes");
  capture(remote->flush());
  settle();
  attach();
  // Bests keep the larger value: 20 stays against 10, and 3 rises to 9, the whole part of 9.75.
  // The preference takes the synced 1 although 3 is larger.
  EXPECT_EQ(GameBests::of("cook:1"), 20);
  EXPECT_EQ(GameBests::of("cook:2"), 9);
  EXPECT_EQ(GameBests::of("cook:skin"), 1);
  // Entries of the wrong type are passed over: the text "lots" gives no best, and the text "yes"
  // does not mute.
  EXPECT_EQ(GameBests::of("cook:3"), 0);
  EXPECT_FALSE(module->controller()->soundMuted);

  // Later changes from the other device arrive the same way.
  remote->setMax("best/cook:1", 30);
  // This time the mute is a real boolean and is taken. The best also rises, since 30 is above the
  // local 20, and both end up in storage.
  remote->set("sound/muted", true);
  capture(remote->flush());
  settle();
  EXPECT_EQ(GameBests::of("cook:1"), 30);
  EXPECT_TRUE(module->controller()->soundMuted);
  EXPECT_EQ(persistence->stored()["bests"]["cook:1"], 30);
  EXPECT_EQ(persistence->stored()["soundMuted"], true);
  // What came from the documents is not written back as a local change.
  EXPECT_FALSE(ns().state().pending.contains("best/cook:1"));
}

TEST_F(GamesModuleTest, TheImportRunsOncePerNamespace) {
  // Keys may have up to 90 characters: 5 + 86 = 91 is one too many and is left out, while 5 + 85 =
  // 90 below is still imported.
  const std::string longKey = "cook:" + std::string(86, 'k');  // 91 characters
  ASSERT_EQ(longKey.size(), 91u);
  const std::string edgeKey = "cook:" + std::string(85, 'k');  // 90 characters
  persistence->values[kStorageKey] = Json{
      {"soundMuted", true},
      {"bests",
       {{"cook:skin", 2},
        {"cook:set:speed", 1},
        {"cook:3", 7},
        {"cook:0", 0},
        {longKey, 5},
        {edgeKey, 6}}},
      {"owner", "srv:u1"}}.dump();
  serverHas("pref/cook:set:speed", 4);  // synced elsewhere: wins over the import
  attach();
  // The namespace is marked done after the import; that mark is what holds back a second import
  // further down.
  EXPECT_TRUE(ns().isDone());
  // The key decides the group: "cook:skin" and "cook:set:speed" go under pref/, "cook:3" under
  // best/. A best of zero is not written, and the overlong key appears in neither group.
  EXPECT_EQ(ns().get("pref/cook:skin"), 2);
  EXPECT_EQ(ns().get("best/cook:3"), 7);
  EXPECT_EQ(ns().get("best/" + edgeKey), 6);
  EXPECT_FALSE(ns().has("best/cook:0"));
  EXPECT_FALSE(ns().has("best/" + longKey));
  EXPECT_FALSE(ns().has("pref/" + longKey));
  EXPECT_EQ(ns().get("sound/muted"), true);
  EXPECT_EQ(ns().get("pref/cook:set:speed"), 4);
  // The synced 4 also replaces the stored 1 on this device.
  EXPECT_EQ(GameBests::of("cook:set:speed"), 4);

  // The record callback skips long keys too and writes bests by maximum.
  GameBests::record(longKey, 99);
  GameBests::record("cook:5", 4);
  GameBests::set("cook:skin", 5);
  // Read without settling, so the record callback has to put its changes into the documents at
  // once.
  EXPECT_FALSE(ns().has("best/" + longKey));
  EXPECT_EQ(ns().get("best/cook:5"), 4);
  EXPECT_EQ(ns().get("pref/cook:skin"), 5);

  // A value that reached the bests without the callback is not imported
  // on the next attachment.
  GameBests::storeSynced("cook:9", 9);
  // Unbinding drops the namespace, and binding the same account makes a second attachment. If the
  // import ran again, "best/cook:9" would appear in the documents.
  device.docs.bindAccount(std::nullopt);
  settle();
  EXPECT_EQ(module->docsNamespace(), nullptr);
  device.docs.bindAccount("srv:u1");
  settle();
  ASSERT_NE(module->docsNamespace(), nullptr);
  EXPECT_EQ(module->docsAttachments(), 2);
  EXPECT_FALSE(ns().has("best/cook:9"));
}

TEST_F(GamesModuleTest, DailyBestsOlderThanNinetyDaysArePruned) {
  // Today is taken from the virtual clock the module was given; the machine's own date would put
  // the entries on the wrong side of the limit.
  const QDate today = QDateTime::fromMSecsSinceEpoch(scheduler.clock().nowMs()).date();
  auto daily = [&](int daysAgo) {
    return "best/cook:daily:" + today.addDays(-daysAgo).toString(Qt::ISODate).toStdString();
  };
  // 91 and 89 days stand on either side of the 90-day limit.
  serverHas(daily(91), 4);
  serverHas(daily(89), 5);
  // A key is pruned by age only if its whole tail is a date, so "soon" and the date with a
  // trailing "x" stay, as does the best without a daily part.
  serverHas("best/cook:daily:soon", 6);
  serverHas("best/cook:daily:2020-01-01x", 7);
  serverHas("best/cook:1", 8);
  attach();
  EXPECT_FALSE(ns().has(daily(91)));
  EXPECT_TRUE(ns().has(daily(89)));
  EXPECT_TRUE(ns().has("best/cook:daily:soon"));
  EXPECT_TRUE(ns().has("best/cook:daily:2020-01-01x"));
  EXPECT_TRUE(ns().has("best/cook:1"));
}

TEST_F(GamesModuleTest, AStyleFromAnotherDeviceIsTakenButNotWrittenBack) {
  attach();
  auto remote = otherDevice();
  // Another device's text, written in its own member order: written back,
  // this device's text of the same settings would replace it.
  remote->set("style/prefs", R"({"per":{"tapper":"ink"},"mode":"perGame"})");
  capture(remote->flush());
  settle();
  // The settings take the parsed values, while the entry keeps the other device's text character
  // for character. Local storage is still updated.
  EXPECT_EQ(style.mode, stage::StyleMode::perGame);
  EXPECT_EQ(style.per.at("tapper"), "ink");
  EXPECT_EQ(ns().get("style/prefs"), R"({"per":{"tapper":"ink"},"mode":"perGame"})");
  EXPECT_NE(persistence->stored()["style"].get<std::string>().find("ink"), std::string::npos);

  // A local change is written.
  style.rm = true;
  style.notify();
  // The change is pending at once, before time moves on. From here the entry holds this device's
  // own text of the settings.
  EXPECT_TRUE(ns().state().pending.contains("style/prefs"));
  EXPECT_EQ(ns().get("style/prefs"), style.toJsonString());
}

TEST_F(GamesModuleTest, WithoutABoundAccountTheDocumentsWait) {
  attach(std::nullopt);
  EXPECT_EQ(module->docsNamespace(), nullptr);
  module->setSoundMuted(true);  // storage only
  settle();
  EXPECT_EQ(persistence->stored()["soundMuted"], true);
  // Binding later loads the documents and runs the import, so a mute chosen while no account was
  // bound still gets there.
  device.docs.bindAccount("srv:u1");
  settle();
  ASSERT_NE(module->docsNamespace(), nullptr);
  EXPECT_EQ(ns().get("sound/muted"), true);  // imported
}

TEST_F(GamesModuleTest, SlotsAndSelfPlayFollowTheHost) {
  attach();
  const auto docks = module->callDocks();
  ASSERT_EQ(docks.size(), 1u);
  EXPECT_EQ(docks[0].id, "games-dock");
  EXPECT_EQ(docks[0].order, 0);
  const auto sections = module->settingsSections();
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].id, "games");
  EXPECT_EQ(sections[0].title, "Games");
  // Self-play needs the developer options.
  const GameDefinition& def = module->definitions().front();
  // The fake screens would answer true, so this refusal is the module's. The null context is
  // harmless here, since the fake ignores it.
  EXPECT_FALSE(module->openSelfPlay(nullptr, def, std::nullopt));
  host->setDevBuild(true);
  EXPECT_TRUE(module->openSelfPlay(nullptr, def, std::nullopt));
}

// Two hosts with real modules in a friend call on virtual time: a running
// game cut by the call's end leaves the notice.
struct CallEndTest : ::testing::Test {
  // One friend's client: module, host, storage and style. The constructor hands out pointers to
  // linkStats, gate and style, so a Side has to stay where it was built.
  struct Side {
    Side(base::VirtualScheduler& scheduler, std::string self, std::string peer)
        : id(std::move(self)), peerId(std::move(peer)), linkStats(scheduler.clock()) {
      auto s = std::make_shared<FakeScreens>();
      screens = s.get();
      GamesModule::Options o;
      o.definitions = {testing::testGameDefinition(3)};
      o.screens = s;
      o.linkStats = &linkStats;
      o.suspendGate = &gate;
      o.style = &style;
      module = std::make_shared<GamesModule>(scheduler.clock(), scheduler, std::move(o));
      host = std::make_unique<feature::FeatureHost>(
          std::vector<feature::FeatureHost::ModulePtr>{module}, persistence, scheduler.clock());
      // Read through `this` when asked, so a test can set `overlay` after the host has attached.
      host->setOverlayContextProvider([this] { return overlay; });
      capture(host->attach());
    }
    // Both sides name the same room, with themselves first and the friend second. Ending the call
    // is a syncCall() with nullopt.
    void joinCall() {
      feature::CallSync call;
      call.roomId = "room-1";
      call.participants = {{id, "name " + id, true, false}, {peerId, "Friend", false, false}};
      host->syncCall(feature::ActivityKind::friendsCall, call);
    }
    std::string id, peerId;
    std::shared_ptr<MemoryPersistence> persistence = std::make_shared<MemoryPersistence>();
    feature::LinkStatsHub linkStats;
    feature::BackgroundSuspendGate gate;
    stage::StyleSettings style;
    FakeScreens* screens = nullptr;
    // Null unless a test sets it, which leaves the notice with nowhere to stand.
    QWidget* overlay = nullptr;
    std::unique_ptr<feature::FeatureHost> host;
    std::shared_ptr<GamesModule> module;
  };
  CallEndTest() {
    a.host->attachPeerTransport(pair.end(0));
    b.host->attachPeerTransport(pair.end(1));
  }
  void TearDown() override { GameBests::clear(); }
  // Brings both sides into a running game, then ends the call on side a alone. It does not advance
  // time after the hang-up, so callers measure the notice delays from that moment. A failed ASSERT
  // leaves this helper but not the calling test.
  void playThenHangUp() {
    a.joinCall();
    b.joinCall();
    scheduler.advance(2000ms);
    ASSERT_TRUE(a.module->controller()->invite("tapper"));
    scheduler.advance(500ms);
    b.module->controller()->accept();
    scheduler.advance(500ms);
    ASSERT_EQ(a.module->controller()->status(), GamesStatus::playing);
    // Opened on purpose, so the true read after the hang-up can only come from the call's end. It
    // is read without advancing, so the module must collapse at once.
    a.module->collapsed().set(false);
    a.host->syncCall(std::nullopt);
    EXPECT_TRUE(a.module->collapsed().value());
  }
  // The order matters: the scheduler uses the clock, the link pair uses both, and the sides are
  // built over the scheduler.
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  feature::testing::LinkedTransportPair pair{scheduler, clock, "alice", "bob", 1, {}};
  Side a{scheduler, "alice", "bob"};
  Side b{scheduler, "bob", "alice"};
};

// A game's states do not build the call's docks again: a new dock would
// drop the board under a stroke or a drag in progress. Only whether games
// may show does.
TEST_F(CallEndTest, TheHostBuildsTheSlotsAgainOnlyWhenGamesComeOrGo) {
  int builds = 0;
  // The subscription has to be held for the listener to go on counting.
  auto sub = a.host->listen([&] { ++builds; });
  a.joinCall();
  b.joinCall();
  scheduler.advance(2000ms);
  ASSERT_TRUE(a.module->controller()->gamesAllowed());
  EXPECT_GE(builds, 1);
  // The baseline is taken once games are allowed; the invitation, the acceptance and three moves
  // must not raise it.
  const int allowed = builds;
  ASSERT_TRUE(a.module->controller()->invite("tapper"));
  scheduler.advance(500ms);
  b.module->controller()->accept();
  scheduler.advance(500ms);
  ASSERT_EQ(a.module->controller()->status(), GamesStatus::playing);
  for (int i = 0; i < 3; ++i) {
    // The turn may pass with a move, so the side that may play is looked up each time round.
    GamesController& mover =
        a.module->controller()->isMyTurn() ? *a.module->controller() : *b.module->controller();
    mover.play(GameAction("tap", Json::object()));
    scheduler.advance(500ms);
  }
  EXPECT_EQ(builds, allowed);
  a.host->syncCall(std::nullopt);
  scheduler.advance(500ms);
  EXPECT_GT(builds, allowed);
}

TEST_F(CallEndTest, TheNoticeIsTriedSevenTimesThenGivenUp) {
  playThenHangUp();
  // The first attempt comes exactly 350 ms after the hang-up: none at 349 ms, one a millisecond
  // later.
  scheduler.advance(349ms);
  EXPECT_EQ(a.module->noticeAttempts(), 0);
  scheduler.advance(1ms);
  EXPECT_EQ(a.module->noticeAttempts(), 1);
  // A minute is far longer than the remaining tries need, so a count still at 7 shows that they
  // stopped.
  scheduler.advance(60s);
  EXPECT_EQ(a.module->noticeAttempts(), 7);
  EXPECT_EQ(a.screens->notices, 0);
}

TEST_F(CallEndTest, TheNoticeShowsOnceTheOverlayIsMounted) {
  QWidget overlay;
  a.overlay = &overlay;
  playThenHangUp();
  scheduler.advance(350ms + 500ms);  // two attempts, not mounted
  EXPECT_EQ(a.screens->notices, 0);
  a.screens->isMounted = true;
  // The attempts so far came at 350 and 850 ms. The third comes at 1350 ms and is the first to
  // find the overlay mounted.
  scheduler.advance(500ms);
  EXPECT_EQ(a.screens->notices, 1);
  EXPECT_EQ(a.module->noticeAttempts(), 3);
  // Once shown, the notice is not tried again.
  scheduler.advance(60s);
  EXPECT_EQ(a.screens->notices, 1);
  // A new call drops a notice of the last one.
  b.screens->isMounted = true;
  EXPECT_EQ(b.screens->notices, 0);
}

// Two friends' modules in one call with the product's tic-tac-toe, each over
// its own server connection to one community that mirrors the session.
struct TwoFriendsTest : ::testing::Test {
  // Like Side, but with a server connection of its own, so the game state is also mirrored outside
  // the call.
  struct Friend {
    Friend(base::VirtualScheduler& scheduler, std::string self, std::string peer)
        : id(std::move(self)), peerId(std::move(peer)), linkStats(scheduler.clock()) {
      server.selfId = id;
      port.answer = server.handler();
      port.setState(v2::V2Ready{});
      server.push = [this](const proto::AnyMessage& m) { port.deliver(m); };
      auto s = std::make_shared<FakeScreens>();
      // Mounted from the start, so a notice count of zero means that the module chose not to show
      // one, not that it had no place for it.
      s->isMounted = true;
      screens = s.get();
      GamesModule::Options o;
      for (const GameDefinition* d : buildGamesCatalog()) o.definitions.push_back(*d);
      // The catalogue hands the cues to the process's player; no device here.
      GameSounds::setCueHook({});
      o.screens = s;
      o.linkStats = &linkStats;
      o.suspendGate = &gate;
      o.style = &style;
      module = std::make_shared<GamesModule>(scheduler.clock(), scheduler, std::move(o));
      host = std::make_unique<feature::FeatureHost>(
          std::vector<feature::FeatureHost::ModulePtr>{module},
          std::make_shared<MemoryPersistence>(), scheduler.clock());
      host->setGameStatePort(&client);
      host->setOverlayContextProvider([this] { return &overlay; });
      capture(host->attach());
      // Keeps the size in bytes of the largest game state received over the friend link, for the
      // limit check at the end of the first test.
      inbound =
          host->signalingService().incoming().subscribe([this](const feature::InboundSignal& sig) {
            if (sig.type == "GAME_STATE")
              largestState = std::max(largestState, sig.payload.dump().size());
          });
    }
    ~Friend() {
      // The subscription writes to this object, so it is cancelled first. The port is then taken
      // from the host while the client still exists, and the module goes before the host.
      inbound.cancel();
      host->setGameStatePort(nullptr);
      module.reset();
    }
    void joinCall() {
      feature::CallSync call;
      call.roomId = "room-1";
      call.participants = {{id, id, true, false}, {peerId, peerId, false, false}};
      host->syncCall(feature::ActivityKind::friendsCall, call);
    }
    GamesController& games() { return *module->controller(); }
    std::string id, peerId;
    FakeV2Port port;
    ConvFakeCommunity server;
    // Both names resolve to the same id, so the two clients address one server session. Other
    // names have none.
    v2::GamesClient client{port, [](const std::string& peer) -> std::optional<std::string> {
                             if (peer == "alice" || peer == "bob") return "d-ab";
                             return std::nullopt;
                           }};
    feature::LinkStatsHub linkStats;
    feature::BackgroundSuspendGate gate;
    stage::StyleSettings style;
    QWidget overlay;
    FakeScreens* screens = nullptr;
    // The module goes before the host it was attached to.
    std::unique_ptr<feature::FeatureHost> host;
    std::shared_ptr<GamesModule> module;
    base::Subscription inbound;
    std::size_t largestState = 0;
  };
  TwoFriendsTest() {
    // Joins the two fake servers' sessions before the peers can exchange anything, so a session
    // created by one friend is seen by the other.
    alice.server.shareGamesWith(bob.server);
    alice.host->attachPeerTransport(pair.end(0));
    bob.host->attachPeerTransport(pair.end(1));
  }
  void TearDown() override { GameBests::clear(); }
  void settle(int ms = 500) { scheduler.advance(base::Millis(ms)); }
  // Whoever's turn it is takes the next cell of the line; the first mover
  // fills the top row.
  void playToTheResult() {
    // The moves alternate, so the first mover gets 0, 1 and 2, the top row, and the second gets 3
    // and 4. The fifth move wins.
    for (int cell : {0, 3, 1, 4, 2}) {
      Friend& mover = alice.games().isMyTurn() ? alice : bob;
      // If it were nobody's turn, bob would be picked by default and this check would stop the
      // helper.
      ASSERT_TRUE(mover.games().isMyTurn()) << cell;
      mover.games().play(GameAction("place", Json{{"index", cell}}));
      settle();
    }
    EXPECT_EQ(alice.games().status(), GamesStatus::finished);
    EXPECT_EQ(bob.games().status(), GamesStatus::finished);
    // Both seats must name the same winner, and there must be one, which rules out a draw.
    EXPECT_EQ(alice.games().winner(), bob.games().winner());
    EXPECT_TRUE(alice.games().winner().has_value());
  }
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  feature::testing::LinkedTransportPair pair{scheduler, clock, "alice", "bob", 1, {}};
  Friend alice{scheduler, "alice", "bob"};
  Friend bob{scheduler, "bob", "alice"};
};

TEST_F(TwoFriendsTest, AnInvitationIsAcceptedPlayedToTheResultAndPlayedAgain) {
  alice.joinCall();
  bob.joinCall();
  settle(3000);
  ASSERT_EQ(alice.games().status(), GamesStatus::idle);
  ASSERT_TRUE(alice.games().invite("tictactoe"));
  settle();
  ASSERT_EQ(bob.games().status(), GamesStatus::invited);
  bob.games().accept();
  settle();
  ASSERT_EQ(alice.games().status(), GamesStatus::playing);
  ASSERT_EQ(bob.games().status(), GamesStatus::playing);
  playToTheResult();
  // The community holds the session the host mirrored.
  ASSERT_EQ(alice.server.sessions.size(), 1u);
  EXPECT_EQ(alice.server.sessions.begin()->second.record.gameId.toString(), "tictactoe");
  EXPECT_TRUE(alice.games().mirrored());

  // A rematch goes the way of an invitation: the other friend has to accept before the status is
  // playing again.
  ASSERT_TRUE(alice.games().rematch());
  settle();
  bob.games().accept();
  settle();
  EXPECT_EQ(alice.games().status(), GamesStatus::playing);
  EXPECT_EQ(bob.games().status(), GamesStatus::playing);
  playToTheResult();
  // Every state fits the friend link's control texts.
  EXPECT_GT(bob.largestState, 0u);
  // The check above that bob received something matters, as an upper limit alone would also pass
  // with no state at all.
  EXPECT_LT(bob.largestState, GamesController::kFriendLinkMaxUnits);
  EXPECT_LT(alice.largestState, GamesController::kFriendLinkMaxUnits);
}

// A match the server keeps is suspended by the call's end, not ended: no
// "the game ended" notice in either seat, and the next call takes it up
// where it stood. A game the call really ends keeps its notice
// (CallEndTest).
TEST_F(TwoFriendsTest, AKeptMatchCutByTheCallGivesNoEndNoticeAndComesBack) {
  alice.joinCall();
  bob.joinCall();
  settle(3000);
  ASSERT_TRUE(alice.games().invite("tictactoe"));
  settle();
  bob.games().accept();
  settle();
  ASSERT_EQ(alice.games().status(), GamesStatus::playing);
  Friend& first = alice.games().isMyTurn() ? alice : bob;
  // One move in the middle makes the board differ from a new one, so a fresh game could not pass
  // for the resumed match.
  first.games().play(GameAction("place", Json{{"index", 4}}));
  settle(2000);
  // The server copy is what lets the match outlive the call, so it has to exist before the
  // hang-up.
  ASSERT_TRUE(alice.games().mirrored());
  // Copies, taken before the call ends, to compare with the view after the next call.
  const Json cells = bob.games().view().at("cells");
  const Json turn = bob.games().view().at("turn");

  for (Friend* f : {&alice, &bob}) f->host->syncCall(std::nullopt);
  // Well past the 350 ms at which a notice would first be tried, and the screens are mounted, so
  // one that was due would have been counted.
  settle(10'000);
  EXPECT_EQ(alice.screens->notices, 0);
  EXPECT_EQ(bob.screens->notices, 0);

  alice.joinCall();
  bob.joinCall();
  settle(5000);
  EXPECT_EQ(alice.games().status(), GamesStatus::playing);
  EXPECT_EQ(bob.games().status(), GamesStatus::playing);
  EXPECT_EQ(bob.games().view().at("cells"), cells);
  EXPECT_EQ(bob.games().view().at("turn"), turn);
  EXPECT_EQ(alice.screens->notices, 0);
  EXPECT_EQ(bob.screens->notices, 0);
}

}  // namespace
}  // namespace qv::games
