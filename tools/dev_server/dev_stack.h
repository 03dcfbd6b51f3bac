#pragma once
// The whole local server stack on loopback, built from the test peers: one
// community server origin (HTTP API and the v2 WebSocket on one port, and
// the same over TLS with the stack's own authority), accounts and member
// tokens kept in a data folder, voice rooms with relayed audio, live chat,
// friends, conversations and calls, an HLS stream made at start, the pair
// relay and the group forwarder.
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::tools {

struct DevStackOptions {
  std::filesystem::path data;
  // None: the port the data folder remembers, else a free one. 0: a free one.
  std::optional<quint16> port;
  std::optional<quint16> tlsPort;
  std::string serverName = "Dev Lantern";
  // Where the local test-server offer is written, besides the data folder.
  std::vector<std::filesystem::path> offerFiles;
  // Sign-ups count as verified at once; off, the link waits in the mailbox.
  bool autoVerify = true;
  // How long a friend call rings before it ends as missed.
  uint16_t ringSeconds = 45;
  // One line per frame and HTTP request on stderr.
  bool verbose = false;
  // Failures to try a client's error paths by hand: the next `count`
  // requests of an HTTP path are answered with `status`.
  struct HttpFault {
    std::string path;
    int status = 503;
    int count = 1;
  };
  std::vector<HttpFault> faults;
};

// What a client needs to reach the stack.
struct DevStackInfo {
  std::string origin;     // "http://127.0.0.1:<port>"
  std::string tlsOrigin;  // "https://localhost:<port>"
  std::string serverId;
  std::string inviteCode;
  std::string inviteLink;  // the application's scheme
  std::string hlsStream;   // the stream's session id
  std::string caFile;
  std::string offerFile;  // the copy in the data folder
  std::string mailbox;
  std::string pairRelay, pairStream, forwarderUdp, forwarderStream;
};

class DevStack {
 public:
  explicit DevStack(DevStackOptions options);
  ~DevStack();
  DevStack(const DevStack&) = delete;
  DevStack& operator=(const DevStack&) = delete;

  // False with the reason in error() when any part cannot start.
  bool start();
  const std::string& error() const { return error_; }
  const DevStackInfo& info() const { return info_; }
  // "dev_server ready origin=... invite=..." on one line.
  std::string readyLine() const;
  // The same fields as a JSON object.
  std::string readyJson() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
  DevStackInfo info_;
  std::string error_;
};

}  // namespace qv::tools
