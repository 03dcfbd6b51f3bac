/*
 * Builds the hint cards as plain Qt widgets. The information card is a passive frame that the
 * notification card creates and drops as the keep-alive's explanation flag changes; its buttons
 * only call the keep-alive, and the flag's change then comes back through the subscription to
 * rebuild. The battery card takes no space and merely keeps the status that one asynchronous query
 * returns.
 */
#include "toys_ui/module/ui/toy_platform_cards.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_buttons.h"
#include "toys_ui/module/toy_background_keep_alive.h"
#include "toys_ui/ui/toys_ui_localizations.h"

namespace qv::toys_ui {

ToyInfoCard::ToyInfoCard(const QString& key, const QString& title, const QString& text,
                         std::vector<QWidget*> actions, QWidget* parent)
    : QFrame(parent) {
  setObjectName(key);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(title, this);
  // Child names derive from the key: "notify-card" gives "notify-card-title" and
  // "notify-card-text", which the tests look up.
  heading->setObjectName(key + "-title");
  heading->setTextFormat(Qt::PlainText);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  auto* body = new QLabel(text, this);
  body->setObjectName(key + "-text");
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  layout->addWidget(heading);
  layout->addWidget(body);
  if (!actions.empty()) {
    auto* row = new QHBoxLayout();
    // The buttons arrive without a parent; adding the row to the card's layout makes the card own
    // them.
    for (QWidget* a : actions) row->addWidget(a);
    row->addStretch(1);
    layout->addLayout(row);
  }
}

BatteryRestrictionCard::BatteryRestrictionCard(ToyPlatform& platform, QWidget* parent)
    : QWidget(parent) {
  setObjectName("battery-card");
  // Asked once; the answer is kept while the card is shown. It draws
  // nothing here, where the platform has no such status.
  auto ask = [](BatteryRestrictionCard* self, ToyPlatform& p,
                base::LifetimeToken alive) -> QCoro::Task<> {
    // The card may be destroyed while this waits, so the token is checked before self is touched.
    // Everything needed is a parameter because the coroutine frame keeps parameters, while
    // captures would end with the lambda object.
    auto status = co_await p.batteryStatus();
    if (alive) self->status_ = std::move(status);
  };
  base::runDetached(ask(this, platform, guard_.token()), "toy battery status");
  setFixedSize(0, 0);
}

NotificationPermissionCard::NotificationPermissionCard(ToyBackgroundKeepAlive& keepAlive,
                                                       QWidget* parent)
    : QWidget(parent), keepAlive_(keepAlive), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  sub_ = keepAlive_.notificationExplanation().listen([this] { rebuild(); });
  // The listener reports changes; this call covers a flag already set before the card was built.
  rebuild();
}

void NotificationPermissionCard::rebuild() {
  const bool show = keepAlive_.notificationExplanation().value();
  if (!show) {
    // A click on one of the card's own buttons can lead here, so deletion waits for the event
    // loop. Clearing the pointer at once lets the next request build a new card.
    if (card_) card_->deleteLater();
    card_ = nullptr;
    return;
  }
  if (card_) return;
  const ToysUiLocalizations& t = toysL10n(this);
  auto* allow = new web::SettingsBtn(QString::fromStdString(t.allowNotifications()), [this] {
    base::runDetached(keepAlive_.requestNotifications(), "toy notifications");
  });
  allow->setObjectName("notify-allow");
  auto* notNow = new web::SettingsBtn(QString::fromStdString(t.notNow()),
                                      [this] { keepAlive_.dismissNotificationExplanation(); });
  notNow->setObjectName("notify-not-now");
  card_ = new ToyInfoCard(QStringLiteral("notify-card"), QString::fromStdString(t.notifyTitle()),
                          QString::fromStdString(t.notifyBody()), {allow, notNow}, this);
  layout_->addWidget(card_);
}

}  // namespace qv::toys_ui
