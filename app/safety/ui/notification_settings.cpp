/*
 * Fills two settings sections from services found in scopes above them. The notification section
 * stays in step on three levels: a new parent or another service in the scope leads to follow(),
 * and a change inside the service leads to rebuild(), which replaces the whole content from the
 * current phase, switches and error. The report queue section looks up its services once, in its
 * constructor, and stays as it was built.
 */
#include "safety/ui/notification_settings.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

#include "base/detached_task.h"
#include "base/ui/scope.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_theme.h"
#include "moderation_ui/ui/moderation_widgets.h"
#include "moderation_ui/ui/report_queue_section.h"
#include "safety/safety_services.h"
#include "safety/ui/safety_scope.h"

namespace qv::safety_ui {

// ---- NotificationPrefsScope ----

NotificationPrefsScope::NotificationPrefsScope(QWidget* child, NotificationPrefsService* service,
                                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("notification-prefs-scope"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  // The widget registers itself as the scope, so a lookup starting from the child or anything
  // below it ends here.
  ui::setScope<NotificationPrefsScope>(this, this);
  setService(service);
}

void NotificationPrefsScope::setService(NotificationPrefsService* service) {
  // Setting the same service again emits nothing, which spares the sections below a needless
  // rebuild.
  if (service == service_) return;
  service_ = service;
  changes_.emit();
}

NotificationPrefsScope* NotificationPrefsScope::nearest(const QWidget* context) {
  return ui::findScope<NotificationPrefsScope>(context);
}

NotificationPrefsService* NotificationPrefsScope::maybeOf(const QWidget* context) {
  NotificationPrefsScope* scope = nearest(context);
  return scope ? scope->service() : nullptr;
}

// ---- NotificationSettingsSection ----

NotificationSettingsSection::NotificationSettingsSection(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("notification-settings"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setAlignment(Qt::AlignTop);
  follow();
}

bool NotificationSettingsSection::event(QEvent* event) {
  // The section may be built before it is placed under a scope, so the lookup is repeated once it
  // gets another parent.
  if (event->type() == QEvent::ParentChange) follow();
  return QWidget::event(event);
}

// Renews the two subscriptions from the outside in: first the scope, then the service it carries.
// Assigning a new subscription replaces the one to the previous scope or service.
void NotificationSettingsSection::follow() {
  NotificationPrefsScope* scope = NotificationPrefsScope::nearest(this);
  if (scope != scope_) {
    scope_ = scope;
    scopeChanges_ = scope ? scope->changes().subscribe([this] { follow(); }) : base::Subscription();
  }
  NotificationPrefsService* service = scope_ ? scope_->service() : nullptr;
  // The test for missing content makes the first call build even when no service was found;
  // otherwise null would equal null and the section would not be hidden.
  if (service != service_ || !content_) {
    service_ = service;
    serviceChanges_ =
        service ? service->changes().subscribe([this] { rebuild(); }) : base::Subscription();
    rebuild();
  }
}

void NotificationSettingsSection::rebuild() {
  // A rebuild can start from a click on a button inside the old content, so that is deleted only
  // once control is back in the event loop. Hiding it at once keeps old and new rows from showing
  // together.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout_->addWidget(content_);
  // Without a service the section disappears but keeps an empty content widget, so follow() does
  // not take it for unbuilt.
  setVisible(service_ != nullptr);
  if (!service_) return;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(web::settingsHeading(QStringLiteral("Notifications"), 0, 0, content_));
  const NotificationPrefsPhase phase = service_->phase();
  const std::optional<std::string> error = service_->error();
  // The callbacks below hold this local pointer, so a row acts on the service it was built for and
  // not on one that follow() has stored since.
  NotificationPrefsService* service = service_;
  auto errorLine = [&](const QString& text) {
    QLabel* label =
        moderation_ui::textLabel(text, QColor(0xE0, 0xA8, 0x4F), 13, QFont::Normal, content_);
    label->setObjectName(QStringLiteral("notify-error"));
    return label;
  };
  if (phase == NotificationPrefsPhase::failed) {
    auto* row = new QHBoxLayout();
    row->addWidget(errorLine(error ? QString::fromStdString(*error)
                                   : QStringLiteral("Notification settings are not available.")),
                   1);
    auto* retry = new moderation_ui::TextButton(QStringLiteral("Try again"),
                                                QColor(0x9C, 0xC9, 0xEF), content_);
    retry->setObjectName(QStringLiteral("notify-retry"));
    connect(retry, &QPushButton::clicked, this,
            [service] { base::runDetached(service->refresh(), "notification settings refresh"); });
    row->addWidget(retry);
    column->addLayout(row);
  }
  // Only in the ready phase can a switch be used. In the other phases the rows still show the
  // values from prefs(), but disabled and without a callback.
  const bool ready = phase == NotificationPrefsPhase::ready;
  const NotificationPrefs prefs = service_->prefs();
  using Setter = QCoro::Task<> (NotificationPrefsService::*)(bool);
  // The setter is passed as a pointer to member, so one helper serves the three rows; turning a
  // switch starts that setter as a detached task and does not wait for it here.
  auto switchRow = [&](const char* key, const QString& label, bool value, Setter set) {
    std::function<void(bool)> change;
    if (ready) {
      change = [service, set](bool on) {
        base::runDetached((service->*set)(on), "notification setting");
      };
    }
    auto* row = new web::SettingsCheckRow(value, change, web::webLabelText(label, nullptr), false,
                                          content_);
    row->setObjectName(QString::fromUtf8(key));
    row->setAccessibleName(label);
    row->setEnabled(ready);
    column->addWidget(row);
  };
  switchRow("notify-calls", QStringLiteral("Incoming calls"), prefs.calls,
            &NotificationPrefsService::setCalls);
  switchRow("notify-missed-calls", QStringLiteral("Missed calls"), prefs.missedCalls,
            &NotificationPrefsService::setMissedCalls);
  switchRow("notify-messages", QStringLiteral("Messages"), prefs.messages,
            &NotificationPrefsService::setMessages);
  // A change that failed to save: under the switches, which stay usable.
  if (ready && error) column->addWidget(errorLine(QString::fromStdString(*error)));
  content_->show();
}

// ---- ReportQueueSettingsSection ----

ReportQueueSettingsSection::ReportQueueSettingsSection(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("report-queue-settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Looked up from the parent, and only now, so the parent must already stand below the scope.
  // Without services or a report outbox the section stays empty and hidden.
  safety::SafetyServices* services = SafetyScope::maybeOf(parent);
  if (services == nullptr || services->reports == nullptr) {
    hide();
    return;
  }
  // The server name as it is when the section is built.
  const QString serverName = QString::fromStdString(services->currentServerName());
  // An id without a known name is shown as it is. The lambda keeps the plain pointer, so the
  // services must outlive this section.
  auto nameOf = [services](const std::string& id) {
    return QString::fromStdString(services->nameOfServer(id).value_or(id));
  };
  layout->addWidget(
      new moderation_ui::ReportQueueSection(*services->reports, serverName, nameOf,
                                            moderation_ui::ModerationPalette::reportQueue(), this));
}

}  // namespace qv::safety_ui
