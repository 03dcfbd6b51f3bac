// Connection configurations: argument checks, provenance of the kill switch
// and deny list, and the native records as the library reads them.
#include <gtest/gtest.h>

#include "corvel/corvel_ffi.h"
#include "lean/lean_alloc.h"
#include "lean/lean_connection_config.h"
#include "lean/lean_device_key.h"
#include "lean/lean_exception.h"
#include "lean/lean_kill_switch.h"
#include "lean/lean_library.h"

namespace qv::lean {
namespace {

// Returns the message of a refused argument, or "accepted" when nothing is thrown. Exceptions of
// other types pass through and fail the test.
std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const LeanArgumentError& e) {
    return e.message();
  }
  return "accepted";
}

TEST(LeanConnectionConfig, ChecksArgumentsAndWhereTheGuardsComeFrom) {
  const auto lib = LeanLibrary::open(QV_LEAN_LIB_PATH);
  std::shared_ptr<LeanKillSwitch> kill = lib->createKillSwitch();
  std::shared_ptr<LeanDenyList> deny = lib->createDenyList();
  auto key = std::make_shared<InMemoryLeanDeviceKey>();
  // Both lengths are valid, so each call below breaks a single argument and its message can come
  // from that one alone.
  const std::vector<uint8_t> sid(16, 1), psk(32, 2);
  auto session = [&](std::vector<uint8_t> s, std::vector<uint8_t> p,
                     std::vector<std::vector<uint8_t>> keys, std::shared_ptr<LeanKillSwitch> k,
                     std::shared_ptr<LeanDenyList> d) {
    return LeanSessionConfig(LeanRole::responder, s, p, key, keys, k, d, LeanLinkClass::wifi);
  };
  EXPECT_EQ(errorOf([&] { session(std::vector<uint8_t>(15), psk, {}, kill, deny); }),
            "must be 16 bytes");
  EXPECT_EQ(errorOf([&] { session(sid, std::vector<uint8_t>(31), {}, kill, deny); }),
            "must be 32 bytes");
  EXPECT_EQ(errorOf([&] { session(sid, psk, {std::vector<uint8_t>(33)}, kill, deny); }),
            "expected peer keys are 32 bytes");
  // One token of the right length is still refused, because a relay allocation needs one for each
  // of its two legs.
  EXPECT_EQ(errorOf([] { LeanRelayAllocation("r:1", 1, {std::vector<uint8_t>(16)}); }),
            "legTokens must be two 16 byte tokens (leg 0, leg 1)");

  // Taken after the library, both guards and the key exist, so from here on the count moves with
  // the connection records alone.
  const size_t blocks = CountingAllocator::count();
  struct Case {
    std::shared_ptr<LeanKillSwitch> kill;
    std::shared_ptr<LeanDenyList> deny;
    std::string expected;
  };
  // Each row pairs one fake guard with one real one, so the message has to name the guard that
  // does not belong to the library.
  const Case cases[] = {
      {std::make_shared<FakeKillSwitch>(), deny,
       "killSwitch must come from LeanLibrary.createKillSwitch"},
      {kill, std::make_shared<FakeDenyList>(),
       "denyList must come from LeanLibrary.createDenyList"},
  };
  for (const Case& c : cases) {
    // The builder hands its native blocks over through keep, and the caller frees them. This holds
    // when it throws halfway too, which is why the loop frees keep after the expected error.
    std::vector<void*> keep;
    LeanConnectionConfig cfg{session(sid, psk, {}, c.kill, c.deny), {}, true, {}};
    EXPECT_EQ(errorOf([&] { buildConnectionRecord(cfg, *lib, keep); }), c.expected);
    for (void* p : keep) leanFree(p);
  }
  EXPECT_EQ(CountingAllocator::count(), blocks);

  std::vector<void*> keep;
  const std::vector<uint8_t> peer(32, 9);
  LeanConnectionConfig cfg{session(sid, psk, {peer}, kill, deny), {}, true, {"stun.example:3478"}};
  // The record and what it points to live in the blocks held by keep, so these must not be freed
  // until the last field is read and connNew has returned.
  const auto* rec =
      reinterpret_cast<const LeanConnConfigNative*>(buildConnectionRecord(cfg, *lib, keep));
  EXPECT_EQ(rec->size, 96u);
  EXPECT_EQ(rec->flags, 4u);
  EXPECT_EQ(rec->local_address_count, 0u);
  // The pointer stays non-null even though the count beside it is zero.
  EXPECT_NE(rec->local_addresses, nullptr);
  ASSERT_EQ(rec->stun_server_count, 1u);
  EXPECT_STREQ(rec->stun_servers[0], "stun.example:3478");
  const LeanSessionConfigNative* s = rec->session;
  EXPECT_EQ(s->size, 240u);
  EXPECT_EQ(s->role, 1u);
  EXPECT_EQ(s->psk[31], 2);
  // The record carries the public half of the device key; signing stays with the key object.
  EXPECT_EQ(s->device_key[0], key->publicKey()[0]);
  EXPECT_STREQ(s->protocols[0], "lean1");
  EXPECT_EQ(s->protocol_count, 1u);
  EXPECT_EQ(s->expected_key_count, 1u);
  // Index 31 is the last byte of the single 32-byte key, so the whole key was copied.
  EXPECT_EQ(s->expected_keys[31], 9);
  EXPECT_EQ(s->link_class, 1u);
  EXPECT_NE(s->kill_switch, 0u);
  uint64_t h = 0;
  // The library reads it back: a connection on the wildcard address.
  ASSERT_EQ(lib->bindings().connNew(rec, &h), 0);
  // The connection goes first, then the blocks, and the count must return to its value from before
  // the first record.
  EXPECT_EQ(lib->bindings().connDestroy(h), 0);
  for (void* p : keep) leanFree(p);
  EXPECT_EQ(CountingAllocator::count(), blocks);
  EXPECT_EQ((AudioFlags{true, 40}.bits()), 6);
}

}  // namespace
}  // namespace qv::lean
