// Steering the test double of the renderer plug-in's exports.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace qv::visualizer::testing {

// The double's steering functions.
struct Double {
  Double() {
    // RTLD_NOW makes an unresolved symbol fail at this call and not at first use. RTLD_LOCAL keeps
    // the double's names out of global lookup, so they are reached through this handle. Loading
    // the same library twice in a process gives one instance with one state.
    lib = dlopen(QV_RENDERER_DOUBLE, RTLD_NOW | RTLD_LOCAL);
    bind(reset, "qvv_test_reset");
    bind(textureAnswer, "qvv_test_set_texture_answer");
    bind(pushEvent, "qvv_test_push_event");
    bind(pushWorker, "qvv_test_push_worker");
    bind(created, "qvv_test_created");
    bind(destroyed, "qvv_test_destroyed");
    bind(textureId, "qvv_test_texture_id");
    bind(fallbackCount, "qvv_test_fallback_count");
    bind(fallback, "qvv_test_fallback");
    bind(sentCount, "qvv_test_sent_count");
    bind(sentRecord, "qvv_test_sent");
    bind(uploads, "qvv_test_uploads");
    bind(uploadPoints, "qvv_test_upload_points");
  }
  // F is deduced from the member, so the member's declaration alone fixes the signature used for
  // the call. ASSERT_NE needs a function returning void, which a constructor is not.
  template <class F>
  void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    ASSERT_NE(f, nullptr) << name;
  }
  std::uint32_t sentType(int i) {
    std::uint8_t r[48];
    sentRecord(i, r);
    std::uint32_t type;
    std::memcpy(&type, r + 4, 4);
    return type;
  }
  // T must be trivially copyable and offset + sizeof(T) at most 48. For example,
  // sentField<double>(i, 24) reads bytes 24 to 31; memcpy avoids an unaligned read.
  template <class T>
  T sentField(int i, std::size_t offset) {
    std::uint8_t r[48];
    sentRecord(i, r);
    T v;
    std::memcpy(&v, r + offset, sizeof(T));
    return v;
  }
  void* lib = nullptr;
  void (*reset)(std::uint32_t, int);
  void (*textureAnswer)(int);
  void (*pushEvent)(std::uint32_t, std::uint64_t, std::uint64_t);
  void (*pushWorker)(std::uint32_t, std::int32_t, std::int32_t, double, std::uint32_t,
                     const std::uint8_t*, std::uint32_t);
  int (*created)();
  int (*destroyed)();
  std::int64_t (*textureId)();
  int (*fallbackCount)();
  std::uint32_t (*fallback)(int);
  int (*sentCount)();
  void (*sentRecord)(int, std::uint8_t*);
  int (*uploads)();
  std::uint32_t (*uploadPoints)(int);
};

}  // namespace qv::visualizer::testing
