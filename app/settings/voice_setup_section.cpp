/*
 * Draws the status line, the calibrate and "Refine" buttons and the output level sliders from one
 * inputs value held by the section. New inputs and a "Refine" toggle both end in rebuild(), which
 * recreates the widgets when their shape changes and otherwise leaves it to showValues() to update
 * the existing ones. A rebuild finishes in showValues() too, so status text, lock and calibrate
 * action are applied in one place. Slider movements go out through onChange, and inputs_ takes new
 * levels from the next setInputs().
 */
#include "settings/voice_setup_section.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "base/ui/accessibility.h"
#include "feature_api/ui/web/web_buttons.h"
#include "feature_api/ui/web/web_forms.h"
#include "settings/settings_text.h"

namespace qv::settings {

namespace {

// Ties a slider to its field: rebuild() names the widget with this id and showValues() finds it
// again by the same id.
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
  const Shape shape{inputs_.calibrated, inputs_.speakingInSession, refineShown_};
  // speakingInSession is part of the shape because the calibrate label and action depend on it: a
  // flip from false to true rebuilds, while a new status or level with the same three flags stops
  // here. content_ is tested as well because a QPointer turns null once its widget is destroyed.
  if (shape_ && *shape_ == shape && content_) {
    showValues();
    return;
  }
  shape_ = shape;
  QVBoxLayout* col = freshContent(content_, this, 10);
  QWidget* content = content_;

  auto* status = settingsLabel(QString(), 14, web::colors::mainText, QFont::Normal, content,
                               "voice-setup-status");
  col->addWidget(status);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // Starts with an empty action; showValues() installs the real one at the end of the rebuild.
  auto* calibrate = new web::SettingsBtn(
      qs(calibrateLabel(inputs_.speakingInSession, inputs_.calibrated)), std::function<void()>(),
      false, QStringLiteral("Optional: calibrate your microphone for better voice quality"), false,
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
      // Reads inputs_ when the slider moves, not when it was built, so the settings passed on
      // carry the latest values of the other levels.
      auto change = [this, field](double next) {
        if (inputs_.locked || !inputs_.onChange) return;
        inputs_.onChange(withRefineField(inputs_.refine, field, next));
      };
      auto* range =
          new web::SettingsRange(QString::fromUtf8(r.label), value, r.min, r.max,
                                 qs(refineValueText(r, value)), r.step, change, {}, 4, group);
      range->setObjectName(rangeId(r.field));
      g->addWidget(range);
    }
    col->addWidget(group);
  }
  layout_->addWidget(content);
  // An empty optional differs from both true and false, so showValues() applies the lock to the
  // new widgets even when inputs_.locked has not changed.
  lockedShown_.reset();
  showValues();
}

void VoiceSetupSection::showValues() {
  if (!content_) return;
  if (auto* status = content_->findChild<QLabel*>(QStringLiteral("voice-setup-status"))) {
    const QString text = qs(inputs_.status);
    // A fresh label has empty text but is not hidden, so an empty status must still get past this
    // test to hide it. isHidden() gives the label's own flag, whereas isVisible() would also be
    // false while a parent is not shown.
    if (status->text() != text || status->isHidden() != text.isEmpty()) {
      status->setText(text);
      status->setVisible(!text.isEmpty());
      // lastStatus_ outlives the label, so a rebuild that writes the same text into a new label
      // does not announce it again. Clearing the status resets it, and the same text is then
      // announced when it returns.
      if (!text.isEmpty() && text != lastStatus_) ui::announce(status, text);
    }
    lastStatus_ = text;
  }
  if (lockedShown_ != inputs_.locked) {
    lockedShown_ = inputs_.locked;
    if (auto* calibrate =
            content_->findChild<web::SettingsBtn*>(QStringLiteral("voice-setup-calibrate"))) {
      const bool canCalibrate =
          !inputs_.locked && !inputs_.speakingInSession && inputs_.onCalibrate;
      calibrate->setAction(canCalibrate ? inputs_.onCalibrate : std::function<void()>());
    }
    if (auto* group = content_->findChild<QWidget*>(QStringLiteral("voice-output-levels"))) {
      // Drawn at half strength and taking no input; "Refine" still toggles.
      if (inputs_.locked) {
        // The widget takes ownership of the effect and deletes it when another effect or null is
        // set.
        auto* fade = new QGraphicsOpacityEffect(group);
        fade->setOpacity(0.5);
        group->setGraphicsEffect(fade);
      } else {
        group->setGraphicsEffect(nullptr);
      }
      group->setAttribute(Qt::WA_TransparentForMouseEvents, inputs_.locked);
      group->setEnabled(!inputs_.locked);
    }
  }
  // Only values moved: the ranges follow in place, so a drag keeps its grip.
  for (const RefineRange& r : kRefineRanges) {
    auto* range = content_->findChild<web::SettingsRange*>(rangeId(r.field));
    // The sliders exist only while "Refine" is open.
    if (range == nullptr) continue;
    const double value = refineValue(inputs_.refine, r.field);
    showRangeValue(range, QString::fromUtf8(r.label), value, r.min, r.max,
                   qs(refineValueText(r, value)));
  }
}

}  // namespace qv::settings
