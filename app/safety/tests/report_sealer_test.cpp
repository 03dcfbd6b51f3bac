// Sealing of the private part of stored reports.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/virtual_scheduler.h"
#include "safety/report_sealer.h"
#include "safety/tests/safety_test_support.h"

namespace qv::v2 {
namespace {

using namespace std::chrono_literals;
using testing::start;

// The secret store entry of the key, with faults and an optional latency.
struct KeyEntry {
  // Holds the key as Base64; nullopt means there is no entry yet.
  std::optional<std::string> text;
  int reads = 0;
  int writes = 0;
  bool failWrite = false;
  // While null, reads and writes finish without waiting, which the seal and open helpers below
  // rely on.
  base::VirtualScheduler* latency = nullptr;

  // The callback refers to this entry, so the entry has to outlive the sealer and stay where it
  // is.
  AesGcmReportSealer::ReadKey reader() {
    return [this]() -> QCoro::Task<std::optional<std::string>> {
      // Counted before the wait, so overlapping reads would each show.
      ++reads;
      if (latency) co_await latency->delay(10ms);
      std::optional<std::string> copy = text;  // QCoro moves from lvalues
      co_return copy;
    };
  }
  AesGcmReportSealer::WriteKey writer() {
    return [this](std::string value) -> QCoro::Task<> {
      // Counts attempts, including those that fail below.
      ++writes;
      if (latency) co_await latency->delay(10ms);
      if (failWrite) throw std::runtime_error("secret store unavailable");
      text = std::move(value);
    };
  }
};

struct SealerTest : ::testing::Test {
  std::optional<std::string> seal(const std::string& text) {
    auto r = start(sealer.seal(text));
    EXPECT_TRUE(r->done);
    return r->get();
  }
  std::optional<std::string> open(const std::string& value) {
    auto r = start(sealer.open(value));
    EXPECT_TRUE(r->done);
    return r->get();
  }

