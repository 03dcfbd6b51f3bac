// fake_hls_origin [--encrypt] [--adts]: serves one tone stream "abc" on
// loopback and prints its root playlist URLs (plain HTTP and HTTPS), the
// key query and the certificate, then runs until it is ended. The live
// edge moves by one segment every 2 s.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "fake_hls_origin/fake_hls_origin.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qv::tools::HlsStreamOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--encrypt") == 0) {
      options.encrypt = true;
      for (int k = 0; k < 16; ++k) options.key[k] = static_cast<uint8_t>(0xA0 + k);
    } else if (std::strcmp(argv[i], "--adts") == 0) {
      options.container = qv::tools::HlsMediaMaker::Container::adts;
    } else {
      std::fprintf(stderr, "usage: fake_hls_origin [--encrypt] [--adts]\n");
      return 2;
    }
  }
  qv::tools::FakeHlsOrigin origin;
  if (!origin.start() || !origin.addStream(options)) {
    std::fprintf(stderr, "fake_hls_origin: could not start\n");
    return 1;
  }
  std::printf("%s\n%s\nquery: %s\n%s", origin.rootUrl("abc", "stream_live.m3u8", false).toString().toUtf8().constData(),
              origin.rootUrl("abc").toString().toUtf8().constData(), options.token.c_str(),
              origin.origin().certificate().toPem().constData());
  std::fflush(stdout);
  QTimer edge;
  QObject::connect(&edge, &QTimer::timeout, [&] { origin.advance("abc"); });
  edge.start(2005);
  return app.exec();
}
