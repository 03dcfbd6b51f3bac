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
  // The same, opened at its first use (a connection, the kill switch, the
  // deny list, the library itself, or a question about its readiness):
  // the library and the TLS stack it brings stay out of a process that
  // never needs them. A file that is not there at all fails at once, as
  // open does. The poster must outlive the runtime's copies.
  static LeanRuntime openOnFirstUse(base::ThreadSafePoster& poster);
  static LeanRuntime unavailable(std::string reason);
  // A ready runtime over a factory of our own (tests, tools).
  static LeanRuntime withFactory(Factory factory, std::shared_ptr<lean::LeanKillSwitch> killSwitch,
                                 std::shared_ptr<lean::LeanDenyList> denyList);

  // Throws std::logic_error with the reason without a factory.
  std::unique_ptr<LeanLinkConnection> createConnection(
      const lean::LeanConnectionConfig& config) const;

  // Each of these opens a runtime made by openOnFirstUse.
  LeanAvailability availability() const { return opened().availability_; }
  const std::optional<std::string>& reason() const { return opened().reason_; }
  bool hasFactory() const { return static_cast<bool>(opened().factory_); }
  // The server connection's QUIC client needs interface minor version 2.
  bool offersQuicClient() const { return opened().quicClient_; }
  const std::shared_ptr<lean::LeanKillSwitch>& killSwitch() const { return opened().killSwitch_; }
  const std::shared_ptr<lean::LeanDenyList>& denyList() const { return opened().denyList_; }
  const std::shared_ptr<lean::LeanLibrary>& library() const { return opened().library_; }

  // Whether the runtime is ready or, not opened yet, expected to be; never
  // opens (for what the start sets up before any use).
  bool expectedReady() const;
  // False only while a runtime made by openOnFirstUse waits for its use.
  bool isOpen() const;

 private:
  struct Deferred;
  const LeanRuntime& opened() const;

  std::shared_ptr<Deferred> deferred_;
  LeanAvailability availability_ = LeanAvailability::libraryMissing;
  std::shared_ptr<lean::LeanKillSwitch> killSwitch_;
  std::shared_ptr<lean::LeanDenyList> denyList_;
  std::optional<std::string> reason_;
  Factory factory_;
  std::shared_ptr<lean::LeanLibrary> library_;
  bool quicClient_ = false;
};

}  // namespace qv::room_media
