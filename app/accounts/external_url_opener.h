#pragma once
// Opens account web pages in the user's browser; https addresses only.
#include <string>

namespace qv::account {

class ExternalUrlOpener {
 public:
  virtual ~ExternalUrlOpener() = default;
  // True when the system opened the address. Never raises.
  virtual bool open(const std::string& address) = 0;
};

// Over the desktop's URL handler (xdg-open on Linux).
class UrlLauncherOpener final : public ExternalUrlOpener {
 public:
  bool open(const std::string& address) override;
};

}  // namespace qv::account
