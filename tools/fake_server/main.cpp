// Runs the fake community server (v2) on loopback for manual checks: prints
// its URL (and pin with TLS), then logs one line per received frame.
//
//   fake_server [--port N] [--tls] [--quic] [--seconds S]
//
// --port: the port of the endpoint (ephemeral when absent); --tls: serve wss
// on it with a certificate made at start; --quic: also a QUIC endpoint on an
// ephemeral UDP port with the same identity (implies --tls), offered
// through alt-svc and the welcome's feature bit; --seconds: stop after S
// seconds (runs until interrupted otherwise).
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>

#include "fake_server/fake_server.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: fake_server [--port N] [--tls] [--quic] [--seconds S]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  quint16 port = 0;
  bool tls = false;
  bool quic = false;
  int seconds = 0;
  for (qsizetype i = 1; i < args.size(); ++i) {
    bool ok = true;
    if (args[i] == "--tls") {
      tls = true;
    } else if (args[i] == "--quic") {
      quic = tls = true;
    } else if (args[i] == "--port" && i + 1 < args.size()) {
      port = args[++i].toUShort(&ok);
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      seconds = args[++i].toInt(&ok);
      ok = ok && seconds > 0;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }

  qv::tools::FakeServer server(qv::tools::FakeServer::Mode::v2);
  server.setLog([](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (!server.start(tls ? 0 : port, tls ? port : 0)) {
    std::fprintf(stderr, "fake_server: could not listen\n");
    return 1;
  }
  if (quic) {
    if (!server.startQuic()) {
      std::fprintf(stderr, "fake_server: could not listen for QUIC\n");
      return 1;
    }
    server.setAltSvc({server.quicAltSvc()});
    server.welcome().features |= 1;
  }
  const QUrl url = tls ? server.wssUrl() : server.wsUrl();
  std::printf("url %s\n", url.toString().toUtf8().constData());
  if (tls) std::printf("pin %s\n", server.pin().toUtf8().constData());
  if (quic) std::printf("quic %u\n", static_cast<unsigned>(server.quicPort()));
  std::fflush(stdout);
  if (seconds > 0) QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  return app.exec();
}
