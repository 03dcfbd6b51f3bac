/*
 * Drives the reader overlay offscreen with a virtual clock, recorded visualizer and hand-stepped
 * frames, then checks what it laid out, cached and painted. A test sends a live message to the
 * controller, lets the overlay build its views, moves a ticker to a chosen time and grabs the
 * stage. Some grabs are compared with golden images, others only count cached glyph images. No
 * test waits for real time: the scheduler, the frame source and the manual tickers each advance
 * only when told. The last test needs none of this and checks the paint helpers' numbers directly.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include "base/ui/frames.h"
#include "base/virtual_scheduler.h"
#include "native_visualizer/testing/visualizer_stand_in.h"
#include "reader/ui/reader_overlay.h"
#include "reader/ui/reader_paint.h"
#include "reader/ui/reader_sentence_text.h"

namespace qv::reader::ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using visualizer::testing::FixedMetricsSentencePipeline;
using visualizer::testing::RecordingVisualizerController;

// Differences of anti-aliasing between font rasterizer builds stay small;
// a wrong drawing differs in many pixels.
void expectLooksLike(const QImage& actual, const QString& name) {
  // The grab is saved before anything can fail, so a failed comparison still leaves the actual
  // picture in the screens folder.
  const QString screens = QCoreApplication::applicationDirPath() + "/../screens";
  QDir().mkpath(screens);
  actual.save(screens + "/" + name + ".png");
  const QString golden = QStringLiteral(QV_READER_GOLDEN_DIR) + "/" + name + ".png";
  // With QV_UPDATE_GOLDEN set, the golden file is overwritten before it is read back, so such a
  // run compares the picture with itself and cannot judge the drawing.
  if (qEnvironmentVariableIsSet("QV_UPDATE_GOLDEN")) actual.save(golden);
  const QImage expected = QImage(golden).convertToFormat(QImage::Format_ARGB32);
  // A fatal assertion leaves only this helper; the calling test carries on after it.
  ASSERT_FALSE(expected.isNull()) << "no golden image " << golden.toStdString();
  const QImage got = actual.convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(got.size(), expected.size());
  int differing = 0;
  for (int y = 0; y < got.height(); ++y) {
    for (int x = 0; x < got.width(); ++x) {
      const QRgb a = got.pixel(x, y);
      const QRgb b = expected.pixel(x, y);
      // The largest of the three channel differences counts, so a shift in one colour is enough.
      // Alpha is not compared.
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
      if (d > 40) ++differing;
    }
  }
  // At most one pixel in 200 may differ: a 960 by 540 stage has 518,400 pixels, so up to 2,592 may
  // be off by more than 40.
  EXPECT_LE(differing, got.width() * got.height() / 200) << name.toStdString();
}

// Members are destroyed in reverse order, so the stage goes before the frames and the reader that
// the overlay was given. The scheduler comes first because the pipeline and the reader are built
// on it.
struct ReaderOverlayTest : ::testing::Test {
  ReaderOverlayTest() {
    installReaderFontSubstitutions();
    auto recording = std::make_unique<RecordingVisualizerController>();
    // The plain pointer is taken before ownership moves into the controller; it is valid only as
    // long as the reader lives.
    visualizer = recording.get();
    reader = std::make_unique<ReaderController>(std::move(recording), pipeline, measureCueBadge,
                                                scheduler.clock(), scheduler);
    reader->setActive(true);
    stage.resize(960, 540);
    stage.setObjectName(QStringLiteral("stage"));
    stage.setStyleSheet(QStringLiteral("QWidget#stage{background:#0B1426;}"));
    overlay = new ReaderOverlay(*reader, &stage, &frames);
    overlay->setGeometry(stage.rect());
    stage.show();
    QApplication::processEvents();
    // The first frame delivers the initial stage size, which the tests rely on from their first
    // line.
    frames.drawFrame();
  }

  std::int64_t now() { return scheduler.clock().nowMs(); }
  // Feeds one whole snapshot, with a higher revision each time. Advancing by 0 ms runs work that
  // is already due without moving the clock, and the Qt events follow so that the views are up to
  // date on return.
  void send(const std::string& source, const std::string& text, json words = json::array()) {
    reader->receiveLiveMessage({{"type", "snapshot"},
                                {"epoch", "e"},
                                {"serverNow", now()},
                                {"source", source},
                                {"text", text},
                                {"lineId", "l"},
                                {"revision", ++revision},
                                {"words", words}});
    scheduler.advance(0ms);
    QApplication::processEvents();
  }
  // Views are keyed by the sentence's address. There must be at least one sentence, and at()
  // throws if the overlay has no view for it yet.
  ReaderSentenceText* newestText() {
    const auto& s = reader->sentences().back();
    return overlay->sentenceViews().at(s.get())->text();
  }

  base::VirtualScheduler scheduler;
  FixedMetricsSentencePipeline pipeline{scheduler};
  RecordingVisualizerController* visualizer = nullptr;
  std::unique_ptr<ReaderController> reader;
  qv::ui::ManualFrames frames;
  QWidget stage;
  ReaderOverlay* overlay = nullptr;
  std::int64_t revision = 0;
};

TEST_F(ReaderOverlayTest, TheStageSizeIsReportedOnceAfterTheFrame) {
  ASSERT_TRUE(reader->stage());
  EXPECT_EQ(*reader->stage(), (StageSize{960, 540}));
  overlay->resize(800, 500);
  EXPECT_EQ(reader->stage()->width, 960);  // not before the frame
  frames.drawFrame();
  EXPECT_EQ(*reader->stage(), (StageSize{800, 500}));
  // Setting the size it already has must not request another frame.
  overlay->resize(800, 500);
  EXPECT_FALSE(frames.pending());
}

TEST_F(ReaderOverlayTest, ASentenceMidReveal) {
  send("script", "Every word [pause] gathers quietly");
  ReaderSentenceText* text = newestText();
  // Manual mode has to be on before the spoken words arrive, or real frames could move the reveal.
  text->ticker().setManual(true);
  // The sentence has 34 characters, so 40 opacities cover each of them.
  visualizer->reportOpacity(0, std::vector<double>(40, 1.0));
  send("script", "Every word [pause] gathers quietly",
       {{{"id", "a"}, {"text", "every"}, {"at", now()}},
        {{"id", "b"}, {"text", "word"}, {"at", now()}}});
  // The sent "every" matches the sentence's "Every", so matching ignores case here.
  ASSERT_EQ(reader->sentences().back()->spokenWordIds.value(), (std::set<int>{0, 1}));
  ASSERT_TRUE(text->ticker().running());
  // 200 of the 400 ms is halfway through the highlight, so both words are still pending.
  text->ticker().tickAt(200);
  EXPECT_EQ(text->pendingReveals(), 2u);
  expectLooksLike(stage.grab().toImage(), "reader_sentence_mid_reveal");

  // After the reveal the spoken words come from the cache and the ticker
  // stops; at most two images per character, ever.
  text->ticker().tickAt(401);
  EXPECT_EQ(text->pendingReveals(), 0u);
  EXPECT_FALSE(text->ticker().running());
  stage.grab();
  EXPECT_LE(text->cache().mostPerChar(), 2u);
  // A second grab with nothing changed must reuse the images rather than add to them.
  const std::size_t cached = text->cache().size();
  stage.grab();
  EXPECT_EQ(text->cache().size(), cached);
}

TEST_F(ReaderOverlayTest, ACharacterWithoutOpacityIsNotDrawn) {
  send("script", "Hello");
  // Two opacities for five characters: the other three have none, so they must leave no image in
  // the cache.
  visualizer->reportOpacity(0, {1.0, 1.0});
  stage.grab();
  EXPECT_EQ(newestText()->cache().size(), 2u);
  // A new layout empties the cache.
  overlay->resize(700, 500);
  frames.drawFrame();
  QApplication::processEvents();
  EXPECT_EQ(newestText()->cache().size(), 2u);  // two characters of the new layout
}

TEST_F(ReaderOverlayTest, ThreeSpeechRows) {
  json words = json::array();
  // Twenty words are enough to fill three rows; the message text is empty, so the rows come from
  // the words alone.
  for (int i = 0; i < 20; ++i) {
    words.push_back(
        {{"id", "u:" + std::to_string(i)}, {"text", "word" + std::to_string(i)}, {"at", now()}});
  }
  send("speech", "", words);
  ReaderSpeechRows* rows = overlay->speechRows();
  ASSERT_TRUE(rows->isVisible());
  rows->ticker().setManual(true);
  // One late tick takes the row animation to its end, so the opacities can be compared exactly.
  rows->ticker().tickAt(1000);
  EXPECT_FALSE(rows->ticker().running());
  EXPECT_EQ(rows->rowOpacity(0), 0.3);
  EXPECT_EQ(rows->rowOpacity(1), 0.6);
  EXPECT_EQ(rows->rowOpacity(2), 1.0);
  // 0.035 * 960 is 33.6, inside the 24 to 46 range, so the clamp leaves it unchanged here.
  EXPECT_DOUBLE_EQ(rows->fontSize(), std::clamp(0.035 * 960, 24.0, 46.0));
  expectLooksLike(stage.grab().toImage(), "reader_speech_rows");
}

TEST(ReaderPaintTest, BlurLengthsAndHighlight) {
  EXPECT_EQ(cssBlur(0), 0);
  EXPECT_EQ(cssBlur(1), 0);
  // Half of 12 is 6, and (6 - 0.5) / 0.57735 is about 9.53. By the same sum a length of 1 gives
  // exactly 0.
  EXPECT_NEAR(cssBlur(12), (6 - 0.5) / 0.57735, 1e-9);
  EXPECT_EQ(charShadows().size(), 3u);
  EXPECT_EQ(charShadows().front().offset, QPointF(0, 8));  // the bottom one first
  const HighlightFrame start = highlightFrame(0);
  EXPECT_EQ(start.color, QColor(0x38, 0xBD, 0xF8));
  EXPECT_DOUBLE_EQ(start.scale, 1.08);
  EXPECT_DOUBLE_EQ(start.dy, -2);
  const HighlightFrame end = highlightFrame(1);
  // Comparing rgb() looks at 8-bit channels only, so finer rounding in the blended colour does not
  // matter.
  EXPECT_EQ(end.color.rgb(), QColor(0xA7, 0xF3, 0xD0).rgb());
  EXPECT_DOUBLE_EQ(end.scale, 1.0);
  EXPECT_EQ(end.shadow.color.alpha(), 0x80);
  const CueBadgeColors pause = cueBadgeColors(CueType::pause);
  EXPECT_EQ(pause.text, QColor(0xFFE2A7));
  EXPECT_EQ(pause.box.alpha(), 0xBB);
}

}  // namespace
}  // namespace qv::reader::ui
