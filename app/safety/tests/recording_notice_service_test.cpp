// Recording notices on virtual time, with senders that deliver, fail or throw.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "safety/recording_notice_service.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::safety {
namespace {

using base::Millis;
using v2::testing::capture;
using Kinds = std::vector<RecordingKind>;

// Plays the room on both sides of the notice service: a scripted sender takes the outgoing
// announcements, and onRecordingState, onJoined and onRejected feed in what the room says. A start
// is confirmed when an active state under an own id comes back within five seconds; without one it
// fails with a reason and its kind is withdrawn. Time moves only through the virtual scheduler,
// and an advance of 0 ms runs work that is already due. The chime and change counters show which
// inputs the service took notice of. Recordings of others are kept apart from the own kinds, which
// outlive a binding.
class ScriptedSender final : public RecordingSender {
 public:
  // The two throwing modes differ in where the exception comes out: of the call itself, or of the
  // task that the call returned.
  enum class Mode { deliver, refuse, throwAtOnce, throwLater };
  Mode mode = Mode::deliver;
  std::vector<std::string> sent;

  QCoro::Task<bool> start(RecordingKind kind) override {
    return answer("start " + std::string(kindName(kind)));
  }
  QCoro::Task<bool> stop(std::optional<RecordingKind> kind) override {
    return answer("stop " + (kind ? std::string(kindName(*kind)) : std::string("all")));
  }

 private:
  // This is a plain function, not a coroutine, so its throw leaves start() or stop() before a task
  // exists and before anything is recorded. With a co_await or co_return in it, the exception
  // would end up in the task instead and throwAtOnce would no longer test a failing call.
  QCoro::Task<bool> answer(std::string what) {
    if (mode == Mode::throwAtOnce) throw std::runtime_error("socket gone");
    return later(std::move(what));
  }
  // A coroutine: its exception is held in the task and reaches whoever awaits it. The text is
  // recorded first, so refused and later failing calls still show in sent.
  QCoro::Task<bool> later(std::string what) {
    sent.push_back(std::move(what));
    if (mode == Mode::throwLater) throw std::runtime_error("socket gone");
    co_return mode == Mode::deliver;
  }
};

// The kind is a plain string so that tests can also pass kinds the service does not know, such as
// "hologram".
RecordingState state(std::string by, std::string kind, bool active,
                     std::optional<std::string> name = std::nullopt) {
  return RecordingState{std::move(by), std::move(kind), active, std::move(name), 1000};
}

// Gives nullopt both for an outcome without an error and for an error of another type, so a
// comparison with an expected reason fails in either case.
template <class T>
std::optional<std::string> failure(const v2::testing::Outcome<T>& out) {
  // The template keyword is required because the type of out depends on T.
  if (auto e = out.template errorAs<RecordingNotAcknowledged>()) return e->reason();
  return std::nullopt;
}

struct RecordingNotices : ::testing::Test {
  RecordingNotices() {
    sub = service.changes().subscribe([this] { ++changes; });
  }
  // Binds the fixture's own sender; tests that need another sender or no binding leave this out.
  void bind() {
    auto bound = capture(service.bind(&session, sender));
    scheduler.advance(Millis(0));
    ASSERT_TRUE(bound->done);
  }
  // What the room sends back for an own start: an active state under the client id the service was
  // given.
  void echo(RecordingKind kind) {
    service.onRecordingState(state("client-1", std::string(kindName(kind)), true));
  }
  // Keys have the form person|kind, for example "a|audio", which is also what acknowledge() takes.
  std::vector<std::string> keys(const std::vector<RemoteRecording>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.key());
    return out;
  }

  base::VirtualScheduler scheduler;
  int chimes = 0;
  int changes = 0;
  RecordingNoticeService service{[this] { ++chimes; }, [] { return std::string("client-1"); },
                                 scheduler};
  std::shared_ptr<ScriptedSender> sender = std::make_shared<ScriptedSender>();
  // Its address names the session in bind and unbind; the tests make no use of the value.
  int session = 0;
  // Declared last and so destroyed first, while the service and the counter it refers to still
  // exist.
  base::Subscription sub;
};

