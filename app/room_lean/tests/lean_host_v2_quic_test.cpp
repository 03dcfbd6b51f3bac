/*
 * Checks how the QUIC policy for v2 connections hangs on a transport host and on the state of the
 * native library behind it. The fixture builds a host on virtual time from a given runtime, and a
 * LeanHostV2Quic over that host yields the one policy the tests question. An Alt-Svc note and a
 * URL go in, and a plan of race or WebSocket comes out with its reason. The cases differ in the
 * runtime: unavailable, opened at once, opened at first use, failing to load, or with no file.
 * Library tests set the environment variable before they open a runtime, because the path is read
 * from there.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/detached_task.h"
#include "base/qt_poster.h"
#include "base/virtual_clock.h"
#include "base/virtual_scheduler.h"
#include "lean/lean_kill_switch.h"
#include "lean/quic/lean_quic_config.h"
#include "lean/quic/quic_client_port.h"
#include "persistence/app_persistence.h"
#include "room_lean/lean_host_v2_quic.h"
#include "room_media/lean/lean_transport_host.h"
#include "v2_client/quic/v2_quic_policy.h"

namespace qv::room_lean {
namespace {

// Counts the reads of each key.
class CountingStore final : public persistence::AppPersistence {
 public:
  // Counts by key, so a test can tell both that nothing was read yet (empty map) and that a key
  // was read exactly once.
  std::map<std::string, int> reads;
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    ++reads[key];
    // Answers as a store that holds nothing, so the policy starts without any remembered offers.
    co_return std::nullopt;
  }
  QCoro::Task<void> write(std::string, std::string) override { co_return; }
  QCoro::Task<void> remove(std::string) override { co_return; }
};

struct HostV2QuicTest : ::testing::Test {
  // Takes the runtime by value: a test that passes a named runtime keeps its own copy and can go
  // on asking it questions after the host has taken the other.
  std::unique_ptr<room_media::LeanTransportHost> host(room_media::LeanRuntime runtime) {
    room_media::LeanHostDeps deps;
    deps.scheduler = &scheduler;
    deps.clock = &clock;
    // The host gets a bare pointer here, so the fixture's shared pointer must keep the store alive
    // for as long as the host is used.
    deps.store = store.get();
    deps.listAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    deps.resolveHost = [](std::string) -> QCoro::Task<std::vector<std::string>> { co_return {}; };
    return std::make_unique<room_media::LeanTransportHost>(
        std::move(deps), room_media::LeanNetworkConfig(), std::move(runtime));
  }

  // The scheduler is built on the clock, so the clock has to be declared first; it is then also
  // destroyed last.
  base::VirtualClock clock;
  base::VirtualScheduler scheduler{clock};
  base::QtPoster poster;
  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
};

TEST_F(HostV2QuicTest, OnePolicyPerHostLoadedOnceAtStart) {
  auto h = host(room_media::LeanRuntime::unavailable("no library here"));
  LeanHostV2Quic quic(*h, store, poster);
  v2::V2QuicPolicy& first = quic.v2Quic();
  EXPECT_EQ(&quic.v2Quic(), &first);
  EXPECT_EQ(quic.shared().get(), &first);
  EXPECT_TRUE(store->reads.empty());  // nothing loads before the host starts

  base::runDetached(h->start(), "test start");
  // A step of zero milliseconds runs the work that start() left due now, without moving virtual
  // time.
  scheduler.advance(base::Millis(0));
  // One read although v2Quic() was called several times above: asking for the policy does not load
  // it, starting the host does.
  EXPECT_EQ(store->reads[v2::V2QuicPolicy::kOffersKey], 1);
  EXPECT_EQ(first.networkKey(), "v2:unknown");
  EXPECT_EQ(first.flag(), v2::TransportLeanFlag::automatic);

  // Without the library every plan is a WebSocket.
  EXPECT_FALSE(first.hasQuicLibrary());
  first.noteAltSvc("chat.example.com:443", "qv-v2q/1=\":4433\"");
  // The session credential would be turned down too, as a later test shows with "credential kind",
  // but the missing library is the reason that is reported.
  const auto plan =
      first.plan(QUrl("wss://chat.example.com/v2"), proto::AuthKind::session, std::nullopt);
  EXPECT_EQ(plan.kind, v2::V2PlanKind::webSocket);
  EXPECT_EQ(plan.why, "library missing");
  h->dispose();
}

TEST_F(HostV2QuicTest, TheLibraryGivesThePolicyItsQuicClients) {
  ::setenv("QUORVANTA_LEAN_LIB", QV_LEAN_LIB_PATH, 1);
  auto runtime = room_media::LeanRuntime::open(poster);
  ASSERT_EQ(runtime.availability(), room_media::LeanAvailability::ready);
  // Asked before the move below, since the runtime must not be questioned after it has been moved
  // from.
  const bool offersQuic = runtime.offersQuicClient();
  auto h = host(std::move(runtime));
  LeanHostV2Quic quic(*h, store, poster);
  EXPECT_EQ(quic.v2Quic().hasQuicLibrary(), offersQuic);
  EXPECT_TRUE(offersQuic);
  h->dispose();
}

// A runtime opened at its first use stays closed through the start and
// every plan that would not race; the first racing plan opens it.
TEST_F(HostV2QuicTest, ALibraryOpenedAtFirstUseOpensAtTheFirstRacingPlan) {
  ::setenv("QUORVANTA_LEAN_LIB", QV_LEAN_LIB_PATH, 1);
  auto runtime = room_media::LeanRuntime::openOnFirstUse(poster);
  // Opening on first use only notes that a library is expected; isOpen() stays false until
  // something needs it.
  EXPECT_FALSE(runtime.isOpen());
  EXPECT_TRUE(runtime.expectedReady());
  // Passes a copy. The checks on the local runtime below work because opening through the host's
  // copy shows in this one as well.
  auto h = host(runtime);
  LeanHostV2Quic quic(*h, store, poster);
  base::runDetached(h->start(), "test start");
  scheduler.advance(base::Millis(0));
  v2::V2QuicPolicy& policy = quic.v2Quic();
  policy.noteAltSvc("chat.example.com:443", "qv-v2q/1=\":4433\"");
  // Each of these two plans fails a different condition: the first has an offer but the wrong
  // credential kind, the second a fitting credential but a host that never sent an offer. Both
  // must be settled without touching the library.
  EXPECT_EQ(policy.plan(QUrl("wss://chat.example.com/v2"), proto::AuthKind::session, {}).why,
            "credential kind");
  EXPECT_EQ(policy.plan(QUrl("wss://other.example.com/v2"), proto::AuthKind::member, {}).why,
            "not offered");
  EXPECT_FALSE(runtime.isOpen());

  // Offer and credential now both fit, so this call has to know whether the library works and
  // opens it before it answers.
  const auto plan = policy.plan(QUrl("wss://chat.example.com/v2"), proto::AuthKind::member, {});
  EXPECT_EQ(plan.kind, v2::V2PlanKind::race);
  EXPECT_TRUE(runtime.isOpen());
  EXPECT_EQ(runtime.availability(), room_media::LeanAvailability::ready);
  EXPECT_TRUE(policy.hasQuicLibrary());
  h->dispose();
}

// A file that is there but does not load: from its first use on, the
// runtime is the unavailable one, with the loader's reason.
TEST_F(HostV2QuicTest, ALibraryThatFailsAtFirstUseIsUnavailableFromThen) {
  // The file has to exist, because a missing one fails at once and would never reach the first-use
  // path.
  const std::string path = ::testing::TempDir() + "/libcorvel_ffi_not_a_library.so";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a library", f);
  std::fclose(f);
  ::setenv("QUORVANTA_LEAN_LIB", path.c_str(), 1);
  auto runtime = room_media::LeanRuntime::openOnFirstUse(poster);
  // Still true, since nothing has tried to load the file yet.
  EXPECT_TRUE(runtime.expectedReady());
  auto h = host(runtime);
  LeanHostV2Quic quic(*h, store, poster);
  v2::V2QuicPolicy& policy = quic.v2Quic();
  policy.noteAltSvc("chat.example.com:443", "qv-v2q/1=\":4433\"");
  // The same arguments give a race when the library loads. Here the load fails inside the call,
  // and the same call already falls back to a WebSocket.
  const auto plan = policy.plan(QUrl("wss://chat.example.com/v2"), proto::AuthKind::member, {});
  EXPECT_EQ(plan.kind, v2::V2PlanKind::webSocket);
  EXPECT_EQ(plan.why, "library missing");
  // Open means that the attempt was made, not that it succeeded; availability() tells the outcome.
  EXPECT_TRUE(runtime.isOpen());
  EXPECT_FALSE(runtime.expectedReady());
  EXPECT_EQ(runtime.availability(), room_media::LeanAvailability::libraryMissing);
  ASSERT_TRUE(runtime.reason());
  EXPECT_NE(runtime.reason()->find("could not be loaded"), std::string::npos);
  EXPECT_NE(dynamic_cast<lean::FakeKillSwitch*>(runtime.killSwitch().get()), nullptr);
  // Asking for a client without a library is a caller's mistake and throws, so callers must go by
  // the plan first.
  EXPECT_THROW(policy.createClient(
                   lean::LeanQuicConfig("h", 1, "c", {}, {}, lean::QuicAuthKind::member, {})),
               std::logic_error);
  h->dispose();
  std::remove(path.c_str());
}

// No file at all: opened (and failed) at once, as before.
TEST_F(HostV2QuicTest, AMissingLibraryFileFailsAtOnce) {
  const std::string path = ::testing::TempDir() + "/no_such_dir/libcorvel_ffi.so";
  ::setenv("QUORVANTA_LEAN_LIB", path.c_str(), 1);
  auto runtime = room_media::LeanRuntime::openOnFirstUse(poster);
  // No plan was made before this check, so the failure was settled by openOnFirstUse itself.
  EXPECT_TRUE(runtime.isOpen());
  EXPECT_EQ(runtime.availability(), room_media::LeanAvailability::libraryMissing);
  auto h = host(runtime);
  LeanHostV2Quic quic(*h, store, poster);
  EXPECT_FALSE(quic.v2Quic().hasQuicLibrary());
  h->dispose();
}

}  // namespace
}  // namespace qv::room_lean
