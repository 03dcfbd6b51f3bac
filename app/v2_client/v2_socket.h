#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace qv::v2 {

// What a carrier reports; listen() is called once.
struct V2SocketEvents {
  std::function<void(const QByteArray&)> message;  // one whole frame
  std::function<void(const std::string&)> error;
  std::function<void()> ended;  // after the last event
};

// The carrier under a server connection: whole frames in both directions.
class V2Socket {
 public:
  virtual ~V2Socket() = default;
  virtual void listen(V2SocketEvents events) = 0;
  virtual void send(const QByteArray& frame) = 0;
  virtual QCoro::Task<> close(int code = 1000, QString reason = {}) = 0;
  // None while open.
  virtual std::optional<int> closeCode() const = 0;
};

// The server refused the WebSocket upgrade: reason "upgrade", "subprotocol"
// or "certificate"; the HTTP status of a reply other than 101.
class V2UpgradeRefused : public std::runtime_error {
 public:
  V2UpgradeRefused(std::string reason, std::optional<int> status)
      : std::runtime_error("V2UpgradeRefused(" + reason + ", " +
                           (status ? std::to_string(*status) : std::string("null")) + ")"),
        reason_(std::move(reason)),
        status_(status) {}
  const std::string& reason() const { return reason_; }
  std::optional<int> status() const { return status_; }

 private:
  std::string reason_;
  std::optional<int> status_;
};

}  // namespace qv::v2
