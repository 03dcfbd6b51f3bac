/*
 * Drives one document namespace through local writes, server changes, batching, errors, saving and
 * rebinding, on virtual time and without a real server. Local writes become pending operations
 * laid over the server's copy; a pass reads what is new, sends the pending operations in batches
 * and settles them by the answers. The rig supplies an in-memory store, a scripted port and a
 * record of notices and log lines. A test that needs no traffic leaves the port unbound and hands
 * server entries straight to onRemoteChange. Work that is due runs when a test advances the
 * scheduler, so the advance calls are part of what each case states.
 */
#include "account_docs/account_docs.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account_docs/testing/memory_docs.h"
#include "base/virtual_scheduler.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::docs {
namespace {

using namespace std::chrono_literals;
using testing::MemoryDocsStore;
using testing::ScriptedDocsPort;
using v2::testing::capture;
using Keys = std::set<std::string>;

// Builds a server entry. A deleted one carries no value whatever the caller passes: entry("gone",
// 1, 5, 1, true) has stamp 5, version 1 and an empty value.
DocEntryData entry(std::string key, Json value, std::int64_t stamp, std::int64_t version,
                   bool deleted = false) {
  return {std::move(key), deleted ? std::nullopt : std::optional<Json>(std::move(value)), stamp,
          version, deleted};
}

// Shared set-up, usable as a fixture base or as a second, separate instance within one test. The
// account is bound at once because namespaces cannot be opened without one, while binding the port
// is left to each test.
struct DocsRig {
  DocsRig() { docs->bindAccount("srv:u1"); }
  std::shared_ptr<DocNamespace> open(const std::string& name = "chat",
                                     base::Millis flushDelay = 2000ms) {
    auto ns = docs->namespace_(name, flushDelay);
    // Subscribed before the load, so the notice for keys read from the file is recorded too.
    subs.push_back(ns->changes().subscribe([this](const Keys& k) { notices.push_back(k); }));
    capture(ns->load());
    // Runs the work that is already due without moving the clock, so the flush delay has not begun
    // to pass.
    scheduler.advance(0ms);
    return ns;
  }
  // The saved text of a namespace, or an empty string when nothing was written for it.
  std::string file(const std::string& name = "chat") const {
    auto it = store->values.find(docFileKey("srv:u1", name));
    return it == store->values.end() ? std::string() : it->second;
  }