TEST_F(RecordingNotices, AnEchoInTimeConfirmsTheStart) {
  bind();
  auto start = capture(service.announceStart(RecordingKind::audio));
  // The kind is listed from the announcement on, before any confirmation.
  EXPECT_EQ(service.own(), Kinds{RecordingKind::audio});
  // One second short of the limit, so the start is still waiting.
  scheduler.advance(Millis(4000));
  EXPECT_FALSE(start->done);
  // From here on "p-self" is an own id besides "client-1".
  service.setRoomSelf("p-self");
  service.onRecordingState(state("p-self", "audio", true));  // the room's id counts too
  // The echo only makes the waiting start ready; it resumes when the scheduler runs.
  scheduler.advance(Millis(0));
  ASSERT_TRUE(start->done);
  EXPECT_FALSE(start->error);
  EXPECT_EQ(sender->sent, std::vector<std::string>{"start audio"});
  // Past the time limit nothing changes.
  scheduler.advance(Millis(5000));
  EXPECT_EQ(service.own(), Kinds{RecordingKind::audio});
  // A timeout still armed after the echo would have added a stop here.
  EXPECT_EQ(sender->sent.size(), 1u);
  EXPECT_TRUE(service.remote().empty());  // own state is never taken as remote
}

TEST_F(RecordingNotices, WithoutAnEchoTheStartFailsAfterFiveSecondsAndAStopGoesOut) {
  bind();
  std::vector<Kinds> seen;
  // Notes the own kinds at each change, so that the order of the notifications can be checked as
  // well as the end state.
  auto watch = service.changes().subscribe([&] { seen.push_back(service.own()); });
  auto start = capture(service.announceStart(RecordingKind::screen));
  // Together with the next advance this pins the limit: waiting at 4999 ms, failed at 5000 ms.
  scheduler.advance(Millis(4999));
  EXPECT_FALSE(start->done);
  scheduler.advance(Millis(1));
  ASSERT_TRUE(start->done);
  EXPECT_EQ(failure(*start), "timeout");
  EXPECT_TRUE(service.own().empty());
  // The start had gone out, so a stop follows it to take it back.
  EXPECT_EQ(sender->sent, (std::vector<std::string>{"start screen", "stop screen"}));
  EXPECT_EQ(seen, (std::vector<Kinds>{{RecordingKind::screen}, {}}));
  // A late echo confirms nothing.
  echo(RecordingKind::screen);
  scheduler.advance(Millis(0));
  EXPECT_TRUE(service.own().empty());
}

TEST_F(RecordingNotices, ARefusalFailsTheFirstStartWithItsTextAndAnOverlappingOneWithTimeout) {
  bind();
  auto first = capture(service.announceStart(RecordingKind::audio));
  scheduler.advance(Millis(1000));
  // Joins the wait of the first start instead of sending another announcement.
  auto second = capture(service.announceStart(RecordingKind::audio));
  EXPECT_EQ(sender->sent, std::vector<std::string>{"start audio"});  // one start, one echo
  // The refusal carries only a text and no kind, so it cannot say which start it means.
  service.onRejected("Recording is not allowed in this room.");
  scheduler.advance(Millis(0));
  ASSERT_TRUE(first->done && second->done);
  EXPECT_EQ(failure(*first), "Recording is not allowed in this room.");
  // Only 1000 ms have passed and this start's own limit is far off; "timeout" is the reason given
  // to a start that ends along with the refused one.
  EXPECT_EQ(failure(*second), "timeout");
  EXPECT_TRUE(service.own().empty());
  // The stop goes out once, when the last of the two is withdrawn.
  EXPECT_EQ(sender->sent, (std::vector<std::string>{"start audio", "stop audio"}));
}

TEST_F(RecordingNotices, OverlappingStartsShareOneEchoAndTheLastStopSendsTheStop) {
  bind();
  auto first = capture(service.announceStart(RecordingKind::video));
  auto second = capture(service.announceStart(RecordingKind::video));
  // One echo confirms the kind, and with it both starts that wait for it.
  echo(RecordingKind::video);
  scheduler.advance(Millis(0));
  EXPECT_FALSE(first->error);
  EXPECT_FALSE(second->error);
  auto third = capture(service.announceStart(RecordingKind::video));  // already confirmed
  // Done without an advance and without an echo, as there is nothing to wait for.
  EXPECT_TRUE(third->done && !third->error);
  // Three starts hold the kind. Two stops leave 3 - 2 = 1 of them, so nothing is sent yet; the
  // third stop below releases the last.
  for (int i = 0; i < 2; ++i) capture(service.announceStop(RecordingKind::video));
  EXPECT_EQ(sender->sent, std::vector<std::string>{"start video"});
  capture(service.announceStop(RecordingKind::video));
  capture(service.announceStop(RecordingKind::video));  // harmless: nothing is left
  EXPECT_EQ(sender->sent, (std::vector<std::string>{"start video", "stop video"}));
  EXPECT_TRUE(service.own().empty());
}

