/*
 * Shows the voice setup part of the settings: a status line, the calibrate and refine buttons, a
 * note and, once refine is toggled on, the output level ranges. Changes go through rebuild, which
 * compares what decides the layout with the last Shape. If that is the same, the existing ranges
 * get new values; if not, the content is built afresh. A moved range reports the changed levels
 * through onChange, and the section doesn't store them itself.
 */
#include "main/ui/settings/voice_setup_section.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "base/ui/accessibility.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "main/ui/settings/settings_text.h"

namespace qv::settings {

namespace {

// Names a range after its field's number, so a later rebuild finds the widget made earlier.
QString rangeId(RefineField field) {
  return QStringLiteral("voice-level-%1").arg(static_cast<int>(field));
}

}  // namespace

VoiceSetupSection::VoiceSetupSection(VoiceSetupInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("voice-setup"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

void VoiceSetupSection::setInputs(VoiceSetupInputs inputs) {
  inputs_ = std::move(inputs);
  rebuild();
}

void VoiceSetupSection::toggleRefine() {
  refineShown_ = !refineShown_;
  rebuild();
}

void VoiceSetupSection::rebuild() {
  // Holds what decides which widgets exist and how they look, but not the refine values. An input
  // that changes the layout belongs here, or its change would be taken for a moved value and not
  // shown.
  const Shape shape{inputs_.calibrated, inputs_.speakingInSession, inputs_.locked, refineShown_,
                    inputs_.status};
  if (shape_ && *shape_ == shape && content_) {
    // Only values moved: the ranges follow in place, so a drag keeps its grip.
    for (const RefineRange& r : kRefineRanges) {
      auto* range = content_->findChild<web::SettingsRange*>(rangeId(r.field));
      const double value = refineValue(inputs_.refine, r.field);
      showRangeValue(range, QString::fromUtf8(r.label), value, r.min, r.max,
                     qs(refineValueText(r, value)));
    }
    return;
  }
  shape_ = shape;
  QVBoxLayout* col = freshContent(content_, this, 10);
  QWidget* content = content_;

  if (!inputs_.status.empty()) {
    auto* status = settingsLabel(qs(inputs_.status), 14, web::colors::mainText, QFont::Normal,
                                 content, "voice-setup-status");
    col->addWidget(status);
    // The label is new each time the content is built, so its text is compared with the last
    // status; otherwise toggling refine would announce the same status again.
    if (status->text() != lastStatus_) ui::announce(status, status->text());
  }
  // Also stored when the status is empty, so the same message coming back after a blank is
  // announced again.
  lastStatus_ = qs(inputs_.status);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // Calibration needs a callback, no lock and speakingInSession off; failing that, the button gets
  // an empty function.
  const bool canCalibrate = !inputs_.locked && !inputs_.speakingInSession && inputs_.onCalibrate;
  auto* calibrate = new web::SettingsBtn(
      qs(calibrateLabel(inputs_.speakingInSession, inputs_.calibrated)),
      canCalibrate ? inputs_.onCalibrate : std::function<void()>(), false,
      QStringLiteral("Optional: calibrate your microphone for better voice quality"), false,
      content);
  calibrate->setObjectName(QStringLiteral("voice-setup-calibrate"));
  auto* refine = new web::SettingsBtn(
      QStringLiteral("Refine"), [this] { toggleRefine(); }, false,
      QStringLiteral("Refine voice output levels"), false, content);
  refine->setObjectName(QStringLiteral("voice-setup-refine"));
  row->addWidget(calibrate);
  row->addWidget(refine);
  row->addStretch(1);
  col->addLayout(row);
  col->addWidget(settingsLabel(
      QStringLiteral("Optional: calibrate your microphone for better voice quality."), 13.6,
      web::colors::secondaryText, QFont::Normal, content, "voice-setup-optional-note"));

  if (refineShown_) {
    auto* group = new QWidget(content);
    group->setObjectName(QStringLiteral("voice-output-levels"));
    auto* g = new QVBoxLayout(group);
    g->setContentsMargins(0, 4, 0, 0);
    g->setSpacing(8);
    g->addWidget(settingsLabel(QStringLiteral("Voice output levels"), 15, web::colors::mainText,
                               QFont::DemiBold, group));
    g->addWidget(settingsLabel(QStringLiteral("These controls affect your live monitor and the "
                                              "voice sent to the call. Peak protection stays at "
                                              "\u22120.3 dBFS."),
                               13, web::colors::secondaryText, QFont::Normal, group));
    for (const RefineRange& r : kRefineRanges) {
      const double value = refineValue(inputs_.refine, r.field);
      const RefineField field = r.field;
      auto change = [this, field](double next) {
        // Reads inputs_ when the range moves rather than when it was built, so a range kept
        // through several setInputs calls works on the latest levels and lock.
        if (inputs_.locked || !inputs_.onChange) return;
        inputs_.onChange(withRefineField(inputs_.refine, field, next));
      };
      auto* range =
          new web::SettingsRange(QString::fromUtf8(r.label), value, r.min, r.max,
                                 qs(refineValueText(r, value)), r.step, change, {}, 4, group);
      range->setObjectName(rangeId(r.field));
      g->addWidget(range);
    }
    if (inputs_.locked) {
      // Drawn at half strength and taking no input; "Refine" still toggles.
      auto* fade = new QGraphicsOpacityEffect(group);
      fade->setOpacity(0.5);
      group->setGraphicsEffect(fade);
      group->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Also shuts out the keyboard, which the mouse attribute alone would let through.
      group->setEnabled(false);
    }
    col->addWidget(group);
  }
  layout_->addWidget(content);
}

}  // namespace qv::settings
