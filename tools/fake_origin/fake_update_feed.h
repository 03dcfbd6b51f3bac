#pragma once
// The update feed of a fake origin: a signed feed, its detached signature
// and the packages, under "/downloads/lantern/linux/", signed with an
// Ed25519 key pair made for the test.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::tools {

class FakeOrigin;

class FakeUpdateFeed {
 public:
  static constexpr const char* kFeedPath = "/downloads/lantern/linux/update-feed.json";

  explicit FakeUpdateFeed(FakeOrigin& origin);
  ~FakeUpdateFeed();
  FakeUpdateFeed(const FakeUpdateFeed&) = delete;
  FakeUpdateFeed& operator=(const FakeUpdateFeed&) = delete;

  std::vector<std::uint8_t> publicKey() const;
  QByteArray sign(const QByteArray& data) const;  // 64 bytes

  // Serves a release whose package is `package`; the feed names its exact
  // length and signature unless told otherwise.
  struct Release {
    QByteArray version;
    QByteArray build;
    QByteArray package;
    std::int64_t announcedLength = -1;  // -1: the package's length
    bool badPackageSignature = false;
    bool badFeedSignature = false;
  };
  void publish(const Release& release);
  // Serves this text as the feed, signed.
  void publishFeedText(const QByteArray& feed);

  QString feedUrl() const;
  QByteArray packagePath(const QByteArray& version) const;
  int packageRequests() const;

 private:
  struct Key;
  FakeOrigin& origin_;
  std::unique_ptr<Key> key_;
};

}  // namespace qv::tools
