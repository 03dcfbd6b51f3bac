// The settings dialog per audio setup event (a level update, changes that
// follow in place, the busy flag, a calibration step, the audio route,
// outputs appearing), per recording window choice and visualizer switch,
// and the calibration wizard per level event with its repaint.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <memory>

#include "base/virtual_scheduler.h"
#include "feature_api/ui/web/web_theme.h"
#include "settings/calibration_wizard.h"
#include "settings/settings_modal.h"
#include "settings/testing/scripted_settings_audio.h"

namespace {

using qv::audio_setup::AudioSetupState;
using qv::room_media::AudioDeviceInfo;

// A window with scripted audio, made anew by each benchmark function before its timed loop. The
// window is declared last and so destroyed first, taking the dialog inside it along while the
// audio that the dialog points to is still alive.
struct Stage {
  Stage() {
    // Needs an existing application object, since the theme is applied to qApp.
    qv::web::WebTheme::apply(*qApp);
    window.resize(1280, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    AudioSetupState s;
    s.devices = {AudioDeviceInfo::of("mic-1", "USB Microphone", true),
                 AudioDeviceInfo::of("spk-1", "Speakers", false)};
    audio.publish(s);
  }
  void show(QWidget* content) {
    // Adding the widget to the layout makes it a child of the window, which then owns it; callers
    // must not delete it.
    window.layout()->addWidget(content);
    window.show();
    QApplication::processEvents();
  }
  void settle() {
    // processEvents does not by itself deliver deletions deferred at this loop level, so they are
    // sent explicitly. Without this, widgets replaced with deleteLater would pile up and slow
    // later iterations.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  // Declared before audio, whose initialiser takes the scheduler.
  qv::base::VirtualScheduler scheduler;
  qv::settings::testing::ScriptedSettingsAudio audio{scheduler};
  QWidget window;
};

// The returned pointer is owned by the stage's window and is good only as long as the stage lives.
qv::settings::SettingsModal* dialogOn(Stage& stage) {
  qv::settings::SettingsDialogInputs inputs;
  inputs.audio = &stage.audio;
  auto* modal = new qv::settings::SettingsModal(inputs);
  stage.show(modal);
  return modal;
}

// Nothing is settled in the loop, so only the work done inside publish is timed, without the later
// layout and paint.
void BM_DialogPerLevelEvent(benchmark::State& state) {
  Stage stage;
  auto* modal = dialogOn(stage);
  int i = 0;
  for (auto _ : state) {
    AudioSetupState::Changes c;
    // Runs 0.01, 0.02 up to 0.99, then 0.00 and round again, so consecutive events always differ.
    c.level = (++i % 100) / 100.0;
    stage.audio.publish(c);
  }
  // A total read once after the loop, not a rate per event: if the dialog follows in place, it
  // does not grow with the iterations.
  state.counters["column_builds"] = modal->columnBuilds();
}
BENCHMARK(BM_DialogPerLevelEvent)->Unit(benchmark::kMicrosecond);

void BM_DialogPerDeviceChange(benchmark::State& state) {
  Stage stage;
  auto* modal = dialogOn(stage);
  bool two = false;
  for (auto _ : state) {
    AudioSetupState::Changes c;
    std::vector<AudioDeviceInfo> devices = {AudioDeviceInfo::of("mic-1", "USB Microphone", true),
                                            AudioDeviceInfo::of("spk-1", "Speakers", false)};
    // The flag flips before it is tested, so the first event already adds the headset, between the
    // microphone and the speakers, and the next removes it.
    if ((two = !two))
      devices.insert(devices.begin() + 1, AudioDeviceInfo::of("mic-2", "Headset", true));
    c.devices = devices;
    stage.audio.publish(c);
    if (state.range(0) != 0) stage.settle();
  }
  state.counters["column_builds"] = modal->columnBuilds();
}
// 0: the rebuild alone; 1: with layout, paint and the old widgets' deletion.
BENCHMARK(BM_DialogPerDeviceChange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A stored preference that follows in place (monitoring).
void BM_DialogPerMonitoringChange(benchmark::State& state) {
  Stage stage;
  auto* modal = dialogOn(stage);
  for (auto _ : state) {
    AudioSetupState::Changes c;
    auto prefs = stage.audio.state().preferences;
    // Flipped from the current state rather than from a local flag, so the other preferences go
    // back unchanged.
    prefs.monitoring = !prefs.monitoring;
    c.preferences = prefs;
    stage.audio.publish(c);
    stage.settle();
  }
  state.counters["column_builds"] = modal->columnBuilds();
}
BENCHMARK(BM_DialogPerMonitoringChange)->Unit(benchmark::kMillisecond);

// The audio route and its note (follow in place).
void BM_DialogPerRouteChange(benchmark::State& state) {
  Stage stage;
  auto* modal = dialogOn(stage);
  int i = 0;
  for (auto _ : state) {
    AudioSetupState::Changes c;
    // Odd events select the speakers with a note, even ones the headphones without, so both the
    // route and the note's presence change each time.
    const bool speakers = ++i % 2 != 0;
    c.activeRoute = speakers ? "Speakers" : "Wired headphones";
    if (speakers) {
      c.routeNote = "Speech plays on the speakers; wear headphones to avoid echo.";
    } else {
      c.clearRouteNote = true;
    }
    stage.audio.publish(c);
    stage.settle();
  }
  state.counters["column_builds"] = modal->columnBuilds();
}
BENCHMARK(BM_DialogPerRouteChange)->Unit(benchmark::kMillisecond);

// The only output device comes and goes: the output drop-down shows and
// hides.
void BM_DialogPerOutputsAppearing(benchmark::State& state) {
  Stage stage;
  auto* modal = dialogOn(stage);
  bool outputs = true;
  for (auto _ : state) {
    AudioSetupState::Changes c;
    std::vector<AudioDeviceInfo> devices = {AudioDeviceInfo::of("mic-1", "USB Microphone", true)};
    // Starts true because the stage already published the speakers; the first event therefore
    // takes them away, which is a real change.
    if ((outputs = !outputs)) devices.push_back(AudioDeviceInfo::of("spk-1", "Speakers", false));
    c.devices = devices;
    stage.audio.publish(c);
    stage.settle();
  }
  state.counters["column_builds"] = modal->columnBuilds();
}
BENCHMARK(BM_DialogPerOutputsAppearing)->Unit(benchmark::kMillisecond);

// The shown control of that id, looked up each time: a dialog that builds
// its columns anew replaces it.
template <typename T>
T* shown(QWidget& root, const QRegularExpression& id) {
  // findChildren also returns hidden matches, so the first one visible within root is taken; null
  // means that none is shown.
  for (T* w : root.findChildren<T*>(id)) {
    if (w->isVisibleTo(&root)) return w;
  }
  return nullptr;
}

// Picking another recording window, and back.
void BM_DialogPerDvrWindowChoice(benchmark::State& state) {
  Stage stage;
  qv::settings::SettingsDialogInputs inputs;
  inputs.audio = &stage.audio;
  inputs.shell.dvrWindowSeconds = 1800;
  // The handler does nothing, so the figure holds the dialog's own work.
  inputs.shell.dvrWindowChanged = [](std::int64_t) {};
  auto* modal = new qv::settings::SettingsModal(inputs);
  stage.show(modal);
  const QRegularExpression id(QStringLiteral("^dvr-"));
  int i = 0;
  for (auto _ : state) {
    QComboBox* dvr = shown<QComboBox>(stage.window, id);
    if (dvr == nullptr) {
      state.SkipWithError("no recording window drop-down");
      // SkipWithError does not leave a running loop; without the break the null pointer would be
      // used below.
      break;
    }
    // The dialog opens at 1800, so the first pick is 3600, then 1800 again: each iteration makes a
    // different choice.
    const int index = dvr->findData(QVariant(static_cast<qlonglong>(++i % 2 ? 3600 : 1800)));
    dvr->setCurrentIndex(index);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the signal is sent
    // by hand to imitate a pick.
    Q_EMIT dvr->activated(index);
    stage.settle();
  }
  state.counters["column_builds"] = modal->columnBuilds();
}
BENCHMARK(BM_DialogPerDvrWindowChoice)->Unit(benchmark::kMillisecond);

// The visualizer switch tapped off and on.
void BM_DialogPerVisualizerSwitch(benchmark::State& state) {
  Stage stage;
  qv::settings::SettingsDialogInputs inputs;
  inputs.audio = &stage.audio;
  inputs.visualizerChanged = [](bool) {};
  auto* modal = new qv::settings::SettingsModal(inputs);
  stage.show(modal);
  const QRegularExpression id(QStringLiteral("^settings-visualizer$"));
  for (auto _ : state) {
    QAbstractButton* row = shown<QAbstractButton>(stage.window, id);
    if (row == nullptr) {
      state.SkipWithError("no visualizer switch");
      break;
    }
    row->click();
    stage.settle();
  }
  state.counters["column_builds"] = modal->columnBuilds();
}
BENCHMARK(BM_DialogPerVisualizerSwitch)->Unit(benchmark::kMillisecond);

// The busy flag going up (an action starts) or down (it ends).
void BM_DialogPerBusyChange(benchmark::State& state) {
  Stage stage;
  // Makes the scripted action last 100 ms of virtual time, so the dialog stays busy until the
  // scheduler is advanced.
  stage.audio.slow = std::chrono::milliseconds(100);
  auto* modal = dialogOn(stage);
  for (auto _ : state) {
    // Iterations alternate between starting the action and finishing it, so the reported time is
    // the mean of the two. The advance must cover the whole delay set above, or the flag would not
    // drop in one iteration.
    if (!modal->busy()) {
      modal->run([&stage]() -> QCoro::Task<> { return stage.audio.setMonitoring(false); });
    } else {
      stage.scheduler.advance(std::chrono::milliseconds(100));
    }
    stage.settle();
  }
  state.counters["column_builds"] = modal->columnBuilds();
}
BENCHMARK(BM_DialogPerBusyChange)->Unit(benchmark::kMillisecond);

// A calibration step that locks the quality choice, and back.
void BM_DialogPerStepChange(benchmark::State& state) {
  Stage stage;
  auto* modal = dialogOn(stage);
  bool measuring = false;
  for (auto _ : state) {
    AudioSetupState::Changes c;
    // The flag flips first, so the first event leaves idle for measuringNoise and the second
    // returns.
    c.step = (measuring = !measuring) ? qv::audio_setup::CalibrationStep::measuringNoise
                                      : qv::audio_setup::CalibrationStep::idle;
    stage.audio.publish(c);
    stage.settle();
  }
  state.counters["column_builds"] = modal->columnBuilds();
}
BENCHMARK(BM_DialogPerStepChange)->Unit(benchmark::kMillisecond);

void BM_WizardPerLevelEventWithRepaint(benchmark::State& state) {
  Stage stage;
  AudioSetupState::Changes level;
  level.step = qv::audio_setup::CalibrationStep::measuringNoise;
  level.levelCheck = true;
  // Published before the wizard is built, so it opens already in the measuring step and the loop
  // sends only levels.
  stage.audio.publish(level);
  auto* wizard = new qv::settings::CalibrationWizardDialog(stage.audio, {}, {});
  stage.show(wizard);
  int i = 0;
  for (auto _ : state) {
    AudioSetupState::Changes c;
    c.level = (++i % 100) / 100.0;
    // Stays between -30 and -11: -29 on the first event, -11 on the nineteenth, -30 on the
    // twentieth.
    c.inputPeakDbfs = -30 + (i % 20);
    stage.audio.publish(c);
    // repaint paints at once, whereas update would only queue a paint that this loop never
    // processes.
    wizard->repaint();
  }
  state.counters["rebuilds"] = wizard->rebuilds();
}
BENCHMARK(BM_WizardPerLevelEventWithRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
