// The room chat's hot paths: one unsigned inbound line dispatched by the
// transport and folded by the service; a 100-line signed page folded with
// every signature verified; the sidebar's rebuild at 1000 lines, unchanged
// and with one new line.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>
#include <memory>

#include "chat/tests/chat_test_support.h"
#include "chat/ui/chat_sidebar.h"
#include "listening/tests/fake_snapshot_source.h"

namespace {

using namespace qv;
using namespace qv::chat::testing;

// The rig is built and settled outside the timed loop, so the figure covers one delivery and the
// scheduler turn that folds it. Seqs start at 1 on a fresh rig and rise by one, so no line repeats
// an earlier one.
void BM_UnsignedLineDispatchedAndFolded(benchmark::State& state) {
  ServiceRig rig;
  rig.makeService();
  rig.settle();
  rig.changeSub.cancel();  // the rig's own recording of every state
  std::uint64_t seq = 1;
  for (auto _ : state) {
    rig.port.deliver(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(seq++)}});
    // A step of zero runs the work already due without moving the virtual clock; delivery alone
    // would leave the fold pending and untimed.
    rig.sched.advance(std::chrono::milliseconds(0));
  }
  benchmark::DoNotOptimize(rig.service->messages().size());
}
BENCHMARK(BM_UnsignedLineDispatchedAndFolded)->Unit(benchmark::kMicrosecond);

void BM_SignedPageFoldedWithVerification(benchmark::State& state) {
  ServiceRig rig;
  rig.makeService();
  rig.settle();
  rig.changeSub.cancel();
  auto author = identityOf(3);
  std::vector<proto::ChatEvent> page;
  // The 100 lines are signed once, before timing starts, so the loop pays for verifying and
  // folding but not for signing.
  for (std::uint64_t seq = 1; seq <= 100; ++seq) page.push_back(rig.signedEvent(seq, author.get()));
  std::uint64_t generation = 2;
  for (auto _ : state) {
    // Each page comes with a new chat generation, so every line is new.
    rig.port.deliver(proto::AnyMessage(snapshot(page, proto::SnapshotMode::hydrate, generation++)));
    rig.sched.advance(std::chrono::milliseconds(0));
  }
  // Without this check a page that was dropped, or folded without its author, would pass for a
  // very fast run.
  if (rig.service->messages().size() != 100 || !rig.service->messages()[0].authorKey) {
    state.SkipWithError("the page was not folded with its authors");
  }
}
BENCHMARK(BM_SignedPageFoldedWithVerification)->Unit(benchmark::kMillisecond);

// Fills a service with history for the sidebar: 50 lines from the snapshot (9951 to 10000), 200
// live ones (10001 to 10200), and the rest from earlier pages, 750 of them to reach 1000.
struct Thousand {
  Thousand() {
    std::vector<proto::ChatEvent> events;
    for (std::uint64_t seq = 9951; seq <= 10000; ++seq) events.push_back(chatEvent(seq));
    rig.next = snapshot(events);
    rig.next.hasMore = true;
    rig.onRequest = [](const proto::AnyMessage& request) -> v2::V2Outcome {
      const auto* h = request.as<proto::LiveHistory>();
      if (!h) return proto::AnyMessage(proto::SysOk{});
      std::vector<proto::ChatEvent> lines;
      // The range stops just below beforeSeq: with beforeSeq 9951 and a limit of 50 it gives 9901
      // to 9950, so pages join without gap or overlap. Starting near 10000 keeps the unsigned
      // subtraction well above zero.
      for (std::uint64_t seq = *h->beforeSeq - h->limit; seq < *h->beforeSeq; ++seq) {
        lines.push_back(
            chatEvent(seq, "bob", "a line of chat text, number " + std::to_string(seq)));
      }
      proto::LiveHistoryRsp r;
      r.events = proto::List<proto::ChatEvent>(std::move(lines));
      // Every page claims that more follow, so the loading loop below ends when the service itself
      // refuses to load further.
      r.hasMore = true;
      r.clearEpoch = 1;
      return proto::AnyMessage(r);
    };
    rig.makeService();
    rig.changeSub.cancel();
    rig.settle();
    for (std::uint64_t seq = 10001; seq <= 10200; ++seq) {
      rig.port.deliver(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(seq)}});
    }
    rig.settle();
    while (rig.service->canLoadEarlier()) {
      rig.run(rig.service->loadEarlier());
      rig.settle();
    }
    chat_ui::ChatSidebarDeps deps;
    deps.source = &source;
    deps.scheduler = &rig.sched;
    deps.clock = &rig.sched.clock();
    sidebar = std::make_unique<chat_ui::ChatSidebar>(chat_ui::ChatSidebarMode::docked,
                                                     rig.service.get(), &text, deps);
    sidebar->resize(340, 900);
    sidebar->show();
    QApplication::processEvents();
  }
  ServiceRig rig;
  listening::testing::FakeSnapshotSource source;
  QTextDocument text;
  // Declared last and so destroyed first, while the service, source, scheduler and document it was
  // given pointers to still exist.
  std::unique_ptr<chat_ui::ChatSidebar> sidebar;
};

// Made on first use and released before the application object goes: widgets
// must not outlive it.
std::unique_ptr<Thousand> thousandRig;

Thousand& thousand() {
  if (!thousandRig) thousandRig = std::make_unique<Thousand>();
  return *thousandRig;
}

void BM_SidebarRebuildAt1000Lines(benchmark::State& state) {
  Thousand& t = thousand();
  // An error set before the loop makes the loop run zero times, so no figure is reported for the
  // wrong size.
  if (t.rig.service->messages().size() != 1000) state.SkipWithError("not 1000 lines");
  for (auto _ : state) t.sidebar->body()->rebuild();
}
BENCHMARK(BM_SidebarRebuildAt1000Lines)->Unit(benchmark::kMillisecond);

void BM_SidebarNewLineAt1000Lines(benchmark::State& state) {
  Thousand& t = thousand();
  std::uint64_t seq = 20000;
  for (auto _ : state) {
    t.rig.port.deliver(proto::LiveChatEvent{{.subRef = kSub, .event = chatEvent(seq++)}});
    t.rig.sched.advance(std::chrono::milliseconds(0));  // folds, then the body rebuilds
  }
  QApplication::processEvents();
}
BENCHMARK(BM_SidebarNewLineAt1000Lines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must be set before the application object is built, which is when Qt picks its platform
  // plug-in.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The rig is a global and would outlive app, a local of main, so it is released by hand here.
  thousandRig.reset();
  return 0;
}
