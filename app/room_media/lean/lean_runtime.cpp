#include "room_media/lean/lean_runtime.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>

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
    runtime.quicClient_ = (library->abiVersion() & 0xFFFF) >= 2;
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
  if (!factory_) throw std::logic_error(reason_.value_or("The lean transport is unavailable"));
  return factory_(config);
}

}  // namespace qv::room_media
