// The main screen follows every new shell state (a status text, a listener
// count, a phase): the rebuild at 1200 × 800 in a session with the docked
// chat, laid out and painted, must stay within 4 ms. The pure layout step
// is measured on its own beside it.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

#include "base/virtual_scheduler.h"
#include "listening/tests/fake_snapshot_source.h"
#include "session/ui/app_shell.h"
#include "shell/shell_layout.h"

namespace {

using namespace qv;

shell::ShellState sessionState(int listeners) {
  auto state = shell::ShellState::initial("", "Ana", false);
  auto session = state.session;
  session.phase = room_media::SessionPhase::connected;
  return state.copyWith({.session = session,
                         .activeView = shell::MobileView::script,
                         .roomDisplayName = std::string("Lobby"),
                         .statusText = "Live • " + std::to_string(listeners) + " listening"});
}

void BM_LayoutStep(benchmark::State& state) {
  const auto s = sessionState(5);
  const shell::ShellLayoutInput input{.width = 1200, .height = 800, .chatOpen = true};
  for (auto _ : state) benchmark::DoNotOptimize(shell::layoutShell(s, input));
}
BENCHMARK(BM_LayoutStep);

void BM_RebuildForNewState(benchmark::State& state) {
  base::VirtualScheduler sched;
  listening::testing::FakeSnapshotSource source;
  session_ui::AppShellInputs in;
  in.state = sessionState(1);
  in.onIntent = [](const shell::ShellIntent&) {};
  in.scheduler = &sched;
  in.serverTitle = QStringLiteral("Community");
  in.chatDeps.source = &source;
  in.chatDeps.scheduler = &sched;
  in.chatDeps.clock = &sched.clock();
  session_ui::AppShell shellView(std::move(in));
  shellView.resize(1200, 800);
  shellView.show();
  QApplication::processEvents();
  shellView.findChild<QWidget*>(QStringLiteral("chat-toggle"))
      ->metaObject()
      ->invokeMethod(shellView.findChild<QWidget*>(QStringLiteral("chat-toggle")), "click");
  QApplication::processEvents();
  int n = 0;
  for (auto _ : state) {
    shellView.setState(sessionState(++n % 50));
    shellView.repaint();
    QApplication::processEvents();
  }
  state.counters["docked"] = shellView.layoutNow().chatMode == shell::ChatSidebarMode::docked;
}
BENCHMARK(BM_RebuildForNewState)->Unit(benchmark::kMillisecond);

}  // namespace
