// The stack's certificate authority as the program's TLS stacks see it (Qt
// over OpenSSL for the HTTP client and the v2 connection, GnuTLS set up as
// the transport library's relay streams set it up): loopback names only.
// A data folder of an older stack moves to such an authority on its next
// start, and every file the stack keeps is private to the user.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dev_server/dev_authority.h"
#include "dev_server/front_door.h"

// A namespace of its own: the test sources are compiled as one.
namespace qv::tools::authority_tests {
namespace {

namespace fs = std::filesystem;
constexpr int kBoundMs = 30000;

struct Pem {
  QByteArray cert;
  QByteArray key;
};

QByteArray readAll(const fs::path& path) {
  QFile f(QString::fromStdString(path.string()));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const fs::path& path, const QByteArray& bytes, fs::perms mode) {
  std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
  fs::permissions(path, mode);
}

// A certificate signed by `issuer` (by its own key when none), with the
// extensions given as OpenSSL writes them in a configuration file.
Pem issue(const char* commonName, const std::vector<std::pair<int, const char*>>& extensions,
          const Pem* issuer = nullptr) {
  using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
  using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
  const auto bio = [](const QByteArray& pem) {
    return Bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), BIO_free);
  };
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  Cert issuerCert(
      issuer ? PEM_read_bio_X509(bio(issuer->cert).get(), nullptr, nullptr, nullptr) : nullptr,
      X509_free);
  Key issuerKey(
      issuer ? PEM_read_bio_PrivateKey(bio(issuer->key).get(), nullptr, nullptr, nullptr) : nullptr,
      EVP_PKEY_free);
  X509* signer = issuer ? issuerCert.get() : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : extensions) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    EXPECT_NE(ext, nullptr) << value;
    if (ext) X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256());
  const auto bytes = [](BIO* b) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    return QByteArray(data, static_cast<qsizetype>(n));
  };
  Bio certOut(BIO_new(BIO_s_mem()), BIO_free), keyOut(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(certOut.get(), cert.get());
  PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return Pem{bytes(certOut.get()), bytes(keyOut.get())};
}

Pem serverCertificate(const Pem& authority, const char* commonName, const char* names) {
  std::vector<std::pair<int, const char*>> extensions = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_authority_key_identifier, "keyid:always"}};
  if (names) extensions.emplace_back(NID_subject_alt_name, names);
  return issue(commonName, extensions, &authority);
}

// Whether Qt's TLS, trusting the file's authorities besides the system's as
// the program does at start, completes a handshake with the server for the
// host.
bool qtAccepts(quint16 port, const QString& host, const QString& caFile) {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.addCaCertificates(QSslCertificate::fromPath(caFile));
  QSslSocket socket;
  socket.setSslConfiguration(config);
  QEventLoop loop;
  QObject::connect(&socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, &QEventLoop::quit);
  QTimer::singleShot(kBoundMs, &loop, &QEventLoop::quit);
  socket.connectToHostEncrypted("127.0.0.1", port, host);
  loop.exec();
  return socket.isEncrypted();
}

// The same through GnuTLS: the system's trust and the file, the host checked
// by the library, the name sent only when it is one. The handshake blocks,
// so it runs on a thread of its own while this one serves it.
bool gnutlsAccepts(quint16 port, const std::string& host, const std::string& caFile) {
  bool accepted = false;
  QEventLoop loop;
  std::thread client([&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    gnutls_certificate_credentials_t creds = nullptr;
    gnutls_session_t session = nullptr;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        gnutls_certificate_allocate_credentials(&creds) == 0 &&
        gnutls_init(&session, GNUTLS_CLIENT) == 0) {
      gnutls_certificate_set_x509_system_trust(creds);
      gnutls_certificate_set_x509_trust_file(creds, caFile.c_str(), GNUTLS_X509_FMT_PEM);
      gnutls_set_default_priority(session);
      gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, creds);
      unsigned char address[16];
      if (inet_pton(AF_INET, host.c_str(), address) != 1 &&
          inet_pton(AF_INET6, host.c_str(), address) != 1)
        gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size());
      gnutls_session_set_verify_cert(session, host.c_str(), 0);
      gnutls_transport_set_int(session, fd);
      gnutls_handshake_set_timeout(session, kBoundMs);
      int result;
      do {
        result = gnutls_handshake(session);
      } while (result < 0 && gnutls_error_is_fatal(result) == 0);
      accepted = result == 0;
    }
    if (session) gnutls_deinit(session);
    if (creds) gnutls_certificate_free_credentials(creds);
    if (fd >= 0) ::close(fd);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  client.join();
  return accepted;
}

