// Links kept over the terms: bounded, newest last, and they survive a quit
// when the store works and this run when it does not.
#include "main/kept_links.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <memory>
#include <string>
#include <vector>

#include "base/qt_scheduler.h"
#include "servers/testing/server_fakes.h"

namespace qv::app {
namespace {

using Links = std::vector<std::string>;

// Checks the stored text format of KeptLinks by itself, then keeping and taking links over a
// MemoryPlainStore. Each keep and take is run to its end with QCoro::waitFor before the next, so
// the order of the links is the order of the calls.
TEST(KeptLinks, TheStoredTextGivesOnlyBoundedStringsOfAnArray) {
  // Exactly at the limit, so this link is kept while the same text with one more byte is dropped.
  const std::string longest(KeptLinks::kMaxLinkBytes, 'a');
  const struct {
    const char* name;
    std::string text;
    Links links;
  } cases[] = {
      {"not json", "[\"a\"", {}},
      {"not an array", R"({"a":1})", {}},
      {"other items skipped", R"(["a", 3, "", null, "b"])", {"a", "b"}},
      {"a repeat keeps its last place", R"(["a", "b", "a"])", {"b", "a"}},
      {"too long", "[\"" + longest + "a\", \"" + longest + "\"]", {longest}},
      {"the newest eight",
       R"(["1","2","3","4","5","6","7","8","9","10"])",
       {"3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const auto& c : cases) EXPECT_EQ(KeptLinks::decode(c.text), c.links) << c.name;
  // The quotes inside the first link check that encode escapes what decode reads back.
  EXPECT_EQ(KeptLinks::decode(KeptLinks::encode({"x://a?b=\"c\"", "y"})),
            (Links{"x://a?b=\"c\"", "y"}));
}

TEST(KeptLinks, KeptLinksOutliveTheirKeeperAndAreTakenOnce) {
  base::QtScheduler scheduler;
  auto plain = std::make_shared<servers::testing::MemoryPlainStore>();
  {
    KeptLinks links(plain, scheduler);
    QCoro::waitFor(links.keep("a://1"));
    QCoro::waitFor(links.keep("a://2"));
    QCoro::waitFor(links.keep("a://1"));  // again: moved to the end
  }
  // The first keeper is gone by now, so these links can only come from the store.
  KeptLinks later(plain, scheduler);
  EXPECT_EQ(QCoro::waitFor(later.take()), (Links{"a://2", "a://1"}));
  EXPECT_TRUE(QCoro::waitFor(later.take()).empty());
  // Taking removes the key itself and does not leave an empty list behind.
  EXPECT_FALSE(plain->values.contains(KeptLinks::kKey));
}

TEST(KeptLinks, WithAFailingStoreTheyStayForThisRun) {
  base::QtScheduler scheduler;
  auto plain = std::make_shared<servers::testing::MemoryPlainStore>();
  plain->failReads = plain->failWrites = true;
  KeptLinks links(plain, scheduler);
  QCoro::waitFor(links.keep("a://1"));
  // Neither reads nor writes work, so the link can only come from the memory of this same object.
  EXPECT_EQ(QCoro::waitFor(links.take()), (Links{"a://1"}));
}

}  // namespace
}  // namespace qv::app
