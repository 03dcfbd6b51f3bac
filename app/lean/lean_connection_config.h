#pragma once
// What one lean peer connection is made from, and its native records.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::lean {

class LeanDeviceKey;
class LeanKillSwitch;
class LeanDenyList;
class LeanLibrary;

enum class LeanRole { initiator, responder };
enum class LeanLinkClass { wired, wifi, cellular, unknown };

// Checked when made (LeanArgumentError): sessionId 16 bytes ("must be 16
// bytes"), psk 32 bytes ("must be 32 bytes"), expected keys 32 bytes each.
struct LeanSessionConfig {
  LeanSessionConfig(LeanRole role, std::vector<uint8_t> sessionId, std::vector<uint8_t> psk,
                    std::shared_ptr<LeanDeviceKey> deviceKey,
                    std::vector<std::vector<uint8_t>> expectedPeerKeys,
                    std::shared_ptr<LeanKillSwitch> killSwitch,
                    std::shared_ptr<LeanDenyList> denyList, LeanLinkClass linkClass);
  LeanRole role;
  std::vector<uint8_t> sessionId;
  std::vector<uint8_t> psk;
  std::shared_ptr<LeanDeviceKey> deviceKey;
  std::vector<std::vector<uint8_t>> expectedPeerKeys;
  std::shared_ptr<LeanKillSwitch> killSwitch;
  std::shared_ptr<LeanDenyList> denyList;
  LeanLinkClass linkClass;
};

struct LeanConnectionConfig {
  LeanSessionConfig session;
  std::vector<std::string> localAddresses;
  bool noLocalAddresses = false;
  std::vector<std::string> stunServers;  // "host:port"
};

// A relay grant: exactly two 16-byte leg tokens (leg 0, leg 1).
struct LeanRelayAllocation {
  LeanRelayAllocation(std::string address, uint32_t allocationId,
                      std::vector<std::vector<uint8_t>> legTokens);
  std::string address;
  uint32_t allocationId;
  std::array<uint8_t, 32> legTokens{};
};

struct AudioFlags {
  bool marked = false;
  int frameMs = 20;  // 20 or 40
  // The flag bits of a send: 4 for 40 ms, plus 2 when marked.
  uint8_t bits() const noexcept {
    return static_cast<uint8_t>((frameMs == 40 ? 4 : 0) | (marked ? 2 : 0));
  }
};

// The native records in leanCalloc memory. Every block goes into keep,
// which the caller frees after the library call, whatever happened. The
// kill switch and deny list must be the native ones of library, else
// LeanArgumentError "killSwitch must come from LeanLibrary.createKillSwitch"
// or "denyList must come from LeanLibrary.createDenyList".
uint8_t* buildConnectionRecord(const LeanConnectionConfig& config, const LeanLibrary& library,
                               std::vector<void*>& keep);

}  // namespace qv::lean
