#include "main/quorvanta_main.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "main/run_quorvanta.h"

namespace qv::app {

namespace {

// The authorities in the file join the system's for this process only.
void trustExtraAuthorities() {
  const QByteArray path = qgetenv(kExtraCaVariable);
  if (path.isEmpty()) return;
  const QList<QSslCertificate> authorities =
      QSslCertificate::fromPath(QString::fromLocal8Bit(path));
  if (authorities.isEmpty()) {
    qWarning("%s: no certificate in %s", kExtraCaVariable, path.constData());
    return;
  }
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.addCaCertificates(authorities);
  QSslConfiguration::setDefaultConfiguration(config);
}

}  // namespace

int quorvantaMain(engine::AppHost* host, int argc, const char* const* argv) {
  if (host == nullptr) return 1;
  trustExtraAuthorities();
  QuorvantaAppProps props;
  // A developer's local server stack stands in for the built-in server for
  // one run (scripts/run --dev); unset, the product's own origin applies.
  if (const char* origin = std::getenv(kLiveOriginVariable); origin != nullptr && *origin) {
    props.liveOrigin = origin;
  }
  if (argv != nullptr) {
    for (int i = 0; i < argc; ++i) props.arguments.emplace_back(argv[i] ? argv[i] : "");
  }
  return runQuorvanta(*host, std::move(props)) != nullptr ? 0 : 1;
}

}  // namespace qv::app
