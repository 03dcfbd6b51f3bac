// The fake origin's session endpoints behind a header of their own: its
// FakeRequest and the fake server's cannot meet in one file.
#pragma once

#include <QByteArray>
#include <QUrl>

#include <memory>

namespace qv::v2cli::testing {

class SessionOriginPeer {
 public:
  SessionOriginPeer();
  ~SessionOriginPeer();
  bool start();
  QUrl httpUrl() const;
  // The token was issued by this origin.
  bool issued(const QByteArray& token) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::v2cli::testing
