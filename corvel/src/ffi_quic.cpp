// Exports of the QUIC client.
#include <cstring>

#include "corvel/corvel_ffi.h"
#include "quic_client.h"
#include "runtime.h"

using corvel::guarded;
using corvel::Object;
using corvel::Runtime;
using corvel::quic::QuicClient;

namespace {

// Resolves a handle to its client, or to null when the handle does not name a live QuicClient; the
// exports turn null into CORVEL_INVALID_HANDLE. The returned shared_ptr keeps the client alive
// until the export returns, even if another thread destroys the handle meanwhile.
std::shared_ptr<QuicClient> client(uint64_t h) {
  return Runtime::get().findAs<QuicClient>(h, Object::Kind::quicClient);
}

}  // namespace

extern "C" {

// The out pointer is checked first and the config is parsed into a local, so a bad argument
// returns its code before any client is built and leaves *out unwritten.
CORVEL_API int32_t lean_quic_new(const LeanQuicConfigNative* config, uint64_t* out) {
  return guarded([&]() -> int32_t {
    if (!out) return CORVEL_NULL_ARGUMENT;
    corvel::quic::ClientConfig parsed;
    const int32_t rv = corvel::quic::readClientConfig(config, parsed);
    if (rv != CORVEL_OK) return rv;
    auto c = std::make_shared<QuicClient>(std::move(parsed));
    *out = Runtime::get().add(c);
    // Started only after the client is registered and *out is written, so the handle already
    // resolves when the client begins its work.
    c->begin();
    return CORVEL_OK;
  });
}

CORVEL_API int32_t lean_quic_destroy(uint64_t h) {
  return guarded([&]() -> int32_t {
    // Runtime::destroy takes a bare handle, so this lookup is what refuses a handle that belongs
    // to another kind of object.
    if (!client(h)) return CORVEL_INVALID_HANDLE;
    Runtime::get().destroy(h);
    return CORVEL_OK;
  });
}

// The last argument is accepted and ignored; fn and user go to the client as given.
CORVEL_API int32_t lean_quic_set_notify(uint64_t h, lean_notify_fn fn, void* user, void*) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    return c ? c->setNotify(fn, user) : CORVEL_INVALID_HANDLE;
  });
}

CORVEL_API int32_t lean_quic_poll_event(uint64_t h, LeanQuicEventNative* event, uint8_t* payload,
                                        size_t capacity) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    return c ? c->pollEvent(event, payload, capacity) : CORVEL_INVALID_HANDLE;
  });
}

CORVEL_API int32_t lean_quic_poll_datagram(uint64_t h, uint8_t* buffer, size_t capacity,
                                           uint32_t* outLen) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    return c ? c->pollDatagram(buffer, capacity, outLen) : CORVEL_INVALID_HANDLE;
  });
}

CORVEL_API int32_t lean_quic_send_main(uint64_t h, const uint8_t* bytes, size_t len) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    return c ? c->sendMain(bytes, len) : CORVEL_INVALID_HANDLE;
  });
}

CORVEL_API int32_t lean_quic_send_safety(uint64_t h, const uint8_t* bytes, size_t len) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    return c ? c->sendSafety(bytes, len) : CORVEL_INVALID_HANDLE;
  });
}

CORVEL_API int32_t lean_quic_send_datagram(uint64_t h, const uint8_t* bytes, size_t len) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    return c ? c->sendDatagram(bytes, len) : CORVEL_INVALID_HANDLE;
  });
}

CORVEL_API int32_t lean_quic_close(uint64_t h, uint32_t code, const uint8_t* reason,
                                   uint32_t lingerMs) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    if (!c) return CORVEL_INVALID_HANDLE;
    std::string text;
    if (reason) {
      // A close reason travels in one packet: keep it short.
      const char* r = reinterpret_cast<const char*>(reason);
      // strnlen bounds the read, so a reason of 600 characters is cut to its first 512, and one
      // without a terminator must have at least 512 readable bytes. A null reason leaves text
      // empty.
      text.assign(r, strnlen(r, 512));
    }
    return c->close(code, std::move(text), lingerMs);
  });
}

CORVEL_API int32_t lean_quic_get_stats(uint64_t h, LeanQuicStatsNative* out) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    return c ? c->stats(out) : CORVEL_INVALID_HANDLE;
  });
}

CORVEL_API int32_t lean_quic_set_session_token(uint64_t h, const uint8_t* token, size_t len) {
  return guarded([&]() -> int32_t {
    auto c = client(h);
    return c ? c->setSessionToken(token, len) : CORVEL_INVALID_HANDLE;
  });
}

// The return value is a count with no room for an error code, so this export catches for itself
// instead of using guarded, and a failure reads as 0.
CORVEL_API size_t lean_quic_count(void) {
  try {
    return Runtime::get().count(Object::Kind::quicClient);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