  // Declared before the sealer, whose initializer takes its callbacks.
  KeyEntry key;
  AesGcmReportSealer sealer{key.reader(), key.writer()};
};

TEST_F(SealerTest, FirstSealMakesOneKeyAndValuesRoundTrip) {
  const auto a = seal("words of the reporter");
  ASSERT_TRUE(a);
  ASSERT_TRUE(key.text);
  // 32 bytes make 11 groups of up to three bytes, and each group takes 4 characters: 11 * 4 = 44.
  EXPECT_EQ(key.text->size(), 44u);
  EXPECT_EQ(base64Decode(*key.text)->size(), 32u);
  const auto b = seal("words of the reporter");
  EXPECT_EQ(key.writes, 1);
  EXPECT_NE(*a, *b);  // a fresh nonce every time
  EXPECT_TRUE(a->starts_with("rs1."));
  EXPECT_EQ(open(*a), "words of the reporter");
  EXPECT_EQ(open(*b), "words of the reporter");

  const auto empty = seal("");
  ASSERT_TRUE(empty);
  // Without the 4 characters of the prefix, an empty text leaves a 12-byte nonce and a 16-byte
  // tag: 12 + 16 = 28.
  EXPECT_EQ(base64Decode(empty->substr(4))->size(), 28u);
  EXPECT_EQ(open(*empty), "");

  // Another installation's key opens nothing of this one.
  KeyEntry other;
  AesGcmReportSealer otherSealer{other.reader(), other.writer()};
  // Gives the other sealer a key of its own; otherwise opening would fail merely for want of one.
  ASSERT_TRUE(start(otherSealer.seal("x"))->get());
  EXPECT_EQ(start(otherSealer.open(*a))->get(), std::nullopt);
}

TEST_F(SealerTest, OpeningNeverCreatesAKey) {
  EXPECT_EQ(open("rs1.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::nullopt);
  EXPECT_FALSE(key.text);
  EXPECT_EQ(key.writes, 0);
}

TEST_F(SealerTest, TamperedOrForeignValuesOpenToNone) {
  const std::string sealed = *seal("secret text");
  auto bytes = *base64Decode(sealed.substr(4));
  auto flipped = [&](size_t at) {
    auto b = bytes;
    // A single changed bit is enough for the authentication to fail.
    b[at] ^= 0x01;
    return "rs1." + base64Encode(b);
  };
  // One byte short of the 28 that a nonce and a tag need.
  const std::vector<std::uint8_t> short27(bytes.begin(), bytes.begin() + 27);
  struct Case {
    const char* name;
    std::string value;
  };
  // "secret text" has 11 bytes, so 12 + 11 + 16 = 39 bytes are sealed. Index 0 lies in the nonce,
  // 14 in the ciphertext (12 to 22) and the last in the tag.
  const std::vector<Case> cases = {
      {"no prefix", sealed.substr(4)},
      {"other prefix", "rs2." + sealed.substr(4)},
      {"27 bytes", "rs1." + base64Encode(short27)},
      {"not Base64", "rs1.%%%%"},
      {"missing padding", sealed.substr(0, sealed.size() - 1)},
      {"nonce changed", flipped(0)},
      {"ciphertext changed", flipped(14)},
      {"tag changed", flipped(bytes.size() - 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.value), std::nullopt) << c.name;
  // The unchanged value still opens, so the failures above come from the changes and not from the
  // key.
  EXPECT_EQ(open(sealed), "secret text");
}

TEST_F(SealerTest, AKeyOfTheWrongLengthIsNeverReplaced) {
  // 16 bytes where the sealer needs 32. Overwriting such an entry would lose whatever key it was,
  // so sealing gives up instead.
  key.text = base64Encode(std::vector<std::uint8_t>(16, 7));
  const std::string stored = *key.text;
  EXPECT_EQ(seal("x"), std::nullopt);
  EXPECT_EQ(seal("x"), std::nullopt);
  EXPECT_EQ(key.text, stored);
  EXPECT_EQ(key.writes, 0);
  EXPECT_EQ(key.reads, 2);  // a lookup without a key is not remembered
}

TEST_F(SealerTest, AFailedKeyWriteLeavesNoKeyCached) {
  key.failWrite = true;
  EXPECT_EQ(seal("x"), std::nullopt);
  key.failWrite = false;
  const auto sealed = seal("x");
  ASSERT_TRUE(sealed);
  // The failed attempt and the one that worked.
  EXPECT_EQ(key.writes, 2);
  EXPECT_EQ(open(*sealed), "x");
}

TEST_F(SealerTest, ValuesOfAReplacedKeyOpenToNone) {
  const std::string sealed = *seal("x");
  key.text = base64Encode(secureRandomBytes(32));
  // A new sealer has to read the entry again, as after a restart.
  AesGcmReportSealer restarted{key.reader(), key.writer()};
  EXPECT_EQ(start(restarted.open(sealed))->get(), std::nullopt);
}

TEST(SealerConcurrency, ConcurrentFirstSealsStoreOneKey) {
  base::VirtualScheduler sched;
  KeyEntry key;
  // Keeps the first key read open for 10 ms, so that all three calls below overlap with it.
  key.latency = &sched;
  AesGcmReportSealer sealer{key.reader(), key.writer()};
  auto a = start(sealer.seal("a"));
  auto b = start(sealer.seal("b"));
  // Opening shares the pending lookup too, as the single read shows.
  auto c = start(sealer.open("rs1.AAAA"));
  sched.advance(1s);
  ASSERT_TRUE(a->done && b->done && c->done);
  EXPECT_EQ(key.reads, 1);
  EXPECT_EQ(key.writes, 1);
  // Both values open with the one stored key, so neither seal used a key that was then lost.
  EXPECT_EQ(start(sealer.open(*a->get()))->get(), "a");
  EXPECT_EQ(start(sealer.open(*b->get()))->get(), "b");
}

TEST(Base64, IsStrict) {
  EXPECT_EQ(base64Encode({'a', 'b'}), "YWI=");
  EXPECT_EQ(base64Decode("YWI="), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(base64Decode("YQ=="), (std::vector<std::uint8_t>{'a'}));
  // The padding is missing, "=" stands inside the group, and "-" belongs to the URL-safe alphabet:
  // none of these is accepted.
  EXPECT_FALSE(base64Decode("YWI"));
  EXPECT_FALSE(base64Decode("Y=I="));
  EXPECT_FALSE(base64Decode("YW-="));
}

}  // namespace
}  // namespace qv::v2
