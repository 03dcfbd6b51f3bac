/*
 * Lays out a fake network interface's folder under a root chosen by the caller, so that code
 * reading such a tree can be run against invented interfaces.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::audio::testing {

// One interface folder of a fake /sys/class/net.
struct FakeInterface {
  std::string operstate = "up";
  std::string type = "1";
  bool device = true;
  bool wireless = false;
  bool phy80211 = false;
  bool tun = false;
  std::string devtype;
};

// A second call with the same name rewrites the plain files but leaves marker folders from the
// first call in place.
inline void addInterface(const std::filesystem::path& root, const std::string& name,
                         const FakeInterface& i) {
  const auto dir = root / name;
  // Must come first, as an ofstream doesn't create missing folders.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "operstate") << i.operstate << "\n";
  std::ofstream(dir / "type") << i.type << "\n";
  if (i.device) std::filesystem::create_directories(dir / "device");
  if (i.wireless) std::filesystem::create_directories(dir / "wireless");
  if (i.phy80211) std::filesystem::create_directories(dir / "phy80211");
  if (i.tun) std::ofstream(dir / "tun_flags") << "0x1001\n";
  std::ofstream uevent(dir / "uevent");
  uevent << "INTERFACE=" << name << "\n";
  if (!i.devtype.empty()) uevent << "DEVTYPE=" << i.devtype << "\n";
}

}  // namespace qv::audio::testing
