#pragma once
// Opens the transport library, checks that it fits this binding (symbols,
// interface version, record sizes) and hands out its objects. Opened once
// and kept for the life of the process.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lean/lean_bindings.h"

namespace qv::base {
class ThreadSafePoster;
}

namespace qv::lean {

class NativeLeanKillSwitch;
class NativeLeanDenyList;
class LeanQuicClient;
class LeanQuicConfig;

// Selector → record size in bytes, as the library must report them.
inline constexpr std::array<size_t, 19> expectedStructSizes{0,  240, 88, 88, 248, 104, 64, 12, 8, 8,
                                                            96, 184, 4,  8,  168, 24,  88, 72, 32};

class LeanLibrary : public std::enable_shared_from_this<LeanLibrary> {
 public:
  // path: absent → $QUORVANTA_LEAN_LIB when set and not empty (test builds
  // only) → the libcorvel_ffi.so beside the executable; never a name the
  // loader would search for. Throws LeanLibraryException.
  static std::shared_ptr<LeanLibrary> open(std::optional<std::string> path = std::nullopt);
  ~LeanLibrary();
  LeanLibrary(const LeanLibrary&) = delete;
  LeanLibrary& operator=(const LeanLibrary&) = delete;

  const LeanBindings& bindings() const noexcept { return b_; }
  uint32_t abiVersion() const noexcept { return abi_; }
  const std::string& path() const noexcept { return path_; }

  std::unique_ptr<NativeLeanKillSwitch> createKillSwitch();
  std::unique_ptr<NativeLeanDenyList> createDenyList();
  // poster: the main loop the client's notifications post to; it must
  // outlive the client.
  std::unique_ptr<LeanQuicClient> createQuicClient(const LeanQuicConfig& config,
                                                   base::ThreadSafePoster& poster);

  // The file open would load for `path`; none when the program's folder is
  // unknown or a test override is no absolute path.
  static std::optional<std::string> resolvePath(std::optional<std::string> path = std::nullopt);
  // The library beside the running executable; none when its folder is
  // unknown.
  static std::optional<std::string> defaultPath();
  // The library in the folder of an absolute executable path.
  static std::optional<std::string> pathBeside(std::string_view executable);

 private:
  LeanLibrary() = default;
  void* dl_ = nullptr;
  LeanBindings b_{};
  uint32_t abi_ = 0;
  std::string path_;
};

}  // namespace qv::lean
