#pragma once
// The opened transport library, or the inert substitute when it cannot be
// loaded: the kill switch, the deny list and the factory of connections.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lean/lean_connection_config.h"
#include "lean/lean_kill_switch.h"
#include "room_media/lean/lean_link_connection.h"

namespace qv::base {
class ThreadSafePoster;
}
namespace qv::lean {
class LeanLibrary;
}

namespace qv::room_media {

enum class LeanAvailability { ready, platformUnsupported, libraryMissing };

class LeanRuntime {
 public:
  using Factory =
      std::function<std::unique_ptr<LeanLinkConnection>(const lean::LeanConnectionConfig&)>;

  // Opens the library where LeanLibrary::open looks for it;
  // never fails: a library that cannot be opened gives the substitute.
  static LeanRuntime open(base::ThreadSafePoster& poster);
  static LeanRuntime unavailable(std::string reason);
  // A ready runtime over a factory of our own (tests, tools).
  static LeanRuntime withFactory(Factory factory, std::shared_ptr<lean::LeanKillSwitch> killSwitch,
                                 std::shared_ptr<lean::LeanDenyList> denyList);

  // Throws std::logic_error with the reason without a factory.
  std::unique_ptr<LeanLinkConnection> createConnection(
      const lean::LeanConnectionConfig& config) const;

  LeanAvailability availability() const noexcept { return availability_; }
  const std::optional<std::string>& reason() const noexcept { return reason_; }
  bool hasFactory() const noexcept { return static_cast<bool>(factory_); }
  // The server connection's QUIC client needs interface minor version 2.
  bool offersQuicClient() const noexcept { return quicClient_; }
  const std::shared_ptr<lean::LeanKillSwitch>& killSwitch() const noexcept { return killSwitch_; }
  const std::shared_ptr<lean::LeanDenyList>& denyList() const noexcept { return denyList_; }
  const std::shared_ptr<lean::LeanLibrary>& library() const noexcept { return library_; }

 private:
  LeanAvailability availability_ = LeanAvailability::libraryMissing;
  std::shared_ptr<lean::LeanKillSwitch> killSwitch_;
  std::shared_ptr<lean::LeanDenyList> denyList_;
  std::optional<std::string> reason_;
  Factory factory_;
  std::shared_ptr<lean::LeanLibrary> library_;
  bool quicClient_ = false;
};

}  // namespace qv::room_media
