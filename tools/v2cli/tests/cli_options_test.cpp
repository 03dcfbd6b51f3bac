// The command line: what it accepts, what it refuses, where the credential
// comes from.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "v2cli/cli_options.h"

namespace qv::v2cli {
namespace {

// Passed in the URL and option cases so that a missing credential cannot be the reason for a
// refusal.
const std::optional<QString> kEnv = QString("env-credential");

// An accepted URL is cut down to scheme, host and port, with a trailing slash or "/v2" dropped.
// The part after "/s/" becomes the slug, percent-decoded: "my%20room" gives "my room".
TEST(V2cliOptions, ServerUrlForms) {
  struct Case {
    const char* url;
    const char* base;
    std::optional<QString> slug;
  };
  const Case cases[] = {
      {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000", std::nullopt},
      {"ws://localhost:9000/v2", "ws://localhost:9000", std::nullopt},
      {"wss://chat.example/", "wss://chat.example", std::nullopt},
      {"wss://chat.example:8443/s/my%20room/v2", "wss://chat.example:8443", QString("my room")},
  };
  for (const Case& c : cases) {
    const CliParse p = parseCliOptions({c.url}, kEnv);
    // An ASSERT rather than an EXPECT, because the lines below dereference options.
    ASSERT_TRUE(p.options) << c.url << ": " << p.error;
    EXPECT_EQ(p.options->url, QUrl(c.base)) << c.url;
    EXPECT_EQ(p.options->slug, c.slug) << c.url;
    EXPECT_EQ(p.options->credential, "env-credential");
  }
}

// A refusal has to show in two ways, no options and a non-empty error, since main prints that
// error before the usage text.
TEST(V2cliOptions, RefusedCommandLines) {
  const QString pin = "sha256:" + QString(43, 'A');
  // The first entry is an empty command line; the last is an option whose value is missing.
  const QStringList cases[] = {
      {},
      {"http://127.0.0.1:9000"},
      {"ws://chat.example"},  // plain ws leaves the machine
      {"wss://user:pw@chat.example"},
      {"wss://chat.example/?x=1"},
      {"wss://chat.example/api"},
      {"wss://a.example", "wss://b.example"},
      {"ws://127.0.0.1:9000", "--pin", pin},
      {"wss://chat.example", "--pin", "sha1:abc"},
      {"wss://chat.example", "--session-origin", "http://chat.example"},
      {"wss://chat.example", "--session-origin", "https://chat.example/api"},
      {"wss://chat.example", "--session-origin", "ftp://chat.example"},
      {"wss://chat.example", "--timeout", "0"},
      {"wss://chat.example", "--linger", "soon"},
      {"wss://chat.example", "--client-id", ""},
      {"wss://chat.example", "--verbose"},
      {"wss://chat.example", "--pin"},
  };
  for (const QStringList& args : cases) {
    const CliParse p = parseCliOptions(args, kEnv);
    EXPECT_FALSE(p.options) << args.join(' ').toStdString();
    EXPECT_FALSE(p.error.empty()) << args.join(' ').toStdString();
  }
  // The same pin was refused above with a ws URL. Accepting it with wss shows that the scheme was
  // the reason there, not the form of the pin.
  EXPECT_TRUE(parseCliOptions({"wss://chat.example", "--pin", pin}, kEnv).options);
  EXPECT_TRUE(parseCliOptions({"--help"}, kEnv).help);
}

// The file wins when both sources are given, and naming a file that does not exist is refused even
// though the environment could supply a credential.
TEST(V2cliOptions, CredentialFromFileBeforeEnvironmentAndNeverEmpty) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("credential");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The CRLF and the second line check that only the first line is taken, without its carriage
  // return.
  file.write("file-credential\r\nsecond line\n");
  // Closing flushes the buffered text, so the parser finds it when it opens the file by path.
  file.close();

  const CliParse fromFile =
      parseCliOptions({"wss://chat.example", "--credential-file", path}, kEnv);
  ASSERT_TRUE(fromFile.options) << fromFile.error;
  EXPECT_EQ(fromFile.options->credential, "file-credential");

  // Without a file, a variable that is not set (nullopt) and one that is set but empty (QString())
  // are both refused.
  EXPECT_FALSE(parseCliOptions({"wss://chat.example"}, std::nullopt).options);
  EXPECT_FALSE(parseCliOptions({"wss://chat.example"}, QString()).options);
  EXPECT_FALSE(
      parseCliOptions({"wss://chat.example", "--credential-file", dir.filePath("none")}, kEnv)
          .options);
}

// The options stand before the URL here, so the order of the arguments is covered too. The origin
// loses its trailing slash but keeps its port, and both times come back as the numbers typed.
TEST(V2cliOptions, SessionOriginAndTimes) {
  const CliParse p =
      parseCliOptions({"--session-origin", "https://auth.example:8443/", "--timeout", "2500",
                       "--linger", "100", "--client-id", "probe", "wss://chat.example"},
                      kEnv);
  ASSERT_TRUE(p.options) << p.error;
  EXPECT_EQ(p.options->sessionOrigin, QUrl("https://auth.example:8443"));
  EXPECT_EQ(p.options->timeoutMs, 2500);
  EXPECT_EQ(p.options->lingerMs, 100);
  EXPECT_EQ(p.options->clientId, "probe");
}

}  // namespace
}  // namespace qv::v2cli