  base::VirtualScheduler scheduler;
  std::shared_ptr<MemoryDocsStore> store = std::make_shared<MemoryDocsStore>();
  ScriptedDocsPort port;
  std::vector<std::string> logLines;
  // Declared after the store, scheduler and log it is built with, so it is destroyed before them.
  std::unique_ptr<AccountDocs> docs =
      std::make_unique<AccountDocs>(store, scheduler, scheduler.clock(),
                                    [this](const std::string& line) { logLines.push_back(line); });
  std::vector<Keys> notices;
  std::vector<base::Subscription> subs;
};

struct DocsTest : ::testing::Test, DocsRig {};

TEST_F(DocsTest, WritesMergeIntoOnePendingOperationPerKey) {
  auto ns = open();
  ns->set("a", 1);
  const std::int64_t first = ns->state().pending.find("a")->get()->stamp;
  ns->set("b", 2);
  ns->set("a", 3);
  ASSERT_EQ(ns->state().pending.size(), 2u);
  EXPECT_EQ(ns->state().pending.begin()->first, "a");  // keeps its first place
  // No virtual time passed between the two writes, yet the second stamp is higher: stamps must
  // rise even while the clock stands still, or the newer write would look no newer.
  EXPECT_GT(ns->state().pending.find("a")->get()->stamp, first);
  EXPECT_EQ(ns->get("a"), 3);
  EXPECT_EQ(notices, (std::vector<Keys>{{"a"}, {"b"}, {"a"}}));

  // The value the server already holds is no write at all.
  ns->onRemoteChange({"chat", 1, {entry("same", "x", 1, 1)}});
  notices.clear();
  const int writes = store->writes;
  // Lets the save caused by the earlier writes happen first. The count taken afterwards is the
  // baseline that shows the no-op write below schedules no save of its own.
  scheduler.advance(1000ms);
  const int afterSave = store->writes;
  ns->set("same", "x");
  scheduler.advance(1000ms);
  EXPECT_FALSE(ns->state().pending.contains("same"));
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(store->writes, afterSave);
  EXPECT_GT(afterSave, writes);

  ns->remove("a");
  EXPECT_FALSE(ns->has("a"));
  EXPECT_EQ(ns->state().pending.find("a")->get()->kind, DocOpKind::del);
  // Neither the server copy nor the pending writes hold this key, so there is nothing to delete
  // and no operation is queued.
  ns->remove("never");
  EXPECT_FALSE(ns->state().pending.contains("never"));
  // Keys of the server copy come first, then those that exist only as pending writes, so "same"
  // precedes "b" although "b" was written earlier.
  EXPECT_EQ(ns->keys(), (std::vector<std::string>{"same", "b"}));
}

// Covers both edges of the key length, control characters, DEL and a byte that is not valid UTF-8.
// Accented letters in proper UTF-8 and a slash are accepted.
TEST_F(DocsTest, KeysAndValuesTheWireCannotCarryAreIgnored) {
  auto ns = open();
  struct Case {
    std::string key;
    bool taken;
  };
  const std::vector<Case> cases = {
      {std::string(96, 'k'), true},
      {std::string(97, 'k'), false},
      {"", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"bad\xff", false},
      {"\xc3\xa9t\xc3\xa9", true},
      {"ob/1", true},
  };
  for (const auto& c : cases) {
    ns->set(c.key, 1);
    EXPECT_EQ(ns->has(c.key), c.taken) << c.key;
  }
  // A value over 16,384 bytes of JSON would cost the whole batch; refused here.
  ns->set("big", std::string(16383, 'v'));
  EXPECT_FALSE(ns->has("big"));
  ns->set("fits", std::string(16382, 'v'));
  EXPECT_TRUE(ns->has("fits"));
  // Only the oversized value was logged; the refused keys were dropped silently.
  EXPECT_EQ(logLines.size(), 1u);
}

// Plain writes are settled by stamp: against a local 100, a server stamp of 200 wins, while 50 and
// 100 lose. A max write is settled by number, so the low stamp on the server's 9 does not matter.
TEST_F(DocsTest, ServerEntriesSettleAgainstPendingWritesByStampAndMax) {
  auto ns = open();
  ns->set("later", "local", 100);
  ns->set("earlier", "local", 100);
  ns->set("tie", "local", 100);
  ns->setMax("best", 5);
  ns->onRemoteChange({"chat",
                      4,
                      {entry("later", "server", 200, 1), entry("earlier", "server", 50, 2),
                       entry("tie", "server", 100, 3), entry("best", 9, 1, 4)}});
  EXPECT_EQ(ns->get("later"), "server");
  EXPECT_FALSE(ns->state().pending.contains("later"));
  EXPECT_EQ(ns->get("earlier"), "local");  // the local write is newer
  EXPECT_TRUE(ns->state().pending.contains("earlier"));
  EXPECT_EQ(ns->get("tie"), "local");                  // equal stamps: the write wins
  EXPECT_FALSE(ns->state().pending.contains("best"));  // 5 never beats 9
  EXPECT_EQ(ns->get("best"), 9);
  EXPECT_EQ(ns->version(), 4);

  // 7 cannot raise the server's 9, so no operation is queued. 12 can, and the 11 after it leaves
  // the pending 12 alone.
  ns->setMax("best", 7);
  EXPECT_FALSE(ns->state().pending.contains("best"));
  ns->setMax("best", 12);
  ns->setMax("best", 11);
  EXPECT_EQ(ns->state().pending.find("best")->get()->value, 12);
  ns->set("best", "text");
  // With a plain set pending, even a max too low to matter is queued, because it has to displace
  // that set. The value read is then the larger of 9 and 1.
  ns->setMax("best", 1);  // replaces the pending set
  EXPECT_EQ(ns->state().pending.find("best")->get()->kind, DocOpKind::max);
  // A value that is not a number is ignored, and the pending max of 1 stays as it was.
  ns->setMax("best", "not a number");
  EXPECT_EQ(ns->get("best"), 9);  // a max of 1 does not lower 9
}

// A batch closes at whichever limit comes first. 51 small writes split into 50 and 1 by count, and
// all of them go out in one pass.
TEST_F(DocsTest, PushesBatchesOfFiftyOpsAndFortyKilobytes) {
  docs->bindPort(&port);
  auto ns = open();
  for (int i = 0; i < 51; ++i) ns->set("k" + std::to_string(i), i);
  scheduler.advance(2000ms);
  ASSERT_EQ(port.patches.size(), 2u);
  EXPECT_EQ(port.patches[0].size(), 50u);
  EXPECT_EQ(port.patches[1].size(), 1u);
  // The scripted port raises its version by one per operation, so 51 writes end at version 51 with
  // no gap to read.
  EXPECT_EQ(ns->version(), 51);
  EXPECT_TRUE(ns->state().pending.empty());
  EXPECT_EQ(ns->get("k50"), 50);

  port.patches.clear();
  // Each value is 15,998 characters plus two quotes. Two make 32,000 bytes and fit; a third would
  // make 48,000, over the limit, so it goes in a second batch.
  for (const char* key : {"x", "y", "z"}) ns->set(key, std::string(15998, 'v'));  // 16,000 bytes
  scheduler.advance(2000ms);
  ASSERT_EQ(port.patches.size(), 2u);
  EXPECT_EQ(port.patches[0].size(), 2u);
  EXPECT_EQ(port.patches[1].size(), 1u);
}

TEST_F(DocsTest, AnAnswerThatMissesOtherWritesPullsBeforeTheNextBatch) {
  docs->bindPort(&port);
  auto ns = open();
  // Somebody else wrote version 1 meanwhile.
  port.onPatch = [&](const std::vector<DocOpData>& ops) {
    // One version more than the batch explains: 50 operations take the server from 0 to 51. That
    // surplus is how the namespace can tell that it missed someone else's write.
    port.serverVersion += static_cast<std::int64_t>(ops.size()) + 1;
    return DocPatchResult{port.serverVersion, {}};
  };
  // Only a read from version 0 carries the other writer's entry. Later reads are empty and just
  // report the server's version.
  port.onGet = [&](std::int64_t since) {
    if (since > 0) return DocPage{port.serverVersion, {}, false};
    return DocPage{port.serverVersion, {entry("other", "theirs", 1, 1)}, false};
  };
  for (int i = 0; i < 51; ++i) ns->set("k" + std::to_string(i), i);
  // Forgets the reads made while opening, so the count below covers the flush alone.
  port.gets.clear();
  scheduler.advance(2000ms);
  ASSERT_EQ(port.patches.size(), 2u);
  // pass pull, the pull after the first batch, and after the second.
  EXPECT_EQ(port.gets.size(), 3u);
  EXPECT_FALSE(ns->needsPull());
}

TEST_F(DocsTest, PushedChangesAdoptContiguousVersionsAndSyncOnGaps) {
  docs->bindPort(&port);
  auto ns = open();
  port.gets.clear();
  // The entries arrive as versions 2 and 1. Put in order they continue from 0 without a hole, so
  // no read is needed.
  ns->onRemoteChange({"chat", 2, {entry("b", 2, 1, 2), entry("a", 1, 1, 1)}});  // sorted first
  EXPECT_EQ(ns->version(), 2);
  EXPECT_TRUE(port.gets.empty());
  EXPECT_EQ(notices.back(), (Keys{"a", "b"}));

  port.serverVersion = 5;
  // The namespace stands at 2 and the notice brings 5, so it reads everything after 2 instead of
  // trusting the notice to be complete.
  ns->onRemoteChange({"chat", 5, {entry("c", 3, 1, 5)}});  // 3 and 4 are missing
  scheduler.advance(0ms);
  EXPECT_EQ(port.gets, (std::vector<std::int64_t>{2}));
  EXPECT_EQ(ns->version(), 5);
  // A notice for a namespace that is not open goes nowhere.
  port.push({"games", 9, {entry("x", 1, 1, 9)}});
  EXPECT_EQ(ns->version(), 5);
}

TEST_F(DocsTest, AFinalErrorDropsTheBatchARetryableOneKeepsItForTwentySeconds) {
  docs->bindPort(&port);
  auto ns = open();
  ns->onRemoteChange({"chat", 1, {entry("kept", "server", 1, 1)}});
  int calls = 0;
  // The first call fails for good, the second fails in a way worth retrying, and later calls
  // succeed.
  port.onPatch = [&](const std::vector<DocOpData>& ops) -> DocPatchResult {
    ++calls;
    if (calls == 1) throw DocsException("bad_value", false);
    if (calls == 2) throw DocsException("busy", true);
    port.serverVersion += static_cast<std::int64_t>(ops.size());
    return {port.serverVersion, {}};
  };
  // Brings the port level with the change fed in by hand, so the server does not appear to be
  // behind the namespace.
  port.serverVersion = 1;
  ns->set("kept", "mine");
  notices.clear();
  scheduler.advance(2000ms);
  EXPECT_EQ(ns->get("kept"), "server");  // back to the server copy, without a notice
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(logLines.back(), "doc chat: dropped 1 ops (bad_value)");

  ns->set("retried", 1);
  scheduler.advance(2000ms);
  EXPECT_TRUE(ns->state().pending.contains("retried"));
  // The failed second call started the wait. At 19,999 ms nothing has been sent again; one more
  // millisecond triggers the third call.
  scheduler.advance(19999ms);
  EXPECT_EQ(calls, 2);
  scheduler.advance(1ms);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(ns->state().pending.contains("retried"));
}

TEST_F(DocsTest, AWriteDuringItsPatchStaysPendingForTheNextOne) {
  docs->bindPort(&port);
  auto ns = open();
  // Keeps the first patch unanswered, so the second write falls between sending and answer.
  port.holdPatch = std::make_shared<base::Completer<bool>>(scheduler);
  ns->set("k", 1);
  scheduler.advance(2000ms);
  ASSERT_EQ(port.patches.size(), 1u);
  ns->set("k", 2);
  // Moving the completer out empties the port's member, so the next patch is not held. The waiting
  // patch has its own shared copy.
  auto hold = std::move(port.holdPatch);
  hold->complete(true);
  // No time passes here, so the second value follows in the same pass without another flush delay.
  scheduler.advance(0ms);
  // Not taken by the first answer: it went in the next batch.
  ASSERT_EQ(port.patches.size(), 2u);
  EXPECT_EQ(port.patches[1][0].value, 2);
  EXPECT_TRUE(ns->state().pending.empty());
  EXPECT_EQ(ns->get("k"), 2);
}

TEST_F(DocsTest, PullReadsAtMostFiftyPagesAPass) {
  docs->bindPort(&port);
  // Not ready while opening, so loading reads nothing and all counted reads belong to the sync
  // below.
  port.ready = false;
  auto ns = open();
  // A server that never finishes: each page has one entry just above `since` and claims there is
  // more. Reads from 0 to 49 therefore end at version 50, and the limit stops the pass.
  port.onGet = [&](std::int64_t since) {
    return DocPage{1000, {entry("k" + std::to_string(since + 1), 1, 1, since + 1)}, true};
  };
  port.ready = true;
  capture(ns->sync());
  scheduler.advance(0ms);
  EXPECT_EQ(port.gets.size(), 50u);
  EXPECT_EQ(ns->version(), 50);  // the last page's entry, not the server's version
  EXPECT_TRUE(ns->has("k50"));
}

TEST_F(DocsTest, TheFileKeepsEverythingInOrderAndPendingWritesSurviveARestart) {
  auto ns = open();
  ns->onRemoteChange({"chat", 1, {entry("gone", 1, 5, 1, true)}});
  ns->onRemoteChange({"chat", 2, {entry("z", "server", 5, 2)}});
  ns->set("m", Json{{"n", 1}}, 9);
  ns->remove("z");
  ns->markDone();
  scheduler.advance(300ms);
  // The remove took its stamp from the clock before the 300 ms advance, hence the subtraction. The
  // write to "m" was given stamp 9 explicitly.
  const std::string stamp = std::to_string(scheduler.clock().nowMs() - 300);
  // A base entry is value, stamp and version, with a fourth element 1 when deleted. In a pending
  // write k is the operation kind, 0 for set and 2 for del as DocOpKind numbers them, v the value
  // and t the stamp. Renumbering the kinds would change the meaning of saved files.
  EXPECT_EQ(file(), R"({"v":1,"version":2,"base":{"gone":[null,5,1,1],"z":["server",5,2]},)"
                    R"("pending":{"m":{"k":0,"v":{"n":1},"t":9},"z":{"k":2,"v":null,"t":)" +
                        stamp + R"(}},"done":["legacy-import"]})");

  // Another run over the same store.
  DocsRig next;
  // The rig has already built its documents over its own store, so they are rebuilt over the
  // shared one and the account is bound again.
  next.store = store;
  next.docs = std::make_unique<AccountDocs>(store, next.scheduler, next.scheduler.clock());
  next.docs->bindAccount("srv:u1");
  auto again = next.open();
  EXPECT_TRUE(again->isDone());
  EXPECT_EQ(again->get("m"), (Json{{"n", 1}}));
  EXPECT_FALSE(again->has("z"));
  // Loading reports all keys in one notice, including the deleted "gone" and the pending removal
  // of "z".
  EXPECT_EQ(next.notices, (std::vector<Keys>{{"gone", "m", "z"}}));
  next.docs->bindPort(&next.port);
  next.scheduler.advance(2000ms);
  ASSERT_EQ(next.port.patches.size(), 1u);
  EXPECT_EQ(next.port.patches[0].size(), 2u);
  EXPECT_EQ(next.port.patches[0][0].key, "m");
}

TEST_F(DocsTest, AnUnreadableFileLoadsEmptyAndMalformedMembersAreSkipped) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
    std::int64_t version;
  };
  // Text that is not JSON and a format number other than 1 discard the whole file, version
  // included. In the last case only the broken members go: a stamp that is text, an array too
  // short, a number in place of an array, an unknown kind. "a" and "e" survive.
  const std::vector<Case> cases = {
      {"not json", {}, 0},
      {R"({"v":2,"version":7,"base":{"a":[1,1,1]}})", {}, 0},
      {R"({"v":1,"version":7,"base":{"a":[1,1,1],"b":[1,"x",1],"c":[1,1],"d":5},)"
       R"("pending":{"e":{"k":0,"v":2,"t":3},"f":{"k":5,"v":1,"t":3},"g":{"k":0,"t":"x"}}})",
       {"a", "e"},
       7},
  };
  for (const auto& c : cases) {
    DocsRig rig;
    rig.store->values[docFileKey("srv:u1", "chat")] = c.text;
    auto ns = rig.open();
    EXPECT_EQ(ns->keys(), c.keys) << c.text;
    EXPECT_EQ(ns->version(), c.version) << c.text;
  }
  // A store that cannot be read must not block the namespace: it still counts as loaded and starts
  // empty at version 0.
  DocsRig failing;
  failing.store->failReads = true;
  auto ns = failing.open();
  EXPECT_TRUE(ns->loaded());
  EXPECT_EQ(ns->version(), 0);
}

