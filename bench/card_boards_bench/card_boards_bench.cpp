// One frame of the liar's dice reveal card with ten dice on the table (the
// card at its end: every die face up, three counted, the verdict shown),
// painted offscreen at 640 wide (goal: 8 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include "games_engine_card/liarsdice/ui/liarsdice_view.h"
#include "games_engine_card/registration/card_registration.h"
#include "games_ui/session/testing/session_rig.h"
#include "games_ui/texts/games_ui_localizations.h"

namespace {

using namespace qv;
using namespace qv::games;

std::vector<GameDefinition> defs() {
  std::vector<GameDefinition> out;
  for (const GameDefinition* d : card::cardDefinitions()) out.push_back(*d);
  return out;
}

void BM_RevealFrameTenDice(benchmark::State& state) {
  games::testing::Rig rig(defs());
  rig.join();
  GamesUiLocalizationsEn texts;
  const GameViewContext context(*rig.a.controller, texts, {});
  const Json reveal = {{"dice", {{"alice", {4, 1, 2, 3, 5}}, {"bob", {4, 6, 6, 2, 3}}}},
                       {"count", 4}, {"face", 4}, {"bidder", "bob"}, {"caller", "alice"},
                       {"actual", 3}, {"loser", "bob"}};
  QWidget window;
  auto* card = new card::RevealCard(reveal, context, true, false, {},
                                    [](const std::string& id) { return QString::fromStdString(id); },
                                    &window);
  window.resize(640, 400);
  card->resize(640, card->sizeHint().height());
  window.show();
  QApplication::processEvents();
  QImage frame(card->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    frame.fill(Qt::transparent);
    card->render(&frame);
    benchmark::DoNotOptimize(frame.bits());
  }
}
BENCHMARK(BM_RevealFrameTenDice)->Unit(benchmark::kMillisecond);

}  // namespace
