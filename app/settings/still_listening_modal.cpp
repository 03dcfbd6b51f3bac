/*
 * Asks whether playback should go on and hands back a single bool. showStillListeningModal pushes
 * a named dialog route whose page is the backdrop, and the backdrop centres the card on itself. A
 * button on the card pops the route with true or false, and that value resumes the waiting
 * coroutine. The card and the coroutine share no state beyond the navigator, so the popped value
 * must stay a bool for the answer to be understood.
 */
#include "settings/still_listening_modal.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "base/ui/navigator.h"
#include "feature_api/ui/web/web_theme.h"
#include "settings/settings_text.h"

namespace qv::settings {

namespace {

// The dimming barrier: black at 75 %, the card centred on it.
class StillListeningBackdrop : public QWidget {
 public:
  explicit StillListeningBackdrop(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("still-listening-barrier"));
    setAccessibleName(QString::fromUtf8(kStillListeningTitle));
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(new StillListeningModal(this), 0, 0, Qt::AlignCenter);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Alpha 191 of 255 is about 0.75, the 75 % dimming.
    p.fillRect(rect(), QColor(0, 0, 0, 191));
  }
};

QPushButton* modalButton(const QString& label, const QColor& background, const char* id,
                         QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setObjectName(QString::fromUtf8(id));
  button->setAccessibleName(label);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(web::WebTheme::text(14, QFont::DemiBold));
  button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:0;"
                                       "border-radius:6px;padding:8px 16px;}"
                                       "QPushButton:hover{background:%2;}")
                            .arg(web::css(background), web::css(background.lighter(115))));
  return button;
}

}  // namespace

StillListeningModal::StillListeningModal(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("still-listening-modal"));
  setAccessibleName(QString::fromUtf8(kStillListeningTitle));
  setMaximumWidth(480);
  // Maximum keeps the card from growing taller than its size hint, so spare height goes to the
  // barrier around it.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 22, 24, 20);
  col->setSpacing(12);
  auto* heading = settingsLabel(QString::fromUtf8(kStillListeningTitle), 20, web::colors::mainText,
                                QFont::Bold, this, "still-listening-heading");
  heading->setAccessibleDescription(QStringLiteral("heading"));
  col->addWidget(heading);
  col->addWidget(settingsLabel(
      QStringLiteral("Playback has continued for 3 hours. Please confirm to keep listening, or "
                     "the stream will disconnect in 30 minutes to preserve bandwidth and "
                     "battery."),
      14, web::colors::secondaryText, QFont::Normal, this, "still-listening-text"));
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* keep = modalButton(QStringLiteral("Keep Listening"), QColor(0x2E, 0x7D, 0x32),
                           "still-listening-keep", this);
  auto* leave = modalButton(QStringLiteral("Disconnect Now"), QColor(0x61, 0x61, 0x61),
                            "still-listening-disconnect", this);
  // The navigator is looked up at the moment of the click; when none is found the click does
  // nothing. The popped QVariant is what pushAndWait yields below.
  auto answer = [this](bool value) {
    if (auto* navigator = ui::Navigator::of(this)) navigator->pop(QVariant(value));
  };
  QObject::connect(keep, &QPushButton::clicked, this, [answer] { answer(true); });
  QObject::connect(leave, &QPushButton::clicked, this, [answer] { answer(false); });
  buttons->addWidget(keep);
  buttons->addWidget(leave);
  col->addLayout(buttons);
}

QSize StillListeningModal::sizeHint() const {
  // The 32 are the backdrop's two side margins of 16. A parent 400 wide gives a card of 368; one
  // 250 wide would give 218 and is raised to 240; from 512 on the card stays at 480. The height
  // must follow from the chosen width, because the labels wrap.
  const int room = parentWidget() != nullptr ? parentWidget()->width() - 32 : 480;
  const int width = std::clamp(room, 240, 480);
  return {width, layout()->heightForWidth(width)};
}

void StillListeningModal::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(3, 3, -3, -3);
  // A soft shadow under the rounded card.
  for (int i = 3; i > 0; --i) {
    // Each pass grows the card by i and moves it down by i, so the top edge stays level with the
    // card while the bottom reaches 2i below it: 6, 4, then 2. The translucent layers overlap and
    // so darken towards the card, which is painted last and must cover them.
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(0, i).adjusted(-i, -i, i, i), 14 + i, 14 + i);
    p.fillPath(shadow, QColor(0, 0, 0, 40));
  }
  QPainterPath path;
  path.addRoundedRect(card, 14, 14);
  p.fillPath(path, web::colors::surface);
  p.setPen(web::colors::modalBorder);
  p.drawPath(path);
}

QCoro::Task<bool> showStillListeningModal(QWidget* context) {
  ui::Navigator* navigator = ui::Navigator::of(context);
  // Without a navigator nothing is shown and the result is false at once, the same value as for
  // "Disconnect Now".
  if (navigator == nullptr) co_return false;
  // A named route, so the prompt is announced by its title.
  auto route = std::make_unique<ui::Route>(
      QString::fromUtf8(kStillListeningTitle), ui::Route::Kind::dialog,
      [](QWidget* parent) -> QWidget* {
        if (parent != nullptr) parent->setAccessibleName(QString::fromUtf8(kStillListeningTitle));
        return new StillListeningBackdrop(parent);
      },
      false);
  QCoro::Task<std::optional<QVariant>> shown = navigator->pushAndWait(std::move(route));
  const std::optional<QVariant> answer = co_await std::move(shown);
  // An empty answer means the route closed without a button. The type check keeps a value of
  // another type from being converted: an int 1 counts as false here.
  co_return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
}

}  // namespace qv::settings
