// Runs the fake origin for manual checks: prints its ports and pin, then
// serves until the time is up (60 s unless given).
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fake_origin/fake_origin.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 60;
  if (argc > 1) seconds = std::max(1, std::atoi(argv[1]));
  qv::tools::FakeOrigin origin;
  if (!origin.start()) {
    std::fprintf(stderr, "fake_origin: could not start\n");
    return 1;
  }
  std::printf("https %s\nhttp %s\npin %s\n", origin.httpsUrl().toString().toUtf8().constData(),
              origin.httpUrl().toString().toUtf8().constData(), origin.pin().toUtf8().constData());
  std::fflush(stdout);
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  return app.exec();
}
