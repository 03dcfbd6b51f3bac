// The command line of v2cli.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <string>

namespace qv::v2cli {

inline constexpr const char* kCredentialVariable = "V2CLI_CREDENTIAL";

struct CliOptions {
  QUrl url;  // ws or wss, host and port only
  std::optional<QString> slug;
  std::optional<QString> pin;
  std::optional<QUrl> sessionOrigin;
  QString credential;
  QString clientId = QStringLiteral("v2cli");
  int lingerMs = 0;
  int timeoutMs = 10000;
  bool raw = false;            // also print what each WebSocket carrier delivers, marked "raw"
  bool websocketOnly = false;  // never race QUIC
};

struct CliParse {
  std::optional<CliOptions> options;  // none: see help or error
  bool help = false;
  std::string error;
};

// args without the program name; envCredential: the value of
// V2CLI_CREDENTIAL when it is set. A --credential-file is read here.
CliParse parseCliOptions(const QStringList& args, const std::optional<QString>& envCredential);

std::string cliUsage();

}  // namespace qv::v2cli