// Accounts that differ only in letter case, or in a character a file name might have replaced,
// must not share a file. The name is a fixed prefix, 64 characters and a three-character ending.
TEST(DocFileKey, IsADigestOfTheExactAccountAndNamespace) {
  EXPECT_NE(docFileKey("7f3a:U12", "chat"), docFileKey("7f3a:u12", "chat"));
  EXPECT_NE(docFileKey("a:b", "chat"), docFileKey("a_b", "chat"));
  EXPECT_EQ(docFileKey("7f3a:U12", "chat"), docFileKey("7f3a:U12", "chat"));
  const std::string key = docFileKey("x", "games");
  EXPECT_EQ(key.size(), std::string("account.docs.").size() + 64 + 3);
  EXPECT_EQ(key.rfind("account.docs.", 0), 0u);
}

TEST_F(DocsTest, BindingsCloseNamespacesAndSavesSurviveDispose) {
  int bindings = 0;
  auto s = docs->bindings().subscribe([&] { ++bindings; });
  auto ns = open();
  // Binding the same account again is no change: no notice, and the open namespace stays the same
  // object.
  docs->bindAccount("srv:u1");
  EXPECT_EQ(bindings, 0);
  EXPECT_EQ(docs->namespace_("chat", 1s), ns);

  ns->set("k", 1);
  // Another account closes the open namespaces. The test's pointer stays valid, but the object is
  // disposed and ignores further writes.
  docs->bindAccount("srv:u2");
  EXPECT_EQ(bindings, 1);
  EXPECT_TRUE(ns->disposed());
  EXPECT_NE(file(), "");  // the scheduled save was written at once
  ns->set("ignored", 1);
  EXPECT_FALSE(ns->has("ignored"));
  auto other = docs->namespace_("chat", 1s);
  EXPECT_NE(other, ns);
  EXPECT_EQ(other->accountId(), "srv:u2");

  docs->bindAccount(std::nullopt);
  EXPECT_THROW(docs->namespace_("chat", 1s), std::logic_error);
  docs->bindPort(&port);
  docs->bindPort(&port);
  // Counted so far: the switch to the second account, the unbinding and the first bindPort.
  // Binding the same port twice adds nothing.
  EXPECT_EQ(bindings, 3);
  capture(docs->dispose());
  // After dispose a new account is not taken up, so the count stays at 3.
  docs->bindAccount("srv:u3");
  EXPECT_EQ(bindings, 3);
  EXPECT_EQ(docs->boundPort(), nullptr);
}

TEST_F(DocsTest, ReadinessAndBindingSyncOpenNamespaces) {
  port.ready = false;
  docs->bindPort(&port);
  auto ns = open();
  ns->set("k", 1);
  scheduler.advance(2000ms);
  EXPECT_TRUE(port.patches.empty());  // not ready: no pass, no retry
  // Nothing may be left on the scheduler, so a namespace without a ready connection does not keep
  // waking up. The readiness signal is what restarts it.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  port.becomeReady();
  scheduler.advance(0ms);
  EXPECT_EQ(port.patches.size(), 1u);

  ns->set("j", 2);
  // Sends at once: no time passes, although the normal flush delay is two seconds.
  auto flushed = capture(docs->flushAll());
  scheduler.advance(0ms);
  EXPECT_TRUE(flushed->done);
  EXPECT_EQ(port.patches.size(), 2u);
}

}  // namespace
}  // namespace qv::docs
