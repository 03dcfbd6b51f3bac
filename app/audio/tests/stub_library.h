#pragma once
// Controls of the stand-in libraries, reached the way the binding reaches
// its exports.
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::audio::testing {

class StubLibrary {
 public:
  // The library may still be loaded from an earlier test with its old log, so every new handle
  // starts with a reset.
  explicit StubLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) { reset(); }
  bool loaded() const { return handle_ != nullptr; }
  // "name(arg,...);" for every call since the last reset.
  std::string calls() const {
    // The returned text is copied into a string, so it stays valid after later calls or a reset.
    auto fn = reinterpret_cast<const char* (*)()>(dlsym(handle_, "qv_stub_calls"));
    return fn ? fn() : "";
  }
  void reset() {
    if (auto fn = reinterpret_cast<void (*)()>(dlsym(handle_, "qv_stub_reset"))) fn();
  }
  void setResult(const char* name, std::int32_t result) {
    reinterpret_cast<void (*)(const char*, std::int32_t)>(dlsym(handle_, "qv_stub_set_result"))(
        name, result);
  }
  void setDrain(const std::vector<std::uint8_t>& bytes) {
    reinterpret_cast<void (*)(const std::uint8_t*, std::int32_t)>(
        dlsym(handle_, "qv_stub_set_drain"))(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }

 private:
  void* handle_;
};

// One version-2 record: [L][sequence][position][kind][flags][format][channels][payload].
inline void appendRecord(std::vector<std::uint8_t>& out, std::uint64_t sequence,
                         std::uint64_t position, std::uint8_t kind, std::uint8_t flags,
                         std::vector<std::uint8_t> payload) {
  // The length leaves out its own four bytes: 8 + 8 + 4 fixed bytes plus the payload, so 3 payload
  // bytes give 23.
  const std::uint32_t length = static_cast<std::uint32_t>(20 + payload.size());
  // Numbers are written low byte first, whatever the machine's own order.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(position >> (8 * i)));
  out.insert(out.end(), {kind, flags, 1, 1});
  out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace qv::audio::testing
