#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class QThread;

namespace qv::testing {

class FakeScreenSaver;
class FakeNetworkManager;

// A dbus-daemon of the test's own on a socket in a private folder, with the
// fake services served from a worker thread (so that blocking calls from
// the main thread are answered).
class FakeDesktopBus {
 public:
  FakeDesktopBus();
  ~FakeDesktopBus();
  FakeDesktopBus(const FakeDesktopBus&) = delete;
  FakeDesktopBus& operator=(const FakeDesktopBus&) = delete;

  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  const std::string& address() const { return address_; }

  // org.freedesktop.ScreenSaver
  int activeInhibits() const;
  int inhibitCalls() const;
  void setInhibitFails(bool fails);

  // org.freedesktop.NetworkManager: NMMetered (0 unknown, 1 yes, 2 no,
  // 3 guessed yes, 4 guessed no).
  void setMetered(uint32_t value);
  int meteredReads() const;
  void setNetworkManagerPresent(bool present);

 private:
  std::filesystem::path dir_;
  std::string address_;
  std::string connectionName_;
  pid_t daemon_ = -1;
  bool ok_ = false;
  std::string reason_;
  std::unique_ptr<QThread> thread_;
  FakeScreenSaver* screenSaver_ = nullptr;
  FakeNetworkManager* networkManager_ = nullptr;
};

}  // namespace qv::testing
