/*
 * Shows the updater channel's state in the settings dialog as widgets that are thrown away and
 * built again. UpdateSection replaces its whole body on a channel change, and that body ends in a
 * new AppVersionLine, which asks the plug-in for the version itself instead of reading the
 * channel's stored one. The answer comes through a detached coroutine that may outlast the line,
 * so the coroutine holds a weak reference to a flag that dies with the widget.
 */
#include "updater/ui/update_section.h"

#include <QCoroTask>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "updater/updater_channel.h"

namespace qv::updater {

namespace {

QLabel* sectionText(const QString& text, const char* id, QWidget* parent) {
  QLabel* label = web::webLabelText(text, parent);
  label->setObjectName(QString::fromUtf8(id));
  return label;
}

}  // namespace

AppVersionLine::AppVersionLine(QWidget* parent, UpdaterChannel* channel)
    : QWidget(parent), layout_(new QVBoxLayout(this)), alive_(std::make_shared<bool>(true)) {
  setObjectName(QStringLiteral("settings-app-version-line"));
  layout_->setContentsMargins(0, 4, 0, 4);
  layout_->setSpacing(6);
  UpdaterChannel& updater = channel != nullptr ? *channel : UpdaterChannel::instance();
  // Everything comes in as a parameter because parameters are copied into the coroutine frame,
  // while captures would end with this lambda at the close of the constructor.
  auto asking = [](UpdaterChannel& from, std::weak_ptr<bool> alive,
                   AppVersionLine* line) -> QCoro::Task<> {
    QCoro::Task<std::string> version = from.appVersion();
    const std::string text = co_await std::move(version);
    // An expired flag means the widget was destroyed during the wait, so line must not be touched.
    if (alive.expired()) co_return;
    line->showVersion(text);
  };
  base::runDetached(asking(updater, alive_, this), "app version line");
}

AppVersionLine::~AppVersionLine() {
  alive_.reset();
}

void AppVersionLine::showVersion(const std::string& version) {
  // Set before the empty check, so answered() says that the reply came, not that a line is shown.
  answered_ = true;
  if (version.empty()) return;
  // "1.4.0-dev" gives the badge and then the version line; "1.4.0" gives the line alone.
  if (version.find("-dev") != std::string::npos) {
    auto* badge = sectionText(QStringLiteral("DEV BUILD - no push, use a test account"),
                              "settings-dev-build-badge", this);
    badge->setWordWrap(false);
    badge->setMinimumHeight(0);
    badge->setStyleSheet(QStringLiteral(
        "QLabel { color: white; background: #c62828; border-radius: 4px; padding: 3px 8px;"
        " font-weight: bold; }"));
    badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout_->addWidget(badge, 0, Qt::AlignLeft);
  }
  auto* line =
      sectionText(QString::fromStdString("Hushlantern " + version), "settings-app-version", this);
  line->setStyleSheet(QStringLiteral("color: #8a8f98;"));
  layout_->addWidget(line);
}

UpdateSection::UpdateSection(QWidget* parent, UpdaterChannel* channel)
    : QWidget(parent),
      channel_(channel != nullptr ? *channel : UpdaterChannel::instance()),
      layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("settings-updates"));
  layout_->setContentsMargins(0, 0, 0, 0);
  // Listening starts before init() so that changes made by the load reach rebuild().
  subscription_ = channel_.listen([this] { rebuild(); });
  // The gate normally loaded it already; this waits for the same load.
  base::runDetached(channel_.init(), "update section load");
  // When the load was already done, init() tells of no change, so the first body has to be built
  // here.
  rebuild();
}

void UpdateSection::rebuild() {
  if (body_ != nullptr) {
    // deleteLater() keeps the old body until the event loop runs; without removing and hiding it
    // first, both bodies could show for a moment.
    layout_->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  if (channel_.available()) {
    auto* card = new QFrame(body_);
    card->setObjectName(QStringLiteral("settings-updates-card"));
    card->setStyleSheet(
        QStringLiteral("#settings-updates-card { border: 1px solid %1; border-radius: 8px; }")
            .arg(web::css(web::colors::controlBorder)));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 4, 14, 14);
    cardLayout->addWidget(web::settingsHeading(QStringLiteral("Updates"), 8, 6, card));
    cardLayout->addWidget(sectionText(
        QString::fromStdString("Hushlantern " + channel_.version() +
                               " checks for new versions every time it starts and every hour, "
                               "and installs them by itself."),
        "settings-updates-text", card));
    // The click captures the channel and not the section, since a check can outlast this button,
    // which the next rebuild replaces.
    UpdaterChannel* updater = &channel_;
    auto* button = new web::SettingsBtn(
        QStringLiteral("Check for updates"),
        [updater] { base::runDetached(updater->check(), "update check"); }, false, std::nullopt,
        false, card);
    button->setObjectName(QStringLiteral("settings-updates-check"));
    cardLayout->addWidget(button, 0, Qt::AlignLeft);
    layout->addWidget(card);
  }
  // Each rebuild makes a new line that asks again, so a pointer taken from versionLine() is good
  // only until the next channel change.
  versionLine_ = new AppVersionLine(body_, &channel_);
  layout->addWidget(versionLine_);
  layout_->addWidget(body_);
}

}  // namespace qv::updater
