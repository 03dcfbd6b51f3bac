#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::audio {

// Keeps the display from sleeping through the desktop's screen-saver
// service (org.freedesktop.ScreenSaver Inhibit/UnInhibit). Platform thread.
class DisplayAwake {
 public:
  // An empty address means the session bus.
  explicit DisplayAwake(std::string busAddress = {});
  ~DisplayAwake();
  DisplayAwake(const DisplayAwake&) = delete;
  DisplayAwake& operator=(const DisplayAwake&) = delete;

  // false when the service refused or could not be reached. Letting the
  // display sleep forgets the request even when the withdrawal fails.
  bool set(bool awake);
  bool held() const { return cookie_.has_value(); }

 private:
  std::string address_;
  std::string connectionName_;
  std::optional<uint32_t> cookie_;
};

}  // namespace qv::audio
