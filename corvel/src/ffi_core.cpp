// Exports: handles and their tokens, the kill switch, the deny list and the
// single functions.
#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "corvel/corvel_ffi.h"
#include "guards.h"
#include "runtime.h"

using corvel::guarded;
using corvel::Object;
using corvel::Runtime;

namespace corvel {
namespace {

// A finaliser token names the handle it guards.
struct HandleToken {
  // Only the number is stored, so a token does not keep the object alive.
  uint64_t handle;
};

// An empty result is what the exports below turn into CORVEL_INVALID_HANDLE. The shared_ptr keeps
// the switch alive until the calling export returns, even if another thread destroys the handle
// meanwhile.
std::shared_ptr<KillSwitch> killSwitch(uint64_t h) {
  return Runtime::get().findAs<KillSwitch>(h, Object::Kind::killSwitch);
}

std::shared_ptr<DenyList> denyList(uint64_t h) {
  return Runtime::get().findAs<DenyList>(h, Object::Kind::denyList);
}

}  // namespace
}  // namespace corvel

using corvel::DenyList;
using corvel::KillSwitch;

extern "C" {

// The text has static storage and ends in a NUL, so the caller must not free it and may keep the
// pointer.
CORVEL_API const uint8_t* lean_version_string(void) {
  static const char text[] = "corvel 1.6 (QUIC: ngtcp2 0.12 + GnuTLS)";
  return reinterpret_cast<const uint8_t*>(text);
}

// Returns a pointer and not a status, so a failed allocation comes back as null. The handle is not
// looked up here.
CORVEL_API void* lean_handle_token_new(uint64_t handle) {
  try {
    return new corvel::HandleToken{handle};
  } catch (...) {
    return nullptr;
  }
}

// Drops the token and leaves the handle's object registered. This and lean_handle_finalize both
// delete the token, so exactly one of them may run per token.
CORVEL_API void lean_handle_token_free(void* token) {
  delete static_cast<corvel::HandleToken*>(token);
}

CORVEL_API void lean_handle_finalize(void* token) {
  if (!token) return;
  auto* t = static_cast<corvel::HandleToken*>(token);
  // The caller is C, so no exception may leave this function. Swallowing it here also lets the
  // delete below run when destroy throws.
  try {
    Runtime::get().destroy(t->handle);
  } catch (...) {
  }
  delete t;
}

// Sorts a packet by its first byte. The gaps 4 to 15, 80 to 127 and 192 to 255 match no test and
// give 0, while 22 for instance passes the first two tests and gives 3.
CORVEL_API uint32_t lean_demux_classify(uint8_t b) {
  // RFC 7983 ranges; everything else is ours.
  if (b <= 3) return 1;                // STUN
  if (b >= 16 && b <= 19) return 2;    // ZRTP
  if (b >= 20 && b <= 63) return 3;    // DTLS
  if (b >= 64 && b <= 79) return 4;    // TURN channel
  if (b >= 128 && b <= 191) return 5;  // RTP and RTCP
  return 0;
}

CORVEL_API int32_t lean_derive_psk(const uint8_t* secret, size_t len, uint8_t* out32) {
  return guarded([&]() -> int32_t {
    if (!secret || !out32) return CORVEL_NULL_ARGUMENT;
    if (len == 0) return CORVEL_INVALID_ARGUMENT;
    // Salt and info are fixed inputs of the derivation: changing a single byte yields a different
    // key from the same secret, so both ends must use the same texts. The lengths below are sizeof
    // minus 1, which leaves out the closing NUL.
    static const char salt[] = "lean1 psk salt";
    static const char info[] = "lean1 psk";
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    size_t outLen = 32;
    // The chain stops at the first step that fails, so a null ctx never reaches the later calls.
    // The digest, salt, key and info must all be set before EVP_PKEY_derive runs.
    const bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 &&
                    EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char*>(salt),
                                                sizeof salt - 1) > 0 &&
                    EVP_PKEY_CTX_set1_hkdf_key(ctx, secret, static_cast<int>(len)) > 0 &&
                    EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info),
                                                sizeof info - 1) > 0 &&
                    EVP_PKEY_derive(ctx, out32, &outLen) > 0 && outLen == 32;
    // Reached on success and failure alike; OpenSSL accepts null here, so a failed allocation
    // needs no branch of its own.
    EVP_PKEY_CTX_free(ctx);
    return ok ? CORVEL_OK : CORVEL_PANIC;
  });
}

