// Two transport hosts in one process, each with its own runtime over the
// transport library, calling each other on 127.0.0.1: the envelopes go
// straight across, as the signalling server would carry them.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/detached_task.h"
#include "base/qt_poster.h"
#include "base/qt_scheduler.h"
#include "lean/lean_device_key.h"
#include "room_media/lean/lean_peer_link.h"
#include "room_media/lean/lean_transport_host.h"

namespace qv::room_media {
namespace {

bool spinTill(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done() && elapsed.elapsed() < limitMs) {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

struct Side {
  // watch: address changes are notified through it (else polled).
  explicit Side(base::QtScheduler& scheduler, base::RealClock& clock,
                base::AddressWatcher watch = {}) {
    LeanHostDeps deps;
    deps.scheduler = &scheduler;
    deps.clock = &clock;
    deps.listAddresses = [this] {
      ++addressReads;
      return std::vector<std::string>{"127.0.0.1"};
    };
    deps.watchAddresses = std::move(watch);
    deps.resolveHost = [](std::string) -> QCoro::Task<std::vector<std::string>> { co_return {}; };
    host = std::make_unique<LeanTransportHost>(std::move(deps), LeanNetworkConfig(),
                                               LeanRuntime::open(poster));
  }
  base::QtPoster poster;
  std::shared_ptr<lean::InMemoryLeanDeviceKey> key =
      std::make_shared<lean::InMemoryLeanDeviceKey>();
  int addressReads = 0;
  std::unique_ptr<LeanTransportHost> host;
  std::shared_ptr<LeanPeerLink> link;
  std::vector<LeanInboundFrame> heard;
  std::vector<std::string> texts;
  base::Subscription textSub;
};

struct TwoHosts : ::testing::Test {
  static void SetUpTestSuite() { setenv("QUORVANTA_LEAN_LIB", QV_LEAN_LIB_PATH, 1); }

  // Each side's envelopes reach the other's link on a later turn.
  void call(Side& from, Side& to, bool initiator) {
    LeanRoomContext context;
    context.label = "call:c1";
    context.deviceKey = from.key;
    Side* target = &to;
    from.link = from.host->newCallLink(
        context, initiator, 15000, initiator ? "b" : "a", std::vector<std::uint8_t>(32, 5),
        [target](const nlohmann::ordered_json& e) {
          if (!e.contains("lean")) return;
          const std::string signal = e["lean"].dump();
          QTimer::singleShot(0, [target, signal] {
            if (target->link)
              base::runDetached(target->link->onEnvelope(LeanEnvelope{signal}), "test envelope");
          });
        },
        std::vector<std::uint8_t>(16, 3), "c1");
    from.link->setAudioSink([&from](const LeanInboundFrame& f) { from.heard.push_back(f); });
    from.textSub = from.link->controlIn().subscribe(
        [&from](const std::string& t) { from.texts.push_back(t); });
  }

  // a calls b; true once both links are ready.
  ::testing::AssertionResult connect(Side& a, Side& b) {
    if (!a.host->offersLean())
      return ::testing::AssertionFailure() << a.host->unavailableReason().value_or("");
    call(a, b, true);
    call(b, a, false);
    a.link->begin();
    b.link->begin();
    base::runDetached(a.link->startConnection(), "test start");
    base::runDetached(b.link->startConnection(), "test start");
    if (spinTill([&] { return a.link->ready() && b.link->ready(); }, 10000))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not ready";
  }

  base::QtScheduler scheduler;
  base::RealClock clock;
};

TEST_F(TwoHosts, CallEachOtherOverTheLibraryAndCarryAudioAndControl) {
  Side a(scheduler, clock), b(scheduler, clock);
  ASSERT_TRUE(connect(a, b));
  const auto bKey = b.key->publicKey();
  EXPECT_EQ(a.link->state().peerIdentity, std::vector<std::uint8_t>(bKey.begin(), bKey.end()));

  const std::vector<std::uint8_t> frame(60, 0x48);
  for (std::int64_t n = 0; n < 20; ++n) {
    ASSERT_TRUE(a.link->sendAudioFrame(20, frame, true, n));
    spinTill([] { return false; }, 5);
  }
  ASSERT_TRUE(spinTill([&] { return b.heard.size() >= 15; }, 5000)) << b.heard.size();
  EXPECT_EQ(b.link->state().phase, LeanLinkPhase::active);  // first audio proved the link
  // Nothing left to decide: the next tick is the last.
  EXPECT_TRUE(spinTill([&] { return !b.link->ticking(); }, 2000));
  EXPECT_TRUE(b.link->sendControlText(R"({"type":"hello"})"));
  ASSERT_TRUE(spinTill([&] { return !a.texts.empty(); }, 5000));
  EXPECT_EQ(a.texts.front(), R"({"type":"hello"})");

  base::runDetached(a.link->dispose(), "test");
  ASSERT_TRUE(spinTill([&] { return b.link->finished() || !b.link->ready(); }, 10000));
  base::runDetached(b.link->dispose(), "test");
  spinTill([] { return false; }, 100);
  a.host->dispose();
  b.host->dispose();
}

// With notified address changes a connected link reads the addresses once
// for its baseline and then only when told.
TEST_F(TwoHosts, NotifiedAddressesAreReadOnlyWhenTold) {
  std::function<void()> changed;
  Side a(scheduler, clock, [&changed](std::function<void()> fn) {
    changed = std::move(fn);
    return std::make_unique<base::AddressWatch>();
  });
  Side b(scheduler, clock);
  ASSERT_TRUE(connect(a, b));
  ASSERT_TRUE(changed);
  const int baseline = a.addressReads;
  // b polls once a second; a, told nothing, reads nothing more.
  const int bFrom = b.addressReads;
  ASSERT_TRUE(spinTill([&] { return b.addressReads >= bFrom + 2; }, 10000));
  EXPECT_EQ(a.addressReads, baseline);
  changed();
  EXPECT_TRUE(spinTill([&] { return a.addressReads > baseline; }, 5000));

  base::runDetached(a.link->dispose(), "test");
  base::runDetached(b.link->dispose(), "test");
  spinTill([] { return false; }, 100);
  a.host->dispose();
  b.host->dispose();
}

}  // namespace
}  // namespace qv::room_media
