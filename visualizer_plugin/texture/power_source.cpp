/*
 * Reads the type and online attributes of each listed supply and reduces them to battery or mains.
 */
#include "visualizer_plugin/texture/power_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qvv {

namespace {

// The first line of a small sysfs attribute, without its newline; empty
// when it cannot be read.
std::string readAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[64];
  // One read of up to 64 bytes is enough for the short words compared here.
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  const auto end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.erase(end);
  return text;
}

}  // namespace

std::uint32_t SysfsPowerSource::state() const {
  DIR* dir = ::opendir(root_.c_str());
  if (!dir) return kPowerMains;
  bool mains = false;
  bool online = false;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips the directory's own "." and ".." entries.
    if (entry->d_name[0] == '.') continue;
    const std::string supply = root_ + "/" + entry->d_name;
    if (readAttribute(supply + "/type") != "Mains") continue;
    mains = true;
    if (readAttribute(supply + "/online") == "1") online = true;
  }
  ::closedir(dir);
  // One online mains supply outweighs others that are offline. With no mains supply listed, the
  // answer stays mains.
  return mains && !online ? kPowerBattery : kPowerMains;
}

}  // namespace qvv
