/*
 * Fixes the delivery rules of Broadcast: the order of listeners, what happens when one of them
 * emits, subscribes, unsubscribes, throws or destroys the stream during its call, and when a
 * listener's captures are released. The re-entrancy rules are a table run by one parameterised
 * test, in which listener a misbehaves and b and c only log. Each log entry joins the listener's
 * name and the value, so the log shows both who was called and in what order. The remaining tests
 * cover ownership and lifetime.
 */
#include "base/broadcast.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/callback_error.h"

namespace qv::base {
namespace {

TEST(Broadcast, DeliversInSubscriptionOrderUntilUnsubscribed) {
  Broadcast<int> b;
  std::vector<std::string> log;
  Subscription a = b.subscribe([&](int v) { log.push_back("a" + std::to_string(v)); });
  Subscription c = b.subscribe([&](int v) { log.push_back("c" + std::to_string(v)); });
  EXPECT_EQ(b.listenerCount(), 2u);
  b.emit(1);
  a.cancel();
  EXPECT_FALSE(a.active());
  EXPECT_TRUE(c.active());
  b.emit(2);
  {
    // Moving hands the registration over without a gap: c turns inactive, yet its listener still
    // logs c3. The end of this block unsubscribes it, so 4 reaches nobody.
    Subscription moved = std::move(c);
    EXPECT_FALSE(c.active());
    b.emit(3);
  }
  b.emit(4);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "c1", "c2", "c3"}));
  EXPECT_EQ(b.listenerCount(), 0u);
}

