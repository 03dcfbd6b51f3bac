// The updater plug-in as the install test runs it: the same plug-in and
// framework, configured from the JSON file named by QV_UPDATER_TEST_CONFIG
// ({"feedUrl", "publicKey" (Base64), "certificate" (PEM), "version"})
// instead of the build settings. Built into a test folder only.
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "updater_plugin/quorvanta_updater_plugin.h"
#include "updater_plugin/quorvanta_updater_plugin_c_api.h"

namespace {

quorvanta_updater::UpdaterPluginOptions testOptions() {
  quorvanta_updater::UpdateFrameworkConfig config;
  QJsonObject settings;
  QFile file(qEnvironmentVariable("QV_UPDATER_TEST_CONFIG"));
  if (file.open(QIODevice::ReadOnly)) settings = QJsonDocument::fromJson(file.readAll()).object();
  config.feedUrl = settings.value("feedUrl").toString().toStdString();
  const QByteArray key = QByteArray::fromBase64(settings.value("publicKey").toString().toLatin1());
  if (key.size() == 32) config.publicKey.assign(key.begin(), key.end());
  const QString certificate = settings.value("certificate").toString();
  if (!certificate.isEmpty()) config.trustedCertificatesPem = {certificate.toStdString()};
  config.transferTimeoutMs = 10'000;
  return quorvanta_updater::programOptions(
      std::move(config), settings.value("version").toString("0.0.0.0").toStdString());
}

}  // namespace

void QuorvantaUpdaterPluginRegisterWithRegistrar(qv::engine::PluginRegistrar* registrar) {
  quorvanta_updater::QuorvantaUpdaterPlugin::RegisterWithRegistrar(registrar, testOptions());
}