CORVEL_API int32_t lean_derive_psk_argon2id(const uint8_t* secret, size_t secretLen,
                                            const uint8_t* salt, size_t saltLen, uint32_t tCost,
                                            uint32_t mCostKib, uint32_t parallelism,
                                            uint8_t* out32) {
  return guarded([&]() -> int32_t {
    if (!secret || !salt || !out32) return CORVEL_NULL_ARGUMENT;
    // Bounded so that a peer-chosen cost cannot stall the caller.
    if (secretLen == 0 || saltLen < ARGON2_MIN_SALT_LENGTH || tCost < 1 || tCost > 16 ||
        mCostKib < 8 * parallelism || mCostKib > (256u << 10) || parallelism < 1 || parallelism > 8)
      return CORVEL_INVALID_ARGUMENT;
    // The hash is written raw, 32 bytes without the encoded text form, so it has the same size as
    // the HKDF result.
    const int rv = argon2id_hash_raw(tCost, mCostKib, parallelism, secret, secretLen, salt, saltLen,
                                     out32, 32);
    // Whatever error the library reports, running out of memory included, becomes
    // CORVEL_INVALID_ARGUMENT.
    return rv == ARGON2_OK ? CORVEL_OK : CORVEL_INVALID_ARGUMENT;
  });
}

CORVEL_API uint32_t lean_psk_negotiate(uint32_t ours, uint32_t theirs) {
  // Each side names the derivations it supports as bits (1 HKDF, 2
  // Argon2id); both use the highest common one, 0 when there is none.
  const uint32_t common = ours & theirs;
  // This return is also what guarantees that the loop below ends: it stops only at a set bit.
  if (!common) return 0;
  // Walks down from bit 31 to the highest shared bit. With ours 3 and theirs 3 the result is 2;
  // with ours 3 and theirs 1 it is 1. Swapping the arguments changes nothing, so both sides reach
  // the same answer.
  uint32_t bit = 1u << 31;
  while (!(common & bit)) bit >>= 1;
  return bit;
}

CORVEL_API size_t lean_max_plaintext(void) {
  return 1500;
}

// ---- Kill switch ----

