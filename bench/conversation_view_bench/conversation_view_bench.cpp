// The conversation view over a repository holding 3000 messages: showing
// the view (the visible-item filter over every item, then only the rows on
// screen) and rebuilding the timeline after a state change.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "conversations/conversation_repository.h"
#include "conversations/testing/conv_world.h"
#include "social/ui/conversation_chat_view.h"
#include "social/ui/reversed_timeline.h"

namespace {

using namespace qv;

// Sets how many messages are posted, where loading stops and the count the first benchmark
// requires.
constexpr int kItems = 3000;

// Members are destroyed in reverse order: the window with any view left in it, then the
// repository, then the world whose cache, client, scheduler and clock the repository points to.
struct History {
  History() {
    w.community.selfId = "me";
    // Multiples of 3 come from "me" and the rest from "ann", so 1000 of the 3000 lines are our
    // own.
    for (int i = 0; i < kItems; ++i)
      w.community.post("d-ann", i % 3 ? "ann" : "me", "line " + std::to_string(i));
    conv::ConversationRepository::Config c;
    c.cache = &w.cache;
    c.conversationId = "d-ann";
    c.chatDocs = [] { return nullptr; };
    c.myUserId = [] { return std::optional<std::string>("me"); };
    c.transport = w.client.get();
    c.scheduler = &w.scheduler;
    c.clock = &w.clock();
    repo = std::make_unique<conv::ConversationRepository>(std::move(c));
    // Runs the first load to its end, then pages backwards until 3000 items are held or no older
    // history remains.
    w.run(repo->loadInitial());
    while (repo->hasMoreHistory() && repo->state().items.size() < kItems) w.run(repo->loadOlder());
    window.resize(640, 720);
  }
  // The caller must delete the returned view, or it stays a child of the shared window. Processing
  // events here puts the pending show and layout work inside the call.
  chats::ConversationChatView* show() {
    auto* view =
        new chats::ConversationChatView({.repository = repo.get(), .title = "Ann"}, &window);
    view->resize(640, 720);
    view->show();
    window.show();
    QApplication::processEvents();
    return view;
  }

  conv::testing::ConvWorld w;
  std::unique_ptr<conv::ConversationRepository> repo;
  QWidget window;
};

// Built on the first call and shared by both benchmarks, which also delays the QWidget member, as
// it needs a QApplication to exist.
History& history() {
  static History h;
  return h;
}

void BM_ViewShownAt3000Items(benchmark::State& state) {
  History& h = history();
  if (h.repo->state().items.size() != kItems) state.SkipWithError("history not loaded");
  int built = 0;
  for (auto _ : state) {
    auto* view = h.show();
    built = view->timeline()->builtRows();
    // Deleted with the clock running, so tearing the view down is part of the measured time.
    delete view;
  }
  state.counters["rows_built"] = built;
}
BENCHMARK(BM_ViewShownAt3000Items)->Unit(benchmark::kMillisecond);

void BM_TimelineRebuildAt3000Items(benchmark::State& state) {
  History& h = history();
  auto* view = h.show();
  for (auto _ : state) view->refresh();
  state.counters["rows_built"] = view->timeline()->builtRows();
  state.counters["items"] = static_cast<double>(view->visibleItems().size());
  delete view;
}
BENCHMARK(BM_TimelineRebuildAt3000Items)->Unit(benchmark::kMillisecond);

}  // namespace
