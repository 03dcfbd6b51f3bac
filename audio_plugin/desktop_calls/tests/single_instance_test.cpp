/*
 * Tests the local socket through which a second start of the program asks the running one to show
 * itself. The fixture points XDG_RUNTIME_DIR at a temporary directory, so each test gets its own
 * socket paths. A server counts show requests through its callback, while requests are sent from a
 * worker thread or from a raw QLocalSocket. Both ends need the test thread's event loop to be
 * pumped before a result can be checked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include "desktop_calls/single_instance.h"

namespace qv::desktop_calls {
namespace {

// Forwarding blocks; the listening side needs the loop meanwhile.
bool forwardWhileSpinning(const QString& id) {
  QFuture<bool> future = QtConcurrent::run([id] { return forwardToRunningInstance(id); });
  while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // The loop ends only once the future has finished, so this does not block the event loop.
  return future.result();
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    previous_ = qgetenv("XDG_RUNTIME_DIR");
    // Set after the old value is saved and before a test body asks for a socket path.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
  }
  void TearDown() override { qputenv("XDG_RUNTIME_DIR", previous_); }

  QTemporaryDir runtime_;
  QByteArray previous_;
};

TEST_F(SingleInstanceTest, ShowIsForwardedOnlyWhileListening) {
  int shown = 0;
  SingleInstanceServer server([&] { ++shown; });
  // Nobody listens yet, so forwarding must fail and leave the count at 0.
  EXPECT_FALSE(forwardWhileSpinning("Quorvanta.Lantern"));

  ASSERT_TRUE(server.setListening(true, "Quorvanta.Lantern"));
  const QString path = singleInstanceSocketPath("Quorvanta.Lantern");
  EXPECT_TRUE(path.startsWith(runtime_.path()));
  struct stat info {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
  // The mask 0077 keeps the group and other bits: mode 0600 gives 0, while 0755 would give 055 and
  // fail.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "user-only access";

  EXPECT_TRUE(forwardWhileSpinning("Quorvanta.Lantern"));
  EXPECT_EQ(shown, 1);
  // Another id leads to another socket path, where no server listens.
  EXPECT_FALSE(forwardWhileSpinning("Quorvanta.Other"));

  ASSERT_TRUE(server.setListening(false, "Quorvanta.Lantern"));
  EXPECT_FALSE(forwardWhileSpinning("Quorvanta.Lantern"));
  EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, OtherInputIsDropped) {
  int shown = 0;
  SingleInstanceServer server([&] { ++shown; });
  ASSERT_TRUE(server.setListening(true, "Quorvanta.Lantern"));
  // The inputs are a wrong word, 200 bytes without a line end, and "show" padded to 85 bytes (4 +
  // 80 + 1).
  for (const QByteArray& input : {QByteArray("hello\n"), QByteArray(200, 'x'),
                                  QByteArray("show") + QByteArray(80, ' ') + "\n"}) {
    QLocalSocket socket;
    socket.connectToServer(singleInstanceSocketPath("Quorvanta.Lantern"));
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(input);
    socket.flush();
    // At most 50 rounds of about 10 ms each, so a connection that stays open cannot hang the test.
    for (int i = 0; i < 50 && socket.state() == QLocalSocket::ConnectedState; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      socket.waitForDisconnected(5);
    }
    EXPECT_EQ(socket.readAll(), QByteArray());
  }
  EXPECT_EQ(shown, 0);
}

TEST_F(SingleInstanceTest, AStaleSocketIsTakenOverButALiveOneIsNot) {
  SingleInstanceServer first([] {});
  ASSERT_TRUE(first.setListening(true, "Quorvanta.Lantern"));
  SingleInstanceServer second([] {});
  EXPECT_FALSE(second.setListening(true, "Quorvanta.Lantern"));
  // The failed attempt must not have taken the socket from its owner.
  EXPECT_TRUE(first.listening());

  // A file left behind by a crashed instance.
  first.setListening(false, "Quorvanta.Lantern");
  // A plain file is enough here: it occupies the path but nothing answers on it.
  QFile stale(singleInstanceSocketPath("Quorvanta.Lantern"));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  EXPECT_TRUE(second.setListening(true, "Quorvanta.Lantern"));
}

TEST_F(SingleInstanceTest, NoRuntimeFolderNoSingleInstance) {
  qunsetenv("XDG_RUNTIME_DIR");
  SingleInstanceServer server([] {});
  EXPECT_FALSE(server.setListening(true, "Quorvanta.Lantern"));
  EXPECT_TRUE(singleInstanceSocketPath("Quorvanta.Lantern").isEmpty());
}

}  // namespace
}  // namespace qv::desktop_calls
