/*
 * Exercises texture registration, frame notifications and painting through a PluginHost's texture
 * registrar. A texture's callback hands out a pointer to pixels the test owns, and a copy counter
 * or the grabbed image shows whether the registrar asked for them. Notifications and unregister
 * completions are posted to the main loop, so the tests spin or drain it before they check; after
 * shutdown the completion runs inline instead. The view tests paint with grab(), which needs no
 * visible window.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <thread>

#include "engine/plugin_host.h"
#include "engine/texture_view.h"
#include "test_support.h"

namespace qv::engine {
namespace {

using testing::drain;
using testing::spinUntil;

// A 2x2 texture filled with one colour.
struct SolidTexture {
  // frame points into pixels and the texture's callback captures this, so the object must not be
  // copied or moved once built, nor pixels resized. Four pixels of four bytes make the 16 bytes of
  // a 2x2 frame.
  explicit SolidTexture(uint8_t r, uint8_t g, uint8_t b) {
    for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    frame = {pixels.data(), 2, 2};
  }
  std::vector<uint8_t> pixels;
  PixelBuffer frame;
  int copies = 0;
  PixelBufferTexture texture{[this](size_t, size_t) {
    ++copies;
    return &frame;
  }};
};

TEST(EngineTextureRegistrar, RegisterFrameAvailableAndUnregisterWithCompletion) {
  PluginHost host;
  TextureRegistrar& textures = host.textureRegistrar();
  SolidTexture solid(255, 0, 0);
  EXPECT_EQ(textures.registerTexture(nullptr), -1);
  const int64_t id = textures.registerTexture(&solid.texture);
  EXPECT_GT(id, 0);
  // A second registration of the same texture is a separate entry with its own id; unregistering
  // the first one below leaves it in place.
  EXPECT_NE(textures.registerTexture(&solid.texture), id);

  int notified = 0;
  textures.addFrameListener(id, [&] { ++notified; });
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(textures.markTextureFrameAvailable(id));
  });
  // The main loop has not turned yet, so all ten marks land while the notification of the first is
  // still pending.
  worker.join();
  EXPECT_EQ(notified, 0);  // only ever on the main thread
  ASSERT_TRUE(spinUntil([&] { return notified > 0; }));
  drain();
  EXPECT_LE(notified, 10);  // marks made before it ran are folded together

  bool copied = textures.copyFrame(id, 2, 2, [&](const PixelBuffer& f) {
    EXPECT_EQ(f.width, 2u);
    EXPECT_EQ(f.buffer[0], 255);
  });
  EXPECT_TRUE(copied);

  bool done = false;
  textures.unregisterTexture(id, [&] { done = true; });
  EXPECT_FALSE(done);  // completion comes on a later turn
  ASSERT_TRUE(spinUntil([&] { return done; }));
  const int copiesBefore = solid.copies;
  EXPECT_FALSE(textures.copyFrame(id, 2, 2, [](const PixelBuffer&) {}));
  EXPECT_EQ(solid.copies, copiesBefore);
  EXPECT_FALSE(textures.markTextureFrameAvailable(id));

  bool unknownDone = false;
  textures.unregisterTexture(12345, [&] { unknownDone = true; });
  EXPECT_TRUE(spinUntil([&] { return unknownDone; }));
}

TEST(EngineTextureRegistrar, NoFrameMeansNothingToCopy) {
  PluginHost host;
  PixelBufferTexture empty([](size_t, size_t) -> const PixelBuffer* { return nullptr; });
  PixelBuffer zero{nullptr, 0, 0};
  // This one does return a frame, but with a null buffer and no size; copyFrame must turn it down
  // without calling its callback, just as it does a null frame.
  PixelBufferTexture degenerate([&](size_t, size_t) { return &zero; });
  for (auto* t : {&empty, &degenerate}) {
    const int64_t id = host.textureRegistrar().registerTexture(t);
    EXPECT_FALSE(host.textureRegistrar().copyFrame(
        id, 4, 4, [](const PixelBuffer&) { ADD_FAILURE() << "no frame to use"; }));
  }
}

TEST(EngineTextureRegistrar, UnregisterAfterShutdownCompletesAtOnce) {
  PluginHost host;
  SolidTexture solid(0, 0, 0);
  const int64_t id = host.textureRegistrar().registerTexture(&solid.texture);
  host.shutdown();
  bool done = false;
  // No loop turn follows, so done can be true only if the completion ran inside this call.
  host.textureRegistrar().unregisterTexture(id, [&] { done = true; });
  EXPECT_TRUE(done);
}

TEST(EngineTextureView, ShowsTheCurrentFrameScaledToTheWidget) {
  PluginHost host;
  SolidTexture solid(0, 0, 255);
  const int64_t id = host.textureRegistrar().registerTexture(&solid.texture);
  TextureView view(host.textureRegistrar(), id);
  view.resize(20, 10);
  EXPECT_EQ(view.textureId(), id);

  QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(15, 5), QColor(0, 0, 255));

  // The next paint shows the new frame.
  for (size_t i = 0; i < solid.pixels.size(); i += 4) {
    // Blue (0, 0, 255) becomes green (0, 255, 0) in place and alpha stays 255. No new buffer is
    // needed, because frame still points at these bytes.
    solid.pixels[i] = 0;
    solid.pixels[i + 1] = 255;
    solid.pixels[i + 2] = 0;
  }
  host.textureRegistrar().markTextureFrameAvailable(id);
  drain();
  shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(0, 255, 0));

  bool done = false;
  host.textureRegistrar().unregisterTexture(id, [&] { done = true; });
  spinUntil([&] { return done; });
  const int copies = solid.copies;
  view.grab();
  EXPECT_EQ(solid.copies, copies);  // an unregistered texture is never touched
}

TEST(EngineTextureView, AnOpaqueFrameCoversWhatLiesBelow) {
  PluginHost host;
  // B, G, R, X: an orange frame in a little-endian 32-bit RGB.
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {0x10, 0x80, 0xF0, 0xFF});
  PixelBuffer frame{pixels.data(), 2, 2, PixelLayout::opaqueBgrx8888};
  PixelBufferTexture texture{[&](size_t, size_t) { return &frame; }};
  const int64_t id = host.textureRegistrar().registerTexture(&texture);

  QWidget below;
  below.setAutoFillBackground(true);
  QPalette palette = below.palette();
  palette.setColor(QPalette::Window, Qt::blue);
  below.setPalette(palette);
  below.resize(20, 10);
  // A child on the stack must be declared after its parent: it is then destroyed first and leaves
  // below, which would otherwise try to delete it.
  TextureView view(host.textureRegistrar(), id, &below);
  view.resize(20, 10);

  below.grab();  // the first paint learns the frame is opaque
  EXPECT_TRUE(view.testAttribute(Qt::WA_OpaquePaintEvent));
  QImage shot = below.grab().toImage();
  EXPECT_EQ(shot.pixelColor(2, 2), QColor(0xF0, 0x80, 0x10));
  EXPECT_EQ(shot.pixelColor(17, 8), QColor(0xF0, 0x80, 0x10));

  // Without a frame the view is clear again, and what lies below shows.
  bool done = false;
  host.textureRegistrar().unregisterTexture(id, [&] { done = true; });
  spinUntil([&] { return done; });
  // This paint finds no frame and clears the attribute; the next grab then draws the blue
  // background under the view.
  below.grab();
  EXPECT_FALSE(view.testAttribute(Qt::WA_OpaquePaintEvent));
  shot = below.grab().toImage();
  EXPECT_EQ(shot.pixelColor(10, 5), QColor(Qt::blue));
}

}  // namespace
}  // namespace qv::engine
