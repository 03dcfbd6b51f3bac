#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qv::toydev {

// The library's error: a kind and a display text. The display text is what
// reaches users of the library; the diagnostic form names the kind too.
struct Error {
  enum class Kind {
    Config,         // device database or configuration
    DeviceManager,  // building the device manager
    Server,         // building the server
    Handshake,      // the client could not connect
    NotConnected,   // the client or the device is gone
    UnknownDevice,
    Unsupported,     // the device cannot do what was asked
    Connection,      // a hardware manager's connection error
    DeviceSpecific,  // a hardware manager's own error
    InvalidEndpoint,
    Protocol,  // a message the protocol cannot read
    Io,        // a read or write failed
  };
  Kind kind = Kind::Io;
  std::string message;

  const std::string& display() const { return message; }
  std::string debug() const;
};

const char* kindName(Error::Kind kind);

template <class T>
class Result {
 public:
  // Asio default-constructs results it has not received yet.
  Result() : v_(std::in_place_index<1>, Error{Error::Kind::Io, "no result"}) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status okStatus() {
  return Status(Unit{});
}
inline Error makeError(Error::Kind kind, std::string message) {
  return Error{kind, std::move(message)};
}

}  // namespace qv::toydev
