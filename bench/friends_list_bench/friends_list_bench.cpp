// The friends list over a service holding 5000 accepted friends: one
// keystroke in the search (fold and filter every name, rebuild the tab and
// the rows on screen), and a rebuild after a friends change.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

#include "conversations/conversations_service.h"
#include "conversations/testing/conv_world.h"
#include "friends/friends_repository.h"
#include "social/ui/friends_screen.h"

namespace {

using namespace qv;
using proto::ProtoStr;

// Measures the friends list in a real window over a simulated community. One fixture is built on
// first use and shared by both benchmarks: it fills the community, starts the service, pushes a
// snapshot and only then creates the list. The search benchmark clears its text at the end, so the
// rebuild that follows works on the unfiltered list.
constexpr int kFriends = 5000;

struct Friends {
  Friends() {
    w.community.selfId = "me";
    const char* names[] = {"José", "Ann", "Straße", "Joanna", "Bob", "Zoë", "Chloé", "Mark"};
    for (int i = 0; i < kFriends; ++i) {
      const std::string id = "u" + std::to_string(i);
      w.community.friends.push_back(
          proto::Friend{.userId = ProtoStr::of(id),
                        .name = ProtoStr::of(std::string(names[i % 8]) + " " + std::to_string(i)),
                        .presence = static_cast<uint8_t>(i % 3),
                        .convId = ProtoStr::of("d-" + id)});
    }
    w.run(service.start());
    w.community.pushSnapshot(1000);
    w.settle();
    window.resize(640, 720);
    list = new chats::FriendsList({.service = &service}, &window);
    list->resize(640, 720);
    window.show();
    QApplication::processEvents();
  }

  conv::testing::ConvWorld w;
  conv::ConversationsService service{w.cache, *w.client, w.scheduler, w.clock()};
  QWidget window;
  chats::FriendsList* list = nullptr;
};

Friends& friends() {
  static Friends f;
  return f;
}

void BM_SearchKeystrokeAt5000Friends(benchmark::State& state) {
  Friends& f = friends();
  // Guards against timing a short or empty list if the snapshot did not arrive in full.
  if (f.service.friends().state().accepted().size() != kFriends)
    state.SkipWithError("friends not loaded");
  // Neighbouring entries differ by one character, also where the cycle wraps from "jo" to "j", so
  // each pass is a single keystroke, typed or deleted.
  const QString typed[] = {"j", "jo", "jos", "jose", "jos", "jo"};
  std::size_t i = 0;
  for (auto _ : state) {
    f.list->friendsSearch()->setText(typed[i++ % std::size(typed)]);
    // Frees widgets handed to deleteLater within the timed pass; no event loop runs here, so they
    // would otherwise pile up from pass to pass.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  f.list->friendsSearch()->clear();
}
BENCHMARK(BM_SearchKeystrokeAt5000Friends)->Unit(benchmark::kMillisecond);

void BM_RebuildAt5000Friends(benchmark::State& state) {
  Friends& f = friends();
  for (auto _ : state) {
    f.list->refresh();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_RebuildAt5000Friends)->Unit(benchmark::kMillisecond);

}  // namespace
