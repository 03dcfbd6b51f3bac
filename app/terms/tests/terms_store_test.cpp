/*
 * Checks the time conversions, the decoding of stored records and the store's behaviour when reads
 * or writes fail. The time tests switch the process time zone within a scope. The store tests run
 * on a rig with in-memory storage, a virtual clock and an event log, which makes the order of
 * notification and write visible; a restart is played by copying the stored text into a second
 * rig.
 */
#include "terms/terms_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/virtual_clock.h"
#include "terms/iso_time.h"
#include "v2_client/testing/task_outcome.h"

namespace qv::terms {
namespace {

using v2::testing::capture;

// 2026-10-12T08:15:30.120Z
constexpr std::int64_t kAccepted = 1'791'792'930'120'000;

// Sets TZ for a scope.
struct Zone {
  // getenv returns a pointer into the environment that setenv may invalidate, so the old value is
  // copied first. tzset then makes the C library take up the new zone.
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // A TZ that was unset before is removed again rather than left at the test's zone.
  ~Zone() {
    if (previous) {
      setenv("TZ", previous->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> previous;
};

TEST(IsoTime, ParsesTheFormsOfIso8601) {
  Zone zone("Europe/Berlin");  // UTC+2 in October, +1 in March
  struct Case {
    const char* text;
    std::optional<std::int64_t> us;
  };
  // The accepted forms with a time name one instant: 10:15:30.120 at +02:00 and 07:15:30,120 at
  // -01 are both 08:15:30.120 UTC. The bare date is local midnight, hence 10 h 15 min 30.120 s
  // earlier.
  const std::vector<Case> cases = {
      {"2026-10-12T08:15:30.120Z", kAccepted},
      {"2026-10-12T08:15:30.12Z", kAccepted},
      {"2026-10-12T08:15:30.120000Z", kAccepted},
      {"2026-10-12T08:15:30.1200004Z", kAccepted},  // beyond microseconds: cut
      {"2026-10-12T10:15:30.120+02:00", kAccepted},
      {"20261012T101530.120+0200", kAccepted},
      {"2026-10-12 07:15:30,120 -01", kAccepted},
      {"2026-10-12T10:15:30.120", kAccepted},  // no zone: local
      {"2026-10-12",
       kAccepted - (10 * 3600 + 15 * 60 + 30) * 1'000'000LL - 120'000},  // local midnight
      {"2026-13-01", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-10-12T25:00Z", std::nullopt},
      {"null", std::nullopt},
      {"12345", std::nullopt},
      {"2026-10-12T08:15:30.120Zjunk", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIsoTime(c.text), c.us) << c.text;
  EXPECT_EQ(formatIsoUtc(kAccepted), "2026-10-12T08:15:30.120Z");
  EXPECT_EQ(formatIsoUtc(kAccepted + 5), "2026-10-12T08:15:30.120005Z");
  EXPECT_EQ(formatIsoUtc(0), "1970-01-01T00:00:00.000Z");
}

TEST(IsoTime, TheLocalDateFollowsTheZone) {
  // 2026-03-04T23:30Z is the 5th in Berlin and still the 4th in New York.
  const std::int64_t lateUtc = *parseIsoTime("2026-03-04T23:30:00Z");
  {
    Zone zone("Europe/Berlin");
    EXPECT_EQ(localDate(lateUtc), "2026-03-05");
  }
  {
    // New York is at UTC-5 on this date, so 23:30Z is 18:30 on the 4th; Berlin at UTC+1 reads
    // 00:30 on the 5th.
    Zone zone("America/New_York");
    EXPECT_EQ(localDate(lateUtc), "2026-03-04");
  }
}

TEST(TermsAcceptance, DecodesOnlyWellFormedRecords) {
  struct Case {
    std::optional<std::string> text;
    bool decodes;
    bool current;
  };
  // A later version is no more current than an earlier one, since the test is equality with
  // kTermsVersion.
  const std::vector<Case> cases = {
      {R"({"version":"2026-10-11","acceptedAt":"2026-10-12T08:15:30.120Z"})", true, true},
      {R"({"version":"2025-01-01","acceptedAt":"2026-10-12T08:15:30.120Z"})", true, false},
      {R"({"version":"2027-01-01","acceptedAt":"2026-10-12"})", true, false},
      {R"({"version":"","acceptedAt":"2026-10-12T08:15:30.120Z"})", false, false},
      {R"({"version":7,"acceptedAt":"2026-10-12T08:15:30.120Z"})", false, false},
      {R"({"acceptedAt":"2026-10-12T08:15:30.120Z"})", false, false},
      {R"({"version":"2026-10-11","acceptedAt":"yesterday"})", false, false},
      {R"({"version":"2026-10-11"})", false, false},
      {R"({"version":"2026-10-11","acceptedAt":7})", false, false},
      // A number is read in its text form, which may be a basic-form date.
      {R"({"version":"2026-10-11","acceptedAt":20261012})", true, true},
      {R"(["2026-10-11"])", false, false},
      {"not json", false, false},
      {"", false, false},
      {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const auto decoded = TermsAcceptance::decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.text.value_or("<none>");
    if (decoded) {
      EXPECT_EQ(decoded->isCurrent(), c.current) << *c.text;
    }
  }
  // The extra parentheses keep the comma inside the braces from splitting the macro argument.
  EXPECT_EQ((TermsAcceptance{"2026-10-11", kAccepted}.encode()),
            R"({"version":"2026-10-11","acceptedAt":"2026-10-12T08:15:30.120Z"})");
}

// Member order matters: the store refers to the clock and the subscription listens to the store,
// so each is declared after what it needs and destroyed before it. The lambdas capture this, so a
// rig must stay where it was built.
struct StoreRig {
  std::optional<std::string> stored;
  bool failReads = false;
  bool failWrites = false;
  std::vector<std::string> events;
  base::VirtualClock clock{kAccepted / 1000};
  // The throw happens inside a coroutine, so it surfaces at the store's co_await rather than at
  // the call.
  TermsStore store{[this]() -> QCoro::Task<std::optional<std::string>> {
                     if (failReads) throw std::runtime_error("no store");
                     co_return stored;
                   },
                   [this](std::string text) -> QCoro::Task<> {
                     events.push_back("write");
                     if (failWrites) throw std::runtime_error("no store");
                     stored = std::move(text);
                     co_return;
                   },
                   clock};
  base::Subscription sub = store.changes().subscribe(
      [this] { events.push_back(store.accepted() ? "notify accepted" : "notify"); });
};

TEST(TermsStore, LoadsAcceptsAndSurvivesFailures) {
  StoreRig rig;
  EXPECT_FALSE(rig.store.loaded());
  capture(rig.store.load());
  EXPECT_TRUE(rig.store.loaded());
  EXPECT_FALSE(rig.store.accepted());

  capture(rig.store.accept());
  // The load found nothing and gave the plain "notify"; accepting notifies before the write
  // begins.
  EXPECT_EQ(rig.events, (std::vector<std::string>{"notify", "notify accepted", "write"}));
  EXPECT_EQ(*rig.stored, R"({"version":"2026-10-11","acceptedAt":"2026-10-12T08:15:30.120Z"})");

  // Another run over the same store reads it back.
  StoreRig next;
  next.stored = rig.stored;
  capture(next.store.load());
  EXPECT_TRUE(next.store.accepted());
  EXPECT_EQ(next.store.acceptance()->acceptedAtUs, kAccepted);

  // A refused write still accepts for this run; the next run asks again.
  StoreRig refusing;
  refusing.failWrites = true;
  capture(refusing.store.load());
  EXPECT_TRUE(capture(refusing.store.accept())->done);
  EXPECT_TRUE(refusing.store.accepted());
  StoreRig restarted;
  // The refused write threw before its assignment, so there is still no stored text to copy.
  restarted.stored = refusing.stored;
  capture(restarted.store.load());
  EXPECT_FALSE(restarted.store.accepted());

  // A read that fails loads as no acceptance.
  StoreRig unreadable;
  // A valid record is present, so only the failed read can explain the missing acceptance.
  unreadable.failReads = true;
  unreadable.stored = rig.stored;
  capture(unreadable.store.load());
  EXPECT_TRUE(unreadable.store.loaded());
  EXPECT_FALSE(unreadable.store.accepted());
}

}  // namespace
}  // namespace qv::terms