TEST_F(RecordingNotices, AStartWithdrawnWhileItWaitsFailsAndSendsNoSecondStop) {
  struct Case {
    const char* name;
    bool all;
    bool echoAfterwards;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"stop", false, false, {"start audio", "stop audio"}},
      {"stop, then the echo", false, true, {"start audio", "stop audio"}},
      {"stop all", true, false, {"start audio", "stop all"}},
  };
  for (const auto& c : cases) {
    auto s = std::make_shared<ScriptedSender>();
    // Each case has its own service, so own kinds and sent texts cannot carry over; only the clock
    // is shared.
    RecordingNoticeService notices([] {}, [] { return std::string("client-1"); }, scheduler);
    int token = 0;
    capture(notices.bind(&token, s));
    auto start = capture(notices.announceStart(RecordingKind::audio));
    scheduler.advance(Millis(1000));
    if (c.all) {
      // Sends a single "stop all" in place of a stop for each kind.
      capture(notices.announceStopAll());
    } else {
      capture(notices.announceStop(RecordingKind::audio));
    }
    // The start has been given up by now, so the echo must not bring the kind back.
    if (c.echoAfterwards) notices.onRecordingState(state("client-1", "audio", true));
    // Goes well past the five-second limit: a timeout left running would send a second stop or
    // change the reason.
    scheduler.advance(Millis(10000));
    ASSERT_TRUE(start->done) << c.name;
    EXPECT_EQ(failure(*start), "withdrawn") << c.name;
    EXPECT_TRUE(notices.own().empty()) << c.name;
    EXPECT_EQ(s->sent, c.sent) << c.name;
  }
}

TEST_F(RecordingNotices, AStartThatCannotBeDeliveredFails) {
  // sent holds what the sender recorded, including the stop that takes a failed start back.
  struct Case {
    const char* name;
    bool bound;
    ScriptedSender::Mode mode;
    std::string reason;
    std::vector<std::string> sent;
  };
  using Mode = ScriptedSender::Mode;
  // Without a session nothing is sent at all. When the call itself throws, the sender records
  // nothing, while a refusal and a later throw leave the start and the stop that follows it,
  // though that stop fails in the same way.
  const std::vector<Case> cases = {
      {"no session", false, Mode::deliver, "not_connected", {}},
      {"refused", true, Mode::refuse, "not_delivered", {"start audio", "stop audio"}},
      {"throws later", true, Mode::throwLater, "not_delivered", {"start audio", "stop audio"}},
      {"throws at once", true, Mode::throwAtOnce, "not_delivered", {}},
  };
  for (const auto& c : cases) {
    auto s = std::make_shared<ScriptedSender>();
    s->mode = c.mode;
    int notified = 0;
    RecordingNoticeService notices([] {}, [] { return std::string("client-1"); }, scheduler);
    auto counting = notices.changes().subscribe([&] { ++notified; });
    int token = 0;
    if (c.bound) capture(notices.bind(&token, s));
    auto start = capture(notices.announceStart(RecordingKind::audio));
    // No time has to pass: a failed delivery ends the start at once instead of waiting for the
    // echo limit.
    scheduler.advance(Millis(0));
    ASSERT_TRUE(start->done) << c.name;
    EXPECT_EQ(failure(*start), c.reason) << c.name;
    EXPECT_TRUE(notices.own().empty()) << c.name;
    EXPECT_EQ(notified, 2) << c.name;  // appeared and went again
    EXPECT_EQ(s->sent, c.sent) << c.name;
  }
}