TEST(Broadcast, ReassigningASubscriptionCancelsTheOldOne) {
  Broadcast<int> b;
  int first = 0, second = 0;
  Subscription s = b.subscribe([&](int) { ++first; });
  // The right side runs first, so both listeners are registered for a moment before the assignment
  // cancels the old one.
  s = b.subscribe([&](int) { ++second; });
  b.emit(0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(Broadcast, VoidStream) {
  Broadcast<> changed;
  int n = 0;
  Subscription s = changed.subscribe([&] { ++n; });
  changed.emit();
  changed.emit();
  EXPECT_EQ(n, 2);
}

// Re-entrancy: listeners a, b, c subscribe in that order and may act on the
// stream from inside their call; each case emits 1 and then 2.
struct Fixture {
  // Members are destroyed in reverse order, so the subscriptions cancel while the stream and the
  // log their listeners use still exist.
  Broadcast<int> stream;
  std::vector<std::string> log;
  std::vector<Subscription> subs;  // a, b, c, then any added later

  void note(const std::string& who, int v) { log.push_back(who + std::to_string(v)); }
  Subscription listen(const std::string& who) {
    return stream.subscribe([this, who](int v) { note(who, v); });
  }
};

struct ReentryCase {
  const char* name;
  // Behaviour of listener a (b and c only log).
  std::function<void(Fixture&, int)> a;
  // The whole log after both emits, compared in exact order.
  std::vector<std::string> expected;
  // Errors expected at the callback error handler; empty unless the case throws.
  std::vector<std::string> reports = {};
};

const ReentryCase kReentry[] = {
    {"nested emit is delivered after the current event reaches everyone",
     [](Fixture& f, int v) {
       // The check on v ends the recursion, as a also receives the nested 10 and would otherwise
       // emit forever.
       if (v == 1) f.stream.emit(10);
     },
     {"a1", "b1", "c1", "a10", "b10", "c10", "a2", "b2", "c2"}},
    {"nested emits queue in emit order, also from queued deliveries",
     [](Fixture& f, int v) {
       if (v == 1) {
         f.stream.emit(10);
         f.stream.emit(11);
       }
       // 100 is queued while 10 is being delivered, when 11 is already waiting, so it comes after
       // 11. All of them finish before the outer emit(1) returns, so 2 is last.
       if (v == 10) f.stream.emit(100);
     },
     {"a1", "b1", "c1", "a10", "b10", "c10", "a11", "b11", "c11", "a100", "b100", "c100", "a2",
      "b2", "c2"}},
    {"listener unsubscribing itself gets nothing more",
     [](Fixture& f, int) { f.subs[0].cancel(); },
     {"a1", "b1", "c1", "b2", "c2"}},
    {"unsubscribing a later listener keeps the current event from it",
     [](Fixture& f, int) { f.subs[1].cancel(); },
     {"a1", "c1", "a2", "c2"}},
    {"listener added during emit gets only later events",
     [](Fixture& f, int v) {
       // d is added while 1 is being delivered and so first hears 2. Without the check on v,
       // another d would be added on 2.
       if (v == 1) f.subs.push_back(f.listen("d"));
     },
     {"a1", "b1", "c1", "a2", "b2", "c2", "d2"}},
    {"listener added before a nested emit receives that emit",
     [](Fixture& f, int v) {
       if (v == 1) {
         f.subs.push_back(f.listen("d"));
         // d misses the 1 in progress but gets 10, since it was subscribed before that emit.
         f.stream.emit(10);
       }
     },
     {"a1", "b1", "c1", "a10", "b10", "c10", "d10", "a2", "b2", "c2", "d2"}},
    {"unsubscribe and re-subscribe during emit",
     [](Fixture& f, int v) {
       // The new listener is registered first, then the assignment cancels the old c before its
       // turn. Neither logs 1: c is gone and c' came too late.
       if (v == 1) f.subs[2] = f.listen("c'");
     },
     {"a1", "b1", "a2", "b2", "c'2"}},
    {"throwing listener is reported and the others still run",
     [](Fixture&, int v) {
       if (v == 1) throw std::runtime_error("bad listener");
     },
     {"a1", "b1", "c1", "a2", "b2", "c2"},
     {"broadcast listener: bad listener"}},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ReentryCase& c, std::ostream* os) {
  *os << c.name;
}

class BroadcastReentry : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(BroadcastReentry, DeliversInAWellDefinedOrder) {
  std::vector<std::string> reports;
  // Declared after reports, which its handler refers to, so it is destroyed first.
  ScopedCallbackErrorHandler capture([&](std::string_view where, std::string_view what) {
    reports.push_back(std::string(where) + ": " + std::string(what));
  });
  Fixture f;
  const auto& behaviour = GetParam().a;
  // Subscribed by hand because a must log before it acts. It has to be the first entry, as the
  // table reaches a, b and c as subs[0], subs[1] and subs[2].
  f.subs.push_back(f.stream.subscribe([&f, &behaviour](int v) {
    f.note("a", v);
    behaviour(f, v);
  }));
  f.subs.push_back(f.listen("b"));
  f.subs.push_back(f.listen("c"));
  f.stream.emit(1);
  f.stream.emit(2);
  EXPECT_EQ(f.log, GetParam().expected);
  EXPECT_EQ(reports, GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(Table, BroadcastReentry, ::testing::ValuesIn(kReentry),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, so two descriptions must not differ in
                           // punctuation alone.
                           std::string n = info.param.name;
                           for (char& c : n) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

TEST(Broadcast, NestedEmitDeliversACopyOfTheValue) {
  Broadcast<std::string> b;
  std::string current = "first";
  std::vector<std::string> seen;
  Subscription s = b.subscribe([&](const std::string& v) {
    seen.push_back(v);
    if (v == "first") {
      // The argument is current itself, which the next line overwrites while the nested event is
      // still queued. Seeing "second" therefore proves that a copy was queued.
      b.emit(current = "second");
      current = "changed after emit";
    }
  });
  b.emit(current);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST(Broadcast, SubscriptionsOutliveTheBroadcast) {
  Subscription s;
  {
    Broadcast<int> b;
    s = b.subscribe([](int) {});
    EXPECT_TRUE(s.active());
  }
  // The handle must notice that its stream is gone, and the cancel below must then do nothing.
  EXPECT_FALSE(s.active());
  s.cancel();
}

TEST(Broadcast, DestroyedFromInsideAListenerStopsDelivery) {
  struct Service {
    Broadcast<int> closed;
  };
  // Held by a pointer the listener can reset, so the stream dies in the middle of its own emit.
  auto service = std::make_unique<Service>();
  std::vector<std::string> log;
  Subscription first = service->closed.subscribe([&](int v) {
    log.push_back("first" + std::to_string(v));
    service->closed.emit(v + 1);  // queued, then dropped with the stream
    // After this the listener must not touch the service. Neither the second listener's turn for 1
    // nor the queued 2 is delivered, which leaves first1 alone in the log.
    service.reset();
  });
  Subscription second = service->closed.subscribe([&](int) { log.push_back("second"); });
  service->closed.emit(1);
  EXPECT_EQ(log, (std::vector<std::string>{"first1"}));
  EXPECT_FALSE(first.active());
  EXPECT_FALSE(second.active());
}

TEST(Broadcast, ListenerIsReleasedWhenUnsubscribed) {
  Broadcast<int> b;
  auto payload = std::make_shared<int>(0);
  std::weak_ptr<int> watch = payload;
  // Moving the pointer into the capture leaves the listener as the sole owner, so watch expires
  // exactly when the listener is destroyed.
  Subscription s = b.subscribe([p = std::move(payload)](int) {});
  s.cancel();
  EXPECT_TRUE(watch.expired());

  // Cancelled mid-emit: released once the emit is over.
  auto payload2 = std::make_shared<int>(0);
  std::weak_ptr<int> watch2 = payload2;
  // Declared before it is assigned because the listener captures it by reference to cancel itself.
  Subscription self;
  // Starts as true so that the check below also fails if the listener never ran.
  bool expiredInside = true;
  self = b.subscribe([&, p = std::move(payload2)](int) {
    self.cancel();
    expiredInside = watch2.expired();
  });
  b.emit(0);
  // The captures have to stay alive while the listener's own code is still running, even though it
  // has just unsubscribed.
  EXPECT_FALSE(expiredInside);
  EXPECT_TRUE(watch2.expired());
}

}  // namespace
}  // namespace qv::base
