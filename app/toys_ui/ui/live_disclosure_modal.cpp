/*
 * Lays out a heading, two paragraphs and two choice buttons in one column, and turns the pressed
 * button into a LiveDisclosureChoice for the awaiting caller. The choice travels as an int: a
 * button closes the dialog with its enum value, and the coroutine gets that back in an optional
 * QVariant and compares it with the two values the buttons can send. Everything else, a missing
 * answer included, becomes cancel. A further button therefore needs a branch of its own in
 * showLiveDisclosure, or its choice arrives as cancel.
 */
#include "toys_ui/ui/live_disclosure_modal.h"

#include <QLabel>
#include <QVBoxLayout>

#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "feature_api/ui/web/web_modal.h"
#include "toys_ui/ui/toy_elements.h"
#include "toys_ui/ui/toy_glyphs.h"

namespace qv::toys_ui {

namespace {

// The content widget is what closeWebModal is given, so callers pass the dialog's own widget here,
// not some inner one. The key becomes the object name, by which the button can be looked up.
web::JoinBtn* choiceButton(const QString& key, const QString& label, const QString& glyph,
                           const QColor& border, LiveDisclosureChoice choice, QWidget* content) {
  auto* b = new web::JoinBtn(
      label, glyph, border,
      [content, choice] { web::closeWebModal(content, static_cast<int>(choice)); }, std::nullopt,
      true, content);
  b->setObjectName(key);
  b->label()->setAlignment(Qt::AlignCenter);
  // The button stretches over the column's width and keeps the height of its size hint, so both
  // choices look equally wide whatever their labels.
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return b;
}

}  // namespace

LiveDisclosureModal::LiveDisclosureModal(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("toy-live-disclosure"));
  setAccessibleName(QString::fromUtf8(kTitle));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(web::settingsHeading(QString::fromUtf8(kTitle), 0, 12, this));
  auto* first = toyText(
      QStringLiteral("With Share haptic device control on, the host of this room can control the "
                     "haptic devices you have connected and switched on in this app, for example "
                     "vibration or rotation, over the room connection. Only the host can do this. "
                     "Other participants cannot control your haptic devices."),
      ToyTextStyle::normal, false, this);
  first->setObjectName(QStringLiteral("toy-disclosure-text"));
  layout->addWidget(first);
  layout->addSpacing(10);
  auto* second = toyText(
      QStringLiteral("You stay in control. Stop All, your intensity limit per haptic device and "
                     "turning Share haptic device control off stop it at any time, and nothing "
                     "starts until you have switched a haptic device on yourself. Share haptic "
                     "device control is off at the start of every call."),
      ToyTextStyle::muted, false, this);
  second->setObjectName(QStringLiteral("toy-disclosure-muted"));
  layout->addWidget(second);
  layout->addSpacing(18);
  layout->addWidget(choiceButton(QStringLiteral("toy-disclosure-consent"),
                                 QStringLiteral("Share haptic device control"), glyphs::kHandset,
                                 QColor(0x5F, 0x9F, 0x78), LiveDisclosureChoice::consent, this));
  layout->addSpacing(10);
  layout->addWidget(choiceButton(
      QStringLiteral("toy-disclosure-without"), QStringLiteral("Keep it off"), glyphs::kHeadset,
      QColor(0x66, 0x8B, 0xB2), LiveDisclosureChoice::withoutToys, this));
}

// The context is used only to open the dialog; this coroutine does not touch it again after the
// co_await.
QCoro::Task<LiveDisclosureChoice> showLiveDisclosure(QWidget* context) {
  QCoro::Task<std::optional<QVariant>> shown = web::showWebModal(
      context, [](QWidget* parent) -> QWidget* { return new LiveDisclosureModal(parent); },
      /*barrierDismissible=*/false, /*maxWidth=*/480);
  const std::optional<QVariant> answer = co_await std::move(shown);
  // This check must come before toInt(), which gives 0 for an invalid QVariant; that 0 could be
  // mistaken for a real choice.
  if (!answer || !answer->isValid()) co_return LiveDisclosureChoice::cancel;
  const int value = answer->toInt();
  // The dialog offers no sensor choice.
  if (value == static_cast<int>(LiveDisclosureChoice::consent)) {
    co_return LiveDisclosureChoice::consent;
  }
  // The number is compared with known choices rather than cast back, so an unexpected value falls
  // through to cancel and never counts as consent.
  if (value == static_cast<int>(LiveDisclosureChoice::withoutToys)) {
    co_return LiveDisclosureChoice::withoutToys;
  }
  co_return LiveDisclosureChoice::cancel;
}

}  // namespace qv::toys_ui