CORVEL_API int32_t lean_kill_switch_new(uint64_t* out) {
  return guarded([&]() -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    *out = Runtime::get().add(std::make_shared<KillSwitch>());
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_kill_switch_engage(uint64_t h) {
  return guarded([&]() -> int32_t {
    auto k = corvel::killSwitch(h);
    if (!k) return CORVEL_INVALID_HANDLE;
    // Only the flag changes. Captures already recorded stay in the set until each is reported as
    // stopped.
    k->engaged.store(true);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_kill_switch_release(uint64_t h) {
  return guarded([&]() -> int32_t {
    auto k = corvel::killSwitch(h);
    if (!k) return CORVEL_INVALID_HANDLE;
    k->engaged.store(false);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_kill_switch_is_engaged(uint64_t h, uint8_t* out) {
  return guarded([&]() -> int32_t {
    // The pointer is tested before the handle, so a call with both wrong reports
    // CORVEL_NULL_ARGUMENT.
    if (!out) return CORVEL_NULL_ARGUMENT;
    auto k = corvel::killSwitch(h);
    if (!k) return CORVEL_INVALID_HANDLE;
    *out = k->engaged.load() ? 1 : 0;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_kill_switch_destroy(uint64_t h) {
  return guarded([&]() -> int32_t {
    // The lookup names the expected kind, so a handle that does not resolve to a kill switch is
    // refused before destroy, which takes no kind.
    if (!corvel::killSwitch(h)) return CORVEL_INVALID_HANDLE;
    Runtime::get().destroy(h);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_kill_switch_capture_started(uint64_t h, uint32_t id, uint8_t,
                                                    uint8_t* outAllowed) {
  // A refusal is not an error: the call still returns CORVEL_OK and the verdict is only in
  // outAllowed, which may be null. A refused id is not recorded, so it does not show in the count.
  return guarded([&]() -> int32_t {
    auto k = corvel::killSwitch(h);
    if (!k) return CORVEL_INVALID_HANDLE;
    // An engaged switch stops new captures too.
    const bool allowed = !k->engaged.load();
    if (allowed) {
      // The mutex guards the captures set; the engaged flag is read and written without it.
      std::lock_guard lock(k->mutex);
      k->captures.insert(id);
    }
    if (outAllowed) *outAllowed = allowed ? 1 : 0;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_kill_switch_capture_stopped(uint64_t h, uint32_t id) {
  return guarded([&]() -> int32_t {
    auto k = corvel::killSwitch(h);
    if (!k) return CORVEL_INVALID_HANDLE;
    std::lock_guard lock(k->mutex);
    // Erasing an id that is not in the set does nothing and still returns CORVEL_OK, so a refused
    // capture may be reported as stopped too.
    k->captures.erase(id);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_kill_switch_capture_count(uint64_t h, size_t* out) {
  return guarded([&]() -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    auto k = corvel::killSwitch(h);
    if (!k) return CORVEL_INVALID_HANDLE;
    std::lock_guard lock(k->mutex);
    *out = k->captures.size();
    return CORVEL_OK;
  });
}

// ---- Deny list ----

CORVEL_API int32_t lean_deny_list_new(uint64_t* out) {
  return guarded([&]() -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    *out = Runtime::get().add(std::make_shared<DenyList>());
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_deny_list_add(uint64_t h, const uint8_t* id) {
  return guarded([&]() -> int32_t {
    if (!id) return CORVEL_NULL_ARGUMENT;
    auto d = corvel::denyList(h);
    if (!d) return CORVEL_INVALID_HANDLE;
    std::lock_guard lock(d->mutex);
    // The id comes without a length, so DenyList::of alone decides how many bytes are read. Add
    // and remove must both build the key through it, or an entry could not be found again.
    d->entries.insert(DenyList::of(id));
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_deny_list_remove(uint64_t h, const uint8_t* id) {
  return guarded([&]() -> int32_t {
    if (!id) return CORVEL_NULL_ARGUMENT;
    auto d = corvel::denyList(h);
    if (!d) return CORVEL_INVALID_HANDLE;
    std::lock_guard lock(d->mutex);
    // Removing an id that was not listed also returns CORVEL_OK.
    d->entries.erase(DenyList::of(id));
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_deny_list_contains(uint64_t h, const uint8_t* id, uint8_t* out) {
  return guarded([&]() -> int32_t {
    if (!id || !out) return CORVEL_NULL_ARGUMENT;
    auto d = corvel::denyList(h);
    if (!d) return CORVEL_INVALID_HANDLE;
    *out = d->contains(id) ? 1 : 0;
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_deny_list_destroy(uint64_t h) {
  return guarded([&]() -> int32_t {
    if (!corvel::denyList(h)) return CORVEL_INVALID_HANDLE;
    Runtime::get().destroy(h);
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_session_id_generate(uint8_t* out16) {
  return guarded([&]() -> int32_t {
    if (!out16) return CORVEL_NULL_ARGUMENT;
    // Draws again while all 16 bytes are zero, so a successful call never yields the all-zero id.
    // One nonzero byte is enough to accept a draw.
    for (;;) {
      // On failure the contents of out16 must not be used as an id.
      if (RAND_bytes(out16, 16) != 1) return CORVEL_PANIC;
      for (int i = 0; i < 16; ++i) {
        if (out16[i]) return CORVEL_OK;
      }
    }
  });
}

}  // extern "C"
