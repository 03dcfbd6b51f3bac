/*
 * Checks the inputs of a connection and lays them out as two native records, a 240-byte session
 * record and a 96-byte connection record that points to it. The constructors reject wrong lengths,
 * which lets buildConnectionRecord copy fixed byte counts without looking again. The fields stay
 * public, so code that changes them after construction must keep those lengths. The returned
 * record is itself one of the blocks in keep and must not be freed separately.
 */
#include "lean/lean_connection_config.h"

#include <cstring>

#include "lean/lean_alloc.h"
#include "lean/lean_device_key.h"
#include "lean/lean_exception.h"
#include "lean/lean_kill_switch.h"
#include "lean/lean_record.h"

namespace qv::lean {
namespace {

// Each size is both the number of bytes allocated and the value written at offset 0 of its record,
// so the two stay in step.
constexpr size_t kSessionSize = 240;
constexpr size_t kConnSize = 96;

// The block is listed in keep at once, so an exception later in the build still leaves it where
// the caller can free it.
uint8_t* block(std::vector<void*>& keep, size_t bytes) {
  auto* p = static_cast<uint8_t*>(leanCalloc(bytes));
  keep.push_back(p);
  return p;
}

char* text(std::vector<void*>& keep, const std::string& s) {
  char* p = leanCString(s);
  keep.push_back(p);
  return p;
}

// An array of pointers to texts; an empty list still gets one slot.
const char** textList(std::vector<void*>& keep, const std::vector<std::string>& items) {
  // The array has no closing null and does not hold its own length, so the record must carry the
  // count in a separate field. Three items take 24 bytes with 8-byte pointers.
  auto** list = reinterpret_cast<const char**>(
      block(keep, sizeof(char*) * std::max<size_t>(1, items.size())));
  for (size_t i = 0; i < items.size(); ++i) list[i] = text(keep, items[i]);
  return list;
}

}  // namespace

LeanSessionConfig::LeanSessionConfig(LeanRole role, std::vector<uint8_t> sessionId,
                                     std::vector<uint8_t> psk,
                                     std::shared_ptr<LeanDeviceKey> deviceKey,
                                     std::vector<std::vector<uint8_t>> expectedPeerKeys,
                                     std::shared_ptr<LeanKillSwitch> killSwitch,
                                     std::shared_ptr<LeanDenyList> denyList,
                                     LeanLinkClass linkClass)
    : role(role),
      sessionId(std::move(sessionId)),
      psk(std::move(psk)),
      deviceKey(std::move(deviceKey)),
      expectedPeerKeys(std::move(expectedPeerKeys)),
      killSwitch(std::move(killSwitch)),
      denyList(std::move(denyList)),
      linkClass(linkClass) {
  // The this-> is needed: the plain name means the parameter, which the initializer list has moved
  // from and left empty.
  if (this->sessionId.size() != 16)
    throw LeanArgumentError("sessionId", "must be 16 bytes",
                            std::to_string(this->sessionId.size()));
  if (this->psk.size() != 32)
    throw LeanArgumentError("psk", "must be 32 bytes", std::to_string(this->psk.size()));
  // An empty list passes, and the session record then carries a key count of 0.
  for (const auto& k : this->expectedPeerKeys) {
    if (k.size() != 32)
      throw LeanArgumentError("expectedPeerKeys", "expected peer keys are 32 bytes",
                              std::to_string(k.size()));
  }
}

LeanRelayAllocation::LeanRelayAllocation(std::string address, uint32_t allocationId,
                                         std::vector<std::vector<uint8_t>> tokens)
    : address(std::move(address)), allocationId(allocationId) {
  // The count is tested first, so tokens[0] and tokens[1] are not touched in a shorter list.
  if (tokens.size() != 2 || tokens[0].size() != 16 || tokens[1].size() != 16)
    throw LeanArgumentError("legTokens", "legTokens must be two 16 byte tokens (leg 0, leg 1)");
  // Leg 0 fills bytes 0 to 15 and leg 1 bytes 16 to 31, so the order of the tokens matters.
  std::memcpy(legTokens.data(), tokens[0].data(), 16);
  std::memcpy(legTokens.data() + 16, tokens[1].data(), 16);
}

uint8_t* buildConnectionRecord(const LeanConnectionConfig& config, const LeanLibrary& library,
                               std::vector<void*>& keep) {
  const LeanSessionConfig& s = config.session;
  // The cast yields null both for an empty pointer and for another implementation, so one test
  // covers both. The library is compared too, because the handle written below belongs to the
  // library that made it.
  const auto* kill = dynamic_cast<const NativeLeanKillSwitch*>(s.killSwitch.get());
  if (!kill || &kill->library() != &library)
    throw LeanArgumentError("killSwitch", "killSwitch must come from LeanLibrary.createKillSwitch");
  const auto* deny = dynamic_cast<const NativeLeanDenyList*>(s.denyList.get());
  if (!deny || &deny->library() != &library)
    throw LeanArgumentError("denyList", "denyList must come from LeanLibrary.createDenyList");
  if (!s.deviceKey) throw LeanArgumentError("deviceKey", "a device key is needed");

  uint8_t* sr = block(keep, kSessionSize);
  record::put<uint32_t>(sr, 0, kSessionSize);
  record::put<uint32_t>(sr, 4, s.role == LeanRole::initiator ? 0 : 1);
  // Three fixed fields lie back to back: the session id at 8 to 23, the psk at 24 to 55 and the
  // public key at 56 to 87, with the pointers starting at 88. A vector shorter than its field
  // would be read past its end.
  std::memcpy(sr + 8, s.sessionId.data(), 16);
  std::memcpy(sr + 24, s.psk.data(), 32);
  const auto pub = s.deviceKey->publicKey();
  std::memcpy(sr + 56, pub.data(), 32);
  record::putPointer(sr, 88, text(keep, ""));
  record::putPointer(sr, 96, text(keep, ""));
  record::putPointer(sr, 104, textList(keep, {"lean1"}));
  record::put<uint64_t>(sr, 112, 1);
  // Keys are packed without gaps: two keys take 64 bytes and the second starts at 32. With no keys
  // one byte is still allocated.
  uint8_t* keys = block(keep, std::max<size_t>(1, 32 * s.expectedPeerKeys.size()));
  for (size_t i = 0; i < s.expectedPeerKeys.size(); ++i)
    std::memcpy(keys + 32 * i, s.expectedPeerKeys[i].data(), 32);
  record::putPointer(sr, 120, keys);
  record::put<uint64_t>(sr, 128, s.expectedPeerKeys.size());
  record::putPointer(sr, 136, block(keep, 1));
  record::put<uint64_t>(sr, 168, kill->handle());
  record::put<uint64_t>(sr, 176, deny->handle());
  // The enum's order is the wire value here: wired is 0 and unknown is 3. Reordering LeanLinkClass
  // would change what the library receives.
  record::put<uint32_t>(sr, 212, static_cast<uint32_t>(s.linkClass));

  uint8_t* cr = block(keep, kConnSize);
  record::put<uint32_t>(cr, 0, kConnSize);
  record::put<uint32_t>(cr, 4, config.noLocalAddresses ? 4 : 0);
  record::putPointer(cr, 8, sr);
  record::putPointer(cr, 16, textList(keep, config.localAddresses));
  record::put<uint64_t>(cr, 24, config.localAddresses.size());
  record::putPointer(cr, 32, textList(keep, config.stunServers));
  record::put<uint64_t>(cr, 40, config.stunServers.size());
  return cr;
}

}  // namespace qv::lean