TEST_F(RecordingNotices, ABindingAnnouncesOwnRecordingsAgainAndALateUnbindChangesNothing) {
  bind();
  auto start = capture(service.announceStart(RecordingKind::audio));
  echo(RecordingKind::audio);
  scheduler.advance(Millis(0));
  // A recording of someone else, to see what rebinding and unbinding do to the remote list.
  service.onJoined({state("p2", "video", true, "Ann")});

  // Reconnected: the new session is bound before the old one is let go.
  int newer = 0;
  auto again = std::make_shared<ScriptedSender>();
  capture(service.bind(&newer, again));
  scheduler.advance(Millis(0));
  // The binding itself sends the start again; nobody called announceStart a second time.
  EXPECT_EQ(again->sent, std::vector<std::string>{"start audio"});
  // The service is bound to the newer session, so letting go of the old one must not cut off the
  // new one or clear its list.
  service.unbind(&session);
  EXPECT_TRUE(service.isBound());
  EXPECT_EQ(service.remote().size(), 1u);

  service.unbind(&newer);
  EXPECT_FALSE(service.isBound());
  // Without a session nothing reports when others stop, so their recordings are dropped.
  EXPECT_TRUE(service.remote().empty());
  EXPECT_EQ(service.own(), Kinds{RecordingKind::audio});  // own kinds survive
}

TEST_F(RecordingNotices, JoiningChimesOnceForSeveralNewRecordingsAndReplacesTheList) {
  // Three of the six entries are taken. The own id, the unknown kind "hologram" and the entry
  // without a person are skipped.
  service.onJoined({state("a", "audio", true, "Ann"), state("b", "screen", true, ""),
                    state("client-1", "audio", true), state("c", "hologram", true),
                    RecordingState{std::nullopt, "audio", true, {}, {}},
                    state("d", "video", true, "Dee")});
  EXPECT_EQ(chimes, 1);
  EXPECT_EQ(keys(service.remote()), (std::vector<std::string>{"a|audio", "b|screen", "d|video"}));
  // An empty name is shown as "Someone".
  EXPECT_EQ(service.remote()[1].label(), "Someone is recording the screen");
  // Takes the recording off the consent list only; it stays in the remote list.
  service.acknowledge("a|audio");
  EXPECT_EQ(keys(service.needsConsent()), (std::vector<std::string>{"b|screen", "d|video"}));

  // Joined again: a known recording does not chime, a new one does.
  service.onJoined({state("a", "audio", true, "Ann"), state("e", "audio", true, "Eve")});
  EXPECT_EQ(chimes, 2);
  // The answer for "a|audio" survives the new list, while b and d are gone because the new list
  // lacks them.
  EXPECT_EQ(keys(service.needsConsent()), std::vector<std::string>{"e|audio"});

  const int before = changes;
  service.onJoined({});
  EXPECT_TRUE(service.remote().empty());
  EXPECT_TRUE(service.needsConsent().empty());
  // Three remote recordings disappear with a single notification.
  EXPECT_EQ(changes, before + 1);
}

TEST_F(RecordingNotices, RecordingStatesOfOthers) {
  service.onRecordingState(state("p7", "audio", true, "Mia"));
  EXPECT_EQ(chimes, 1);
  EXPECT_EQ(changes, 1);
  service.acknowledge("p7|audio");
  // The second answer changes nothing and so notifies nobody.
  service.acknowledge("p7|audio");
  EXPECT_EQ(changes, 2);

  // Renamed in place: the answer stays, no second chime.
  service.onRecordingState(state("p7", "audio", true, "Mia Rose"));
  EXPECT_EQ(service.remote()[0].displayName, "Mia Rose");
  EXPECT_TRUE(service.needsConsent().empty());
  EXPECT_EQ(chimes, 1);
  EXPECT_EQ(changes, 3);

  // Ignored without a notification.
  service.onRecordingState(state("client-1", "audio", true));  // own, nothing pending
  service.onRecordingState(state("client-1", "audio", false));
  service.onRecordingState(state("p9", "audio", false));  // not known
  service.onRecordingState(state("p7", "smell", true));
  service.onRecordingState(RecordingState{std::nullopt, "audio", true, {}, {}});
  EXPECT_EQ(changes, 3);

  // Stopped and started again: answered again, chimes again.
  service.onRecordingState(state("p7", "audio", false));
  service.onRecordingState(state("p7", "audio", true, "Mia"));
  // Stopping has dropped the earlier answer, so the same key needs consent again.
  EXPECT_EQ(keys(service.needsConsent()), std::vector<std::string>{"p7|audio"});
  EXPECT_EQ(chimes, 2);

  service.dispose();
  service.onRecordingState(state("p8", "video", true, "Ola"));
  // The stop and the new start took the count from 3 to 5; neither dispose() nor the state after
  // it adds one.
  EXPECT_EQ(changes, 5);
}

}  // namespace
}  // namespace qv::safety
