// Runs the fake group forwarder and the pair relay on loopback for manual
// checks: prints their ports and the stream certificate's pin.
//
//   fake_forwarder [--seat GROUP:SLOT:TOKEN]... [--pair ALLOC:TOKEN0:TOKEN1]...
//                  [--pair-cert FILE] [--seconds S]
//
// GROUP is decimal, SLOT 0 to 31, TOKEN 32 hexadecimal digits; --pair-cert
// writes the pair relay's stream certificate to FILE (for
// CORVEL_EXTRA_CA_FILE); --seconds stops after S seconds (runs until
// interrupted otherwise).
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>

#include "fake_forwarder/fake_forwarder.h"
#include "fake_forwarder/fake_pair_relay.h"
#include "fake_origin/test_identity.h"

namespace {

// Status 2 marks a bad command line; main returns 1 when listening or writing the certificate
// fails.
int usage() {
  std::fprintf(stderr,
               "usage: fake_forwarder [--seat GROUP:SLOT:TOKEN]... [--pair ALLOC:TOKEN0:TOKEN1]... "
               "[--pair-cert FILE] [--seconds S]\n");
  return 2;
}

bool takeSeat(const QString& text, qv::tools::FakeForwarder& fwd) {
  const QStringList parts = text.split(':');
  // The text length alone does not prove a good token, because fromHex skips characters that are
  // not hexadecimal. 32 characters with two bad ones decode to 15 bytes, which the size check
  // below refuses.
  if (parts.size() != 3 || parts[2].size() != 32) return false;
  bool okGroup = false, okSlot = false;
  const uint group = parts[0].toUInt(&okGroup);
  const uint slot = parts[1].toUInt(&okSlot);
  const QByteArray token = QByteArray::fromHex(parts[2].toLatin1());
  // A group must fit in 24 bits and not be zero, so 1 to 16777215 pass. The slot check also keeps
  // the cast to uint8_t below from losing bits.
  if (!okGroup || !okSlot || group < 1 || group > 0xFFFFFF || slot > 31 || token.size() != 16) {
    return false;
  }
  qv::tools::SeatToken t{};
  for (int i = 0; i < 16; ++i) t[i] = static_cast<uint8_t>(token[i]);
  fwd.addSeat(group, static_cast<uint8_t>(slot), t);
  return true;
}

// ALLOC decimal, each token 32 hexadecimal digits (leg 0, leg 1).
bool takePair(const QString& text, qv::tools::FakePairRelay& relay) {
  const QStringList parts = text.split(':');
  if (parts.size() != 3) return false;
  bool ok = false;
  const uint id = parts[0].toUInt(&ok);
  qv::tools::FakePairRelay::Token tokens[2];
  for (int leg = 0; leg < 2; ++leg) {
    const QByteArray t = QByteArray::fromHex(parts[1 + leg].toLatin1());
    // Both lengths are checked for the same reason as in takeSeat: 32 characters can still decode
    // to fewer than 16 bytes.
    if (parts[1 + leg].size() != 32 || t.size() != 16) return false;
    for (int i = 0; i < 16; ++i) tokens[leg][i] = static_cast<uint8_t>(t[i]);
  }
  if (!ok) return false;
  // Reached only when the id and both tokens have parsed, so a bad argument adds no allocation.
  relay.addAllocation(id, tokens[0], tokens[1]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  qv::tools::FakeForwarder fwd;
  qv::tools::FakePairRelay pair;
  int seconds = 0;
  QString pairCert;
  for (qsizetype i = 1; i < args.size(); ++i) {
    // ok starts as "a value follows this option". An option in last place therefore falls through
    // to the final else, as an unknown one does, and ends in usage().
    bool ok = i + 1 < args.size();
    if (ok && args[i] == "--seat") {
      ok = takeSeat(args[++i], fwd);
    } else if (ok && args[i] == "--pair") {
      ok = takePair(args[++i], pair);
    } else if (ok && args[i] == "--pair-cert") {
      pairCert = args[++i];
    } else if (ok && args[i] == "--seconds") {
      seconds = args[++i].toInt(&ok);
      // toInt gives 0 for text that is not a number, and 0 is also the "run until interrupted"
      // default, so an explicit value must be at least 1.
      ok = ok && seconds > 0;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }
  const qv::tools::TestIdentity id = qv::tools::makeTestIdentity();
  if (!fwd.start() || !pair.start() ||
      !pair.startStream(id.certPem.toStdString(), id.keyPem.toStdString())) {
    std::fprintf(stderr, "fake_forwarder: could not listen\n");
    return 1;
  }
  // The certificate is written before the ports are printed, so a script that waits for the output
  // can read the file at once. A short write counts as a failure.
  if (!pairCert.isEmpty()) {
    QFile f(pairCert);
    if (!f.open(QIODevice::WriteOnly) || f.write(id.certPem) != id.certPem.size()) {
      std::fprintf(stderr, "fake_forwarder: cannot write %s\n", qPrintable(pairCert));
      return 1;
    }
  }
  std::printf("udp 127.0.0.1:%u\nstream 127.0.0.1:%u\npin %s\npair %s\npair-stream %s\n",
              fwd.udpPort(), fwd.streamPort(), fwd.pin().toUtf8().constData(),
              pair.address().c_str(), pair.streamAddress().c_str());
  // Output to a pipe is buffered in full, and exec() below does not return until the program
  // quits, so without the flush a reading script would wait for the ports.
  std::fflush(stdout);
  if (seconds > 0) QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  return app.exec();
}