TEST(DevAuthority, VouchesForLoopbackNamesOnlyInBothTlsStacks) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path folder = dir.path().toStdString();
  std::string error;
  const auto authority = DevAuthority::loadOrMake(folder, &error);
  ASSERT_TRUE(authority) << error;
  const Pem ca{authority->caPem, readAll(folder / "ca-key.pem")};
  const std::string caFile = authority->caFile.string();

  struct Case {
    const char* name;
    const char* commonName;
    const char* names;  // none: the subject's name alone
    const char* host;
    bool accepted;
  };
  const Case cases[] = {
      {"localhost", "localhost", "DNS:localhost", "localhost", true},
      {"127.0.0.1", "localhost", "IP:127.0.0.1", "127.0.0.1", true},
      {"::1", "localhost", "IP:::1", "::1", true},
      {"another name", "accounts.example.org", "DNS:accounts.example.org", "accounts.example.org",
       false},
      {"another address", "localhost", "IP:10.0.0.1", "10.0.0.1", false},
      {"another name in the subject alone", "accounts.example.org", nullptr, "accounts.example.org",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pem leaf = serverCertificate(ca, c.commonName, c.names);
    FrontDoor door(1, 1);
    const FrontIdentity identity{leaf.cert + ca.cert, leaf.key};
    ASSERT_TRUE(door.listen(0, &identity));
    EXPECT_EQ(qtAccepts(door.port(), c.host, QString::fromStdString(caFile)), c.accepted);
    EXPECT_EQ(gnutlsAccepts(door.port(), c.host, caFile), c.accepted);
  }

  // Kept from one start to the next.
  const auto again = DevAuthority::loadOrMake(folder, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->caPem, authority->caPem);
  EXPECT_EQ(again->serverPem, authority->serverPem);
}

// The program on a data folder, until it is ready.
class Stack {
 public:
  explicit Stack(const fs::path& data) : ready_(data.parent_path() / "ready.json") {
    process_.setProgram(QV_DEV_SERVER);
    process_.setArguments({"--data", QString::fromStdString(data.string()), "--port", "0",
                           "--tls-port", "0", "--ready-file",
                           QString::fromStdString(ready_.string())});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    while (!process_.readAllStandardOutput().contains("dev_server ready") &&
           process_.waitForReadyRead(kBoundMs)) {
    }
    fields_ = nlohmann::json::parse(readAll(ready_).toStdString(), nullptr, false);
  }
  ~Stack() {
    process_.terminate();
    if (!process_.waitForFinished(kBoundMs)) process_.kill();
    process_.waitForFinished(kBoundMs);
  }
  QString field(const char* name) const {
    return fields_.is_object() ? QString::fromStdString(fields_.value(name, "")) : QString();
  }
  const fs::path& readyFile() const { return ready_; }

 private:
  fs::path ready_;
  QProcess process_;
  nlohmann::json fields_;
};

// Over a connection of its own: a kept-alive one was admitted by another trust.
int statusOf(const QNetworkRequest& request, const QByteArray& body = {}) {
  QNetworkAccessManager net;
  QNetworkReply* reply = body.isEmpty() ? net.get(request) : net.post(request, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(kBoundMs, &loop, &QEventLoop::quit);
  loop.exec();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  reply->deleteLater();
  return status;
}

int signUp(const QString& origin, const std::string& name) {
  QNetworkRequest request(QUrl(origin + "/api/accounts/signup"));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  const nlohmann::json body = {
      {"username", name}, {"email", name + "@example.org"}, {"password", "a long enough password"}};
  return statusOf(request, QByteArray::fromStdString(body.dump()));
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(DevServerFiles, AnOlderFolderGetsAConstrainedAuthorityAndEveryFileIsPrivate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path data = fs::path(dir.path().toStdString()) / "data";
  fs::create_directories(data / "tls");
  // What a stack made before its authority had name constraints, written
  // under an ordinary umask.
  const Pem old =
      issue("Dev server local authority", {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                           {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                           {NID_subject_key_identifier, "hash"}});
  const Pem oldServer = serverCertificate(old, "localhost", "DNS:localhost,IP:127.0.0.1");
  const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read;
  writeAll(data / "tls" / "ca.pem", old.cert, readable);
  writeAll(data / "tls" / "ca-key.pem", old.key, fs::perms::owner_read | fs::perms::owner_write);
  writeAll(data / "tls" / "server.pem", oldServer.cert, readable);
  writeAll(data / "tls" / "server-key.pem", oldServer.key,
           fs::perms::owner_read | fs::perms::owner_write);
  writeAll(data / "mailbox.jsonl", "{}\n", readable);

  Stack stack(data);
  ASSERT_FALSE(stack.field("tlsOrigin").isEmpty());
  // The same file, so a program told to trust it trusts the new authority.
  EXPECT_EQ(fs::path(stack.field("caFile").toStdString()), data / "tls" / "ca.pem");
  EXPECT_NE(readAll(data / "tls" / "ca.pem"), old.cert);
  auto trusting = [&stack](const QByteArray& authorities) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromData(authorities));
    QNetworkRequest request(QUrl(stack.field("tlsOrigin") + "/api/terms"));
    request.setSslConfiguration(config);
    return request;
  };
  EXPECT_EQ(statusOf(trusting(readAll(data / "tls" / "ca.pem"))), 200);
  // Nothing the old authority signed is served any more.
  EXPECT_EQ(statusOf(trusting(old.cert)), 0);

  // A mailed link is kept private, in a mailbox of an older run and in a
  // new one alike.
  EXPECT_EQ(signUp(stack.field("origin"), "ann_one"), 200);
  EXPECT_NE(readAll(data / "mailbox.jsonl").indexOf("ann_one@example.org"), -1);
  fs::remove(data / "mailbox.jsonl");
  EXPECT_EQ(signUp(stack.field("origin"), "bo_two"), 200);
  EXPECT_NE(readAll(data / "mailbox.jsonl").indexOf("bo_two@example.org"), -1);

  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(stack.readyFile()), 0600u);
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u);
  }
}

}  // namespace
}  // namespace qv::tools::authority_tests
