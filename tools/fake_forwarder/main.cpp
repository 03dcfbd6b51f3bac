// Runs the fake group forwarder on loopback for manual checks: prints its
// UDP and stream ports and the stream certificate's pin.
//
//   fake_forwarder [--seat GROUP:SLOT:TOKEN]... [--seconds S]
//
// GROUP is decimal, SLOT 0 to 31, TOKEN 32 hexadecimal digits; --seconds
// stops after S seconds (runs until interrupted otherwise).
#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>

#include "fake_forwarder/fake_forwarder.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: fake_forwarder [--seat GROUP:SLOT:TOKEN]... [--seconds S]\n");
  return 2;
}

bool takeSeat(const QString& text, qv::tools::FakeForwarder& fwd) {
  const QStringList parts = text.split(':');
  if (parts.size() != 3 || parts[2].size() != 32) return false;
  bool okGroup = false, okSlot = false;
  const uint group = parts[0].toUInt(&okGroup);
  const uint slot = parts[1].toUInt(&okSlot);
  const QByteArray token = QByteArray::fromHex(parts[2].toLatin1());
  if (!okGroup || !okSlot || group < 1 || group > 0xFFFFFF || slot > 31 || token.size() != 16) {
    return false;
  }
  qv::tools::SeatToken t{};
  for (int i = 0; i < 16; ++i) t[i] = static_cast<uint8_t>(token[i]);
  fwd.addSeat(group, static_cast<uint8_t>(slot), t);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  qv::tools::FakeForwarder fwd;
  int seconds = 0;
  for (qsizetype i = 1; i < args.size(); ++i) {
    bool ok = i + 1 < args.size();
    if (ok && args[i] == "--seat") {
      ok = takeSeat(args[++i], fwd);
    } else if (ok && args[i] == "--seconds") {
      seconds = args[++i].toInt(&ok);
      ok = ok && seconds > 0;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }
  if (!fwd.start()) {
    std::fprintf(stderr, "fake_forwarder: could not listen\n");
    return 1;
  }
  std::printf("udp 127.0.0.1:%u\nstream 127.0.0.1:%u\npin %s\n", fwd.udpPort(), fwd.streamPort(),
              fwd.pin().toUtf8().constData());
  std::fflush(stdout);
  if (seconds > 0) QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  return app.exec();
}
