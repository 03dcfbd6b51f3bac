// Every program the application ships compiles on the software rasteriser
// and lights pixels at its defaults.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "base/qt_asset_bundle.h"
#include "game_fx/fx_catalog.h"
#include "game_fx/programs/fx_asset_paths.h"
#include "game_fx/programs/fx_gpu.h"
#include "game_fx/programs/tests/fx_program_rig.h"
#include "gfx_kit/device.h"

namespace qv::fx {
namespace {

TEST(FxShippedPrograms, EveryBuiltInCompilesAndLightsPixelsAtItsDefaults) {
  gfx::Device* device = fxMainDevice();
  ASSERT_NE(device, nullptr);
  base::QtResourceAssetBundle bundle;
  // Counts the programs read so far and also picks the sheet cell for the next picture.
  int files = 0;
  // Every program on a dark backdrop, four to a row, for looking at.
  QImage sheet(4 * 256, 6 * 144, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(18, 16, 30));
  QPainter sheetPainter(&sheet);
  for (const FxDescriptor* d : FxCatalog::builtIns()) {
    std::vector<FxQuality> qualities = {FxQuality::high};
    // Only effects with variants have a separate file for each quality; for the others the three
    // qualities give one path, so a single pass covers it.
    if (d->qualityVariants) qualities = {FxQuality::low, FxQuality::medium, FxQuality::high};
    for (FxQuality q : qualities) {
      const std::string path = fxAssetFor(*d, q);
      SCOPED_TRACE(path);
      const auto body = bundle.loadString(path);
      ASSERT_TRUE(body);
      ++files;
      std::string error;
      const FxProgramRef program = FxProgram::compile(*device, nullptr, *d, *body, error);
      ASSERT_TRUE(program) << error;
      FxShader shader(program);
      testing::writeDefaults(shader, *d, 256, 144);
      const QImage* image = shader.render(256, 144);
      ASSERT_NE(image, nullptr);
      EXPECT_GT(testing::litPixels(*image), 20);
      // The sheet blends each picture as its descriptor asks: additive effects brighten the
      // backdrop, the others cover it by their alpha.
      sheetPainter.setCompositionMode(d->blend == FxBlend::add
                                          ? QPainter::CompositionMode_Plus
                                          : QPainter::CompositionMode_SourceOver);
      // Cells fill left to right, then down. The sixth file has index 5, so column 1 and row 1,
      // drawn at (256, 144).
      sheetPainter.drawImage(QPoint((files - 1) % 4 * 256, (files - 1) / 4 * 144), *image);
    }
  }
  // A change in the number of shipped files has to be made here as well. The sheet holds 4 * 6 =
  // 24 cells, enough for 21.
  EXPECT_EQ(files, 21);
  // Painting is finished before the image is written to disk.
  sheetPainter.end();
  sheet.save(QDir(QStringLiteral(QV_SCREENS_DIR)).filePath(QStringLiteral("fx-programs.png")));
}

}  // namespace
}  // namespace qv::fx
