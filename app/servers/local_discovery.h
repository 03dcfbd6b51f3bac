#pragma once
// The local test-server offer: a developer's server on this machine writes
// $XDG_DATA_HOME/Quorvanta/local-server.json, and the offer in it is
// redeemed once per offered server. One check at a time.
#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::servers {

class ServerController;

// "$XDG_DATA_HOME/Quorvanta/local-server.json" ($HOME/.local/share when the
// variable is unset or relative); none without an absolute folder.
std::optional<std::filesystem::path> localDiscoveryPath();

class LocalDiscovery : public std::enable_shared_from_this<LocalDiscovery> {
 public:
  using FileReader =
      std::function<QCoro::Task<std::optional<std::string>>(std::optional<std::filesystem::path>)>;

  LocalDiscovery(std::shared_ptr<ServerController> controller, std::string clientId,
                 std::function<std::string()> displayName, FileReader reader = readLocalFile);

  // The name of the server just added, or none. `select`: whether it
  // becomes the selected server.
  QCoro::Task<std::optional<std::string>> check(bool select);
  bool running() const { return running_; }

  // The file's text when it exists and holds at most 16,384 bytes; none
  // without a path or on any failure. Without a path argument: the default.
  static QCoro::Task<std::optional<std::string>> readLocalFile(
      std::optional<std::filesystem::path> path);

 private:
  QCoro::Task<std::optional<std::string>> checkNow(bool select);

  std::shared_ptr<ServerController> controller_;
  std::string clientId_;
  std::function<std::string()> displayName_;
  FileReader reader_;
  bool running_ = false;
};

}  // namespace qv::servers
