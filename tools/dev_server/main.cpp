// Runs the local server stack on loopback until interrupted:
//
//   dev_server --data DIR [--port N] [--tls-port N] [--name NAME]
//              [--offer FILE]... [--ready-file FILE] [--mail-check] [--verbose]
//              [--ring-seconds N]
//
// --data: the folder that keeps accounts, member tokens, accepted terms,
// the certificate authority and the mailbox (made when missing); --port,
// --tls-port: the plain and TLS origin ports (0: free ones; by default the
// ones the folder remembers); --offer: also write the local test-server
// offer there (a program's $XDG_DATA_HOME/Quorvanta/local-server.json);
// --ready-file: write the ready fields there as JSON once listening;
// --mail-check: sign-ups wait for their e-mail link (from the mailbox)
// instead of being verified at once; --ring-seconds: how long a friend
// call rings before it ends as missed (45).
//
// Once listening it prints one line "dev_server ready key=value ..." on
// stdout (values never hold spaces), then a line per mailed link.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "dev_server/dev_stack.h"
#include "dev_server/private_files.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: dev_server --data DIR [--port N] [--tls-port N] [--name NAME] "
               "[--offer FILE]... [--ready-file FILE] [--mail-check] [--verbose] "
               "[--ring-seconds N] [--fail PATH=STATUS[xCOUNT]]...\n");
  return 2;
}

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 1;
  (void)!write(signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  qv::tools::DevStackOptions options;
  std::string readyFile;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const bool more = i + 1 < args.size();
    bool ok = true;
    if (args[i] == "--data" && more) {
      options.data = args[++i].toStdString();
    } else if ((args[i] == "--port" || args[i] == "--tls-port") && more) {
      const bool tls = args[i] == "--tls-port";
      const quint16 port = args[++i].toUShort(&ok);
      (tls ? options.tlsPort : options.port) = port;
    } else if (args[i] == "--name" && more) {
      options.serverName = args[++i].toStdString();
      ok = !options.serverName.empty();
    } else if (args[i] == "--offer" && more) {
      options.offerFiles.emplace_back(args[++i].toStdString());
    } else if (args[i] == "--ready-file" && more) {
      readyFile = args[++i].toStdString();
    } else if (args[i] == "--mail-check") {
      options.autoVerify = false;
    } else if (args[i] == "--verbose") {
      options.verbose = true;
    } else if (args[i] == "--ring-seconds" && more) {
      options.ringSeconds = args[++i].toUShort(&ok);
      ok = ok && options.ringSeconds > 0;
    } else if (args[i] == "--fail" && more) {
      // PATH=STATUS or PATH=STATUSxCOUNT
      const QString spec = args[++i];
      const qsizetype eq = spec.indexOf('=');
      const QStringList outcome = spec.mid(eq + 1).split('x');
      qv::tools::DevStackOptions::HttpFault fault;
      fault.path = spec.left(eq).toStdString();
      fault.status = outcome.value(0).toInt(&ok);
      if (ok && outcome.size() > 1) fault.count = outcome[1].toInt(&ok);
      ok = ok && eq > 0 && fault.path.front() == '/' && fault.status >= 400 && fault.status < 600 &&
           fault.count > 0 && outcome.size() <= 2;
      options.faults.push_back(std::move(fault));
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }
  if (options.data.empty()) return usage();
  options.data = std::filesystem::absolute(options.data);

  // SIGINT and SIGTERM end the loop, so the stack closes its ports cleanly.
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return 1;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

  qv::tools::DevStack stack(options);
  if (!stack.start()) {
    std::fprintf(stderr, "dev_server: %s\n", stack.error().c_str());
    return 1;
  }
  if (!readyFile.empty()) {
    if (!qv::tools::writePrivateFile(readyFile, stack.readyJson() + "\n")) {
      std::fprintf(stderr, "dev_server: cannot write %s\n", readyFile.c_str());
      return 1;
    }
  }
  std::printf("%s\n", stack.readyLine().c_str());
  std::fflush(stdout);
  return app.exec();
}
