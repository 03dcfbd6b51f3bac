/*
 * Draws the status choices and the hint line from one table of looks. A click does not settle the
 * selection: it first restores the marks to the service's current status, then starts setStatus(),
 * and the service's change notifications run sync() to show what it holds. The options array and
 * the table share one order, so an index into one fits the other.
 */
#include "home/presence_options.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "base/detached_task.h"
#include "feature_api/ui/web/web_theme.h"
#include "profile/screen_name_service.h"

namespace qv::home {

const std::array<PresenceLook, 3>& presenceLooks() {
  using S = profile::PresenceStatus;
  // Built on first use and kept until the program ends, which the options need because each holds
  // a reference to its row.
  static const std::array<PresenceLook, 3> looks{{
      {S::online, "Online", QColor(0x4C, 0xC3, 0x8A), "Friends see you online and calls ring.",
       "online"},
      {S::doNotDisturb, "Do Not Disturb", QColor(0xE5, 0x48, 0x4D),
       "Calls do not ring; you get a missed call.", "dnd"},
      {S::invisible, "Invisible", QColor(0x8A, 0x94, 0xA3),
       "Friends see you offline, but calls still ring.", "invisible"},
  }};
  return looks;
}

const PresenceLook& presenceLook(profile::PresenceStatus status) {
  for (const PresenceLook& look : presenceLooks())
    if (look.status == status) return look;
  // A status without a row gets the first look, online, so callers need no check.
  return presenceLooks()[0];
}

PresenceOption::PresenceOption(const PresenceLook& look, QWidget* parent)
    : QAbstractButton(parent), look_(look) {
  setObjectName(QStringLiteral("status-") + QLatin1String(look.key));
  setText(QString::fromUtf8(look.label));
  setAccessibleName(text());
  // Being checkable, the button toggles itself on a click before `clicked` is emitted; the handler
  // in PresenceOptions has to undo that.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(68);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The dot as its own element, so it can be found and checked.
  auto* dot = new QWidget(this);
  dot->setObjectName(QStringLiteral("status-dot-") + QLatin1String(look.key));
  dot->setAttribute(Qt::WA_TransparentForMouseEvents);
  dot->setFixedSize(12, 12);
  dot->setProperty("colour", look.colour);
  dot->hide();  // painted by the option; kept for lookups
}

QSize PresenceOption::sizeHint() const {
  return {QFontMetrics(font()).horizontalAdvance(text()) + 24, 68};
}

// Narrower than the labels need, so the row can be squeezed; paintEvent() then shrinks the text.
QSize PresenceOption::minimumSizeHint() const {
  return {40, 68};
}

void PresenceOption::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side, so that a 1 px outline, drawn centred on the path, falls inside
  // the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool selected = isChecked();
  p.setPen(
      QPen(selected ? QColor(0xEE, 0xF5, 0xFF, 0xB0) : web::colors::divider, selected ? 1.5 : 1.0));
  p.setBrush(selected ? web::colors::controlBackground : Qt::transparent);
  p.drawRoundedRect(box, 8, 8);

  // Dot (and a check mark when selected), then the label, centred.
  const int check = selected ? 16 : 0;
  // The dot is 12 wide and the mark adds 16. At width 100 a selected option has a row of 28
  // starting at x = 36, with the mark from 53 to 62; an unselected one starts at 44.
  const double rowWidth = 12 + check;
  const double x = (width() - rowWidth) / 2.0;
  // At the fixed height of 68 the dot starts at y = 18 and the label's box at 36.
  const double y = height() / 2.0 - 16;
  p.setPen(Qt::NoPen);
  p.setBrush(look_.colour);
  p.drawEllipse(QRectF(x, y, 12, 12));
  if (selected) {
    QPainterPath mark;
    mark.moveTo(x + 17, y + 6);
    mark.lineTo(x + 20, y + 9);
    mark.lineTo(x + 26, y + 2);
    p.setPen(QPen(web::colors::mainText, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mark);
  }
  QFont f = font();
  f.setPixelSize(13);
  // Matches the 6 px left free on each side by the text's rectangle below.
  const int available = width() - 12;
  QFontMetrics metrics(f);
  // Shrunk to fit on one line.
  while (metrics.horizontalAdvance(text()) > available && f.pixelSize() > 8) {
    // Goes down from 13 one pixel at a time and stops at 8 even if the label is still too wide.
    // The metrics must be renewed after each step, or the loop would test the old width again.
    f.setPixelSize(f.pixelSize() - 1);
    metrics = QFontMetrics(f);
  }
  p.setFont(f);
  p.setPen(web::colors::mainText);
  p.drawText(QRectF(6, y + 18, width() - 12, metrics.height() + 4), Qt::AlignCenter, text());
}

PresenceOptions::PresenceOptions(std::shared_ptr<profile::ScreenNameService> service,
                                 QWidget* parent)
    : QWidget(parent), service_(std::move(service)) {
  setObjectName(QStringLiteral("status-popup"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("status-options"));
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(8);
  for (std::size_t i = 0; i < presenceLooks().size(); ++i) {
    const PresenceLook& look = presenceLooks()[i];
    auto* option = new PresenceOption(look, row);
    options_[i] = option;
    rowLayout->addWidget(option, 1);
    // The service decides; the option shows what it stored.
    QObject::connect(option, &QAbstractButton::clicked, this, [this, status = look.status] {
      // Puts back the marks the click has just toggled, so a press on the current choice cannot
      // uncheck it.
      sync();
      // Without a service a click has no further effect, and the current status is not sent again.
      if (!service_ || service_->status() == status) return;
      base::runDetached(service_->setStatus(status), "presence status");
    });
  }
  column->addWidget(row);
  hint_ = new QLabel(this);
  hint_->setObjectName(QStringLiteral("status-hint"));
  hint_->setTextFormat(Qt::PlainText);
  hint_->setWordWrap(true);
  QPalette palette = hint_->palette();
  palette.setColor(QPalette::WindowText, web::colors::secondaryText);
  hint_->setPalette(palette);
  column->addWidget(hint_);
  if (service_) changes_ = service_->changes().subscribe([this] { sync(); });
  // Has to come last: sync() uses hint_ and every entry of options_.
  sync();
}

PresenceOption* PresenceOptions::option(profile::PresenceStatus status) const {
  for (std::size_t i = 0; i < presenceLooks().size(); ++i)
    if (presenceLooks()[i].status == status) return options_[i];
  return nullptr;
}

// setChecked() does not emit `clicked`, so updating the marks here never sends a status back to
// the service. Without a service, online is shown.
void PresenceOptions::sync() {
  const profile::PresenceStatus current =
      service_ ? service_->status() : profile::PresenceStatus::online;
  for (std::size_t i = 0; i < presenceLooks().size(); ++i)
    options_[i]->setChecked(presenceLooks()[i].status == current);
  const QString hint = QString::fromUtf8(presenceLook(current).hint);
  hint_->setText(hint);
  hint_->setAccessibleName(hint);
}

}  // namespace qv::home
