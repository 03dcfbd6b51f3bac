// A dbus-daemon of the test's own, on a socket in a private folder.
#pragma once

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <fstream>

#include "tools/service_env/service_env.h"

namespace qv::safety_ui::testing {

// Runs a dbus-daemon for the lifetime of the object. The constructor returns early when a step
// fails, which leaves the address empty, so a test asks ok() before it calls connect().
class PrivateBus {
 public:
  PrivateBus() {
    if (!dir_.isValid()) return;
    const QString config = dir_.filePath("bus.conf");
    std::ofstream(config.toStdString())
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << dir_.filePath("bus").toStdString()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // Starts empty and gets just the entries added below, so the daemon does not take over the
    // test's own environment.
    QProcessEnvironment env;
    const std::filesystem::path root = dir_.path().toStdString();
    for (const std::string& e : qv::testing::serviceEnvironment(root / "home", root / "run")) {
      // Split at the first '=', so a value may hold more of them: "A=b=c" gives "A" and "b=c".
      const auto at = e.find('=');
      env.insert(QString::fromStdString(e.substr(0, at)), QString::fromStdString(e.substr(at + 1)));
    }
    daemon_.setProcessEnvironment(env);
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) return;
    // The daemon prints its address to standard output once it listens. A wait of five seconds
    // without output, or an exit, ends the loop with the address still empty.
    while (address_.isEmpty() && daemon_.waitForReadyRead(5000)) {
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
  }
  ~PrivateBus() {
    // Qt keeps named connections in a table for the whole process. Left there, a name would give
    // the next test the old connection to a dead bus.
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(3000);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.isEmpty(); }
  // A connection of its own to the bus, closed with it.
  QDBusConnection connect(const QString& name) {
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  // Declared before the daemon and so destroyed after it: the folder holds its socket and
  // configuration.
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace qv::safety_ui::testing
