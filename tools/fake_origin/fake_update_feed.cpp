/*
 * Publishes signed update releases on a FakeOrigin. The constructor makes an Ed25519 key pair, and
 * sign() uses it for both the packages and the feed text. publish() builds the feed JSON, passes
 * it to publishFeedText(), which serves it with a detached base64 signature, and then serves the
 * package itself. The handlers hold copies of their data, so a release may be destroyed once
 * published, but the origin must outlive this object.
 */
#include "fake_update_feed.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "fake_origin.h"

namespace qv::tools {

// Owns the key pair. Freeing a null key is a no-op, so this also holds when the constructor throws
// before a key exists.
struct FakeUpdateFeed::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

FakeUpdateFeed::FakeUpdateFeed(FakeOrigin& origin)
    : origin_(origin), key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
}

// Defined here because unique_ptr needs the complete Key type to delete it, and the header merely
// declares Key.
FakeUpdateFeed::~FakeUpdateFeed() = default;

std::vector<std::uint8_t> FakeUpdateFeed::publicKey() const {
  std::vector<std::uint8_t> out(32);
  std::size_t size = out.size();
  EVP_PKEY_get_raw_public_key(key_->pkey, out.data(), &size);
  return out;
}

QByteArray FakeUpdateFeed::sign(const QByteArray& data) const {
  QByteArray signature(64, '\0');
  std::size_t size = 64;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument stays null because Ed25519 hashes internally; it also requires the
  // one-shot EVP_DigestSign call instead of incremental updates.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<std::size_t>(data.size()));
  EVP_MD_CTX_free(ctx);
  return signature;
}

QByteArray FakeUpdateFeed::packagePath(const QByteArray& version) const {
  return "/downloads/lantern/linux/hushlantern-" + version + ".tar";
}

QString FakeUpdateFeed::feedUrl() const {
  return origin_.httpsUrl(kFeedPath).toString();
}

int FakeUpdateFeed::packageRequests() const {
  int count = 0;
  for (const auto& request : origin_.requests()) {
    if (request.path.endsWith(".tar")) ++count;
  }
  return count;
}

void FakeUpdateFeed::publishFeedText(const QByteArray& feed) {
  origin_.setHandler(kFeedPath,
                     [feed](const FakeHttpRequest&) { return FakeResponse::json(200, feed); });
  // Signs the very bytes that are served; reformatting the JSON afterwards would break
  // verification.
  QByteArray signature = sign(feed).toBase64();
  origin_.setHandler(QByteArray(kFeedPath) + ".sig", [signature](const FakeHttpRequest&) {
    FakeResponse r;
    r.body = signature;
    r.headers = {{"content-type", "text/plain"}};
    return r;
  });
}

void FakeUpdateFeed::publish(const Release& release) {
  QByteArray path = packagePath(release.version);
  QByteArray packageSignature =
      sign(release.badPackageSignature ? release.package + "x" : release.package);
  nlohmann::json feed = {
      {"version", release.version.toStdString()},
      {"build", release.build.toStdString()},
      {"url", origin_.httpsUrl(QString::fromLatin1(path)).toString().toStdString()},
      {"length", release.announcedLength >= 0 ? release.announcedLength : release.package.size()},
      {"signature", packageSignature.toBase64().toStdString()}};
  QByteArray text = QByteArray::fromStdString(feed.dump());
  publishFeedText(text);
  // Must follow publishFeedText(), which has just installed the matching signature on this same
  // path.
  if (release.badFeedSignature) {
    QByteArray wrong = sign(text + " ").toBase64();
    origin_.setHandler(QByteArray(kFeedPath) + ".sig", [wrong](const FakeHttpRequest&) {
      FakeResponse r;
      r.body = wrong;
      return r;
    });
  }
  QByteArray package = release.package;
  origin_.setHandler(path, [package](const FakeHttpRequest&) {
    FakeResponse r;
    r.body = package;
    r.headers = {{"content-type", "application/x-tar"}};
    return r;
  });
}

}  // namespace qv::tools
