// Building the home with many saved servers: the rail with its tiles, shown
// and laid out, must fit in one 16 ms frame (the Time column, per build).
// The jitter half of this bench (the dock reporter) lives with the docks.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>

#include <memory>

#include "sidebar/ui/home_layout.h"

namespace {

using namespace qv;

std::vector<sidebar::RailServer> servers(int n) {
  std::vector<sidebar::RailServer> out;
  sidebar::RailServer builtIn;
  builtIn.id = "quorvanta";
  builtIn.name = "Quorvanta";
  builtIn.builtIn = true;
  out.push_back(builtIn);
  for (int i = 1; i < n; ++i) {
    sidebar::RailServer s;
    s.id = "server-" + std::to_string(i);
    s.name = "Community " + std::to_string(i);
    out.push_back(s);
  }
  return out;
}

sidebar::HomeLayoutValues values(int n, QWidget* body) {
  sidebar::HomeLayoutValues v;
  v.servers = servers(n);
  v.selectedId = "quorvanta";
  v.connectingId = "server-3";
  v.status = [](const sidebar::RailServer& s) -> std::optional<sidebar::RailServerStatus> {
    return s.builtIn ? sidebar::RailServerStatus::live : sidebar::RailServerStatus::connecting;
  };
  v.onSelect = [](const sidebar::RailServer&) {};
  v.onAddServer = [] {};
  v.onFriends = [] {};
  v.onAccount = [] {};
  v.accountLabel = "Account";
  v.onRemove = [](const sidebar::RailServer&) {};
  v.body = body;
  return v;
}

// A new home in a window of the given width: built, shown and laid out.
void BM_BuildHome(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  for (auto _ : state) {
    QWidget window;
    window.resize(width, 800);
    auto* home = new sidebar::HomeLayout(values(n, new QLabel("Pages")), &window);
    home->resize(window.size());
    window.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(home->contentSize());
    state.PauseTiming();
    window.hide();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildHome)->Args({65, 700})->Args({65, 1200})->Unit(benchmark::kMillisecond);

// The application rebuilds the home on every change of its inputs.
void BM_RebuildHome(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  QWidget window;
  window.resize(1200, 800);
  auto* body = new QLabel("Pages");
  auto* home = new sidebar::HomeLayout(values(n, body), &window);
  home->resize(window.size());
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    home->setValues(values(n, body));
    QApplication::processEvents();
  }
}
BENCHMARK(BM_RebuildHome)->Arg(65)->Unit(benchmark::kMillisecond);

}  // namespace
