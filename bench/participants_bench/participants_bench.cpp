// The participants list per session snapshot with 50 participants: a
// typical snapshot (who speaks changes, two round-trip times move), one in
// which every round-trip time moves, and one in which every row is built
// anew (names change).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QVBoxLayout>

#include "audio/drive_mode.h"
#include "audio/voice_signals.h"
#include "feature_api/ui/web/web_theme.h"
#include "settings/participants_list.h"

namespace {

using qv::room_media::ParticipantState;

std::vector<ParticipantState> room(int n, int round) {
  std::vector<ParticipantState> people;
  for (int i = 0; i < n; ++i) {
    ParticipantState p;
    p.participantId = "p" + std::to_string(i);
    p.displayName = "Person " + std::to_string(i);
    p.isHost = i == 0;
    p.receiving = i % 3 != 0;
    p.rttMs = 40 + i;
    p.health = qv::room_media::NetworkHealth::good;
    people.push_back(p);
  }
  // Two round-trip times move with each snapshot.
  people[round % n].rttMs = 100 + round % 7;
  people[(round + 17) % n].rttMs = 90 + round % 5;
  return people;
}

void BM_ParticipantsPerSnapshot(benchmark::State& state) {
  qv::web::WebTheme::apply(*qApp);
  QWidget window;
  window.resize(900, 2400);
  auto* layout = new QVBoxLayout(&window);
  qv::audio::DriveModeSettings drive;
  qv::audio::VoiceFxCallFlag voiceFx;
  qv::settings::ParticipantsListInputs in;
  in.participants = room(50, 0);
  in.localId = "p3";
  auto* list = new qv::settings::ParticipantsList(in, drive, voiceFx);
  layout->addWidget(list);
  window.show();
  QApplication::processEvents();
  const int mode = static_cast<int>(state.range(0));
  int round = 0;
  for (auto _ : state) {
    ++round;
    in.participants = room(50, round);
    for (auto& p : in.participants) {
      if (mode >= 1) p.rttMs = 40 + (round % 30);
      if (mode == 2) p.displayName += (round % 2) ? " " : "";
    }
    in.speakingIds = {"p" + std::to_string(round % 50), "p" + std::to_string((round + 5) % 50)};
    list->setInputs(in);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  state.counters["row_builds"] = list->rowBuilds();
}
// 0: a typical snapshot; 1: every round-trip time moved; 2: every row anew.
BENCHMARK(BM_ParticipantsPerSnapshot)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
