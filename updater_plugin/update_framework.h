#pragma once
// The update framework: checks the signed feed over HTTPS, downloads and
// verifies packages and launches the installer, all on a thread of its
// own. Callbacks run on that thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "updater_plugin/update_core.h"

namespace quorvanta_updater {

struct UpdateFrameworkConfig {
  std::string feedUrl;                  // https only
  std::vector<std::uint8_t> publicKey;  // Ed25519, 32 bytes
  std::string appName;
  std::string appVersion;
  // PEM certificates that alone vouch for the server; empty: the system's.
  std::vector<std::string> trustedCertificatesPem;
  std::filesystem::path downloadFolder;
  std::filesystem::path skippedVersionFile;
  std::filesystem::path installerProgram;  // "hushlantern-update"
  std::filesystem::path installTarget;     // the installed program's folder
  std::string programName;                 // started again after the install
  int transferTimeoutMs = 30'000;
  long installerWaitPid = 0;  // 0: this process
};

struct UpdateCallbacks {
  std::function<void(const UpdateInfo&)> found;
  std::function<void()> notFound;
  std::function<void(const std::string& message)> error;
  // A shown update or result window was left: cancelled, skipped, later
  // or dismissed.
  std::function<void()> closed;
  std::function<void(double fraction)> progress;
  std::function<bool()> canShutdown;
  // The installer runs; the application must quit now.
  std::function<void()> shutdownRequest;
};

// The framework's own windows for checks the user started. Each answer may
// be given on any thread, once.
class UpdateDialogs {
 public:
  enum class Choice { install, skip, later };
  virtual ~UpdateDialogs() = default;
  virtual void askInstall(const UpdateInfo& info, std::function<void(Choice)> answer) = 0;
  virtual void showUpToDate(std::function<void()> closed) = 0;
  virtual void showError(const std::string& message, std::function<void()> closed) = 0;
};

class UpdateFramework {
 public:
  UpdateFramework(UpdateFrameworkConfig config, UpdateCallbacks callbacks,
                  std::shared_ptr<UpdateDialogs> dialogs);
  // Stops the thread; an unfinished download is removed.
  ~UpdateFramework();
  UpdateFramework(const UpdateFramework&) = delete;
  UpdateFramework& operator=(const UpdateFramework&) = delete;

  // A feed address and a public key are set.
  bool configured() const;

  // Each call queues one check; checks run one after another.
  // Reports through found, notFound or error only; a skipped version
  // counts as not found.
  void checkWithoutUi();
  // The user's check: a result window follows every outcome.
  void checkWithUi();
  // Installs a found update without asking.
  void checkWithUiAndInstall();

 private:
  class Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace quorvanta_updater
