/*
 * Wraps the native transport library behind one value that works whether or not the library loads.
 * A runtime is either filled at once by open, unavailable or withFactory, or it holds a shared
 * Deferred, which the accessors resolve through opened. Copies of a deferred runtime share that
 * object, so the first use through one copy opens the library for the others too. createConnection
 * ends in the stored factory, or throws when there is none.
 */
#include "room_media/lean/lean_runtime.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "lean/lean_connection.h"
#include "lean/lean_exception.h"
#include "lean/lean_library.h"

namespace qv::room_media {

LeanRuntime LeanRuntime::open(base::ThreadSafePoster& poster) {
  std::string reason;
  try {
    auto library = lean::LeanLibrary::open();
    LeanRuntime runtime;
    runtime.availability_ = LeanAvailability::ready;
    runtime.killSwitch_ = std::make_shared<lean::NativeLeanKillSwitch>(library);
    runtime.denyList_ = std::make_shared<lean::NativeLeanDenyList>(library);
    runtime.library_ = library;
    // The low 16 bits hold the minor version, so 0x10002 passes and 0x10001 does not.
    runtime.quicClient_ = (library->abiVersion() & 0xFFFF) >= 2;
    // The lambda shares ownership of the library but keeps just the poster's address, so the
    // poster must outlive copies of the factory too.
    runtime.factory_ = [library, poster = &poster](const lean::LeanConnectionConfig& config) {
      return std::make_unique<NativeLeanLinkConnection>(
          std::make_unique<lean::LeanConnection>(library, config, *poster));
    };
    return runtime;
  } catch (const lean::LeanLibraryException& e) {
    reason = e.what();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  return unavailable("The lean transport library could not be loaded (" + reason +
                     "). Build it in transport/ (tool/build_ffi.sh) and run tool/lean_native.sh "
                     "sync.");
}

struct LeanRuntime::Deferred {
  explicit Deferred(base::ThreadSafePoster& p) : poster(p) {}
  base::ThreadSafePoster& poster;
  std::mutex mutex;
  std::optional<LeanRuntime> runtime;
};

LeanRuntime LeanRuntime::openOnFirstUse(base::ThreadSafePoster& poster) {
  const auto path = lean::LeanLibrary::resolvePath();
  std::error_code ec;
  // The error_code overload does not throw; a check that fails reads as a missing file and goes
  // straight to open.
  if (!path || !std::filesystem::exists(*path, ec)) return open(poster);
  LeanRuntime runtime;
  runtime.deferred_ = std::make_shared<Deferred>(poster);
  return runtime;
}

const LeanRuntime& LeanRuntime::opened() const {
  if (!deferred_) return *this;
  std::lock_guard lock(deferred_->mutex);
  // The lock is held while loading, so a second thread waits instead of loading again. The result
  // is set once, failed or not, so the returned reference stays valid while a copy holds Deferred.
  if (!deferred_->runtime) deferred_->runtime = open(deferred_->poster);
  return *deferred_->runtime;
}

bool LeanRuntime::isOpen() const {
  if (!deferred_) return true;
  std::lock_guard lock(deferred_->mutex);
  return deferred_->runtime.has_value();
}

bool LeanRuntime::expectedReady() const {
  // isOpen must come first, since availability and hasFactory would open a waiting library.
  if (!isOpen()) return true;
  return availability() == LeanAvailability::ready && hasFactory();
}

LeanRuntime LeanRuntime::unavailable(std::string reason) {
  LeanRuntime runtime;
  runtime.availability_ = LeanAvailability::libraryMissing;
  runtime.killSwitch_ = std::make_shared<lean::FakeKillSwitch>();
  runtime.denyList_ = std::make_shared<lean::FakeDenyList>();
  runtime.reason_ = std::move(reason);
  return runtime;
}

LeanRuntime LeanRuntime::withFactory(Factory factory,
                                     std::shared_ptr<lean::LeanKillSwitch> killSwitch,
                                     std::shared_ptr<lean::LeanDenyList> denyList) {
  LeanRuntime runtime;
  runtime.availability_ = LeanAvailability::ready;
  runtime.factory_ = std::move(factory);
  runtime.killSwitch_ = std::move(killSwitch);
  runtime.denyList_ = std::move(denyList);
  return runtime;
}

std::unique_ptr<LeanLinkConnection> LeanRuntime::createConnection(
    const lean::LeanConnectionConfig& config) const {
  const LeanRuntime& runtime = opened();
  if (!runtime.factory_)
    throw std::logic_error(runtime.reason_.value_or("The lean transport is unavailable"));
  return runtime.factory_(config);
}

}  // namespace qv::room_media
