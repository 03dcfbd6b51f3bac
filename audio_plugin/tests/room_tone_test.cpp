/*
 * Tests a store that keeps a recorded room tone in memory and in a file, and a capture that fills
 * it. A capture is requested, started by a poll that passes the sample rate, fed with blocks, and
 * completed by a finish call. A retake then becomes the current tone at once, while a calibration
 * tone stays staged until it is committed. Readers pin the current buffer while they use it, and
 * the store must not refill a pinned one. Each test works in its own temporary directory, where
 * the store loads, checks and writes its file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "voice_core/room_tone_store.h"

namespace qv::voice {
namespace {

namespace fs = std::filesystem;

// The contents of a tone file, valid by default: 64000 samples at 16 kHz are 4 s. The count is
// kept apart from the sample vector, and the byte adjustments apply after encoding, so a case can
// break a single property.
struct ToneFile {
  char magic[4] = {'Q', 'V', 'R', 'T'};
  uint32_t version = 1;
  uint32_t rate = 16000;
  uint32_t count = 64000;
  std::vector<float> samples = std::vector<float>(64000, 0.01f);
  int extraBytes = 0;
  int missingBytes = 0;
};

std::vector<char> encode(const ToneFile& f) {
  // The header takes 16 bytes: magic at 0, version at 4, rate at 8 and count at 12, with the
  // samples from 16 on, all in the byte order of the host.
  std::vector<char> b(16 + 4 * f.samples.size());
  std::memcpy(b.data(), f.magic, 4);
  std::memcpy(b.data() + 4, &f.version, 4);
  std::memcpy(b.data() + 8, &f.rate, 4);
  std::memcpy(b.data() + 12, &f.count, 4);
  std::memcpy(b.data() + 16, f.samples.data(), 4 * f.samples.size());
  // Cuts the end off or pads it with zeros. The truncated header case removes 256002 of 256016
  // bytes, and the 14 left end inside the count field.
  b.resize(b.size() + f.extraBytes - f.missingBytes, 0);
  return b;
}

class RoomTone : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must be a writable array, because mkdtemp replaces the X characters with the name it
    // created.
    char pattern[] = "/tmp/qv-room-tone-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    store = std::make_unique<RoomToneStore>();
    capture = std::make_unique<RoomToneCapture>(*store);
  }
  void TearDown() override {
    // The capture was built on a reference to the store, so it goes first.
    capture.reset();
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path file() const { return dir / "room-tone.f32"; }
  void writeFile(const std::vector<char>& bytes) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // A complete retake of constant value at rate.
  void retake(float value, uint32_t rate = 16000) {
    capture->requestRetake();
    // The request alone starts nothing; the poll begins the capture and fixes its rate.
    capture->poll(rate);
    std::vector<float> block(256, value);
    // A retake lasts 5 s, or 80000 samples at 16 kHz. The loop also ends when the poll found no
    // free buffer and capturing is false from the start.
    for (uint32_t i = 0; i < 5 * rate && capture->capturing(); i += 256) {
      capture->capture(block.data(), 256);
      // Called after each block; it has an effect once the capture has all its samples.
      capture->finish();
    }
  }
  void calibrate(float value, uint32_t rate = 16000) {
    capture->requestCalibration();
    capture->poll(rate);
    std::vector<float> block(256, value);
    while (capture->capturing()) {
      capture->capture(block.data(), 256);
      capture->finish();
    }
  }
  float currentSample(uint32_t i) {
    // Each pin needs a matching unpin, or the buffer stays unavailable for later captures. Without
    // a tone the result is NaN, which compares equal to nothing, so the calling check fails.
    const uint32_t b = store->pinCurrent();
    if (b == kRoomToneNone) return NAN;
    const float v = store->buffer(b)[i];
    store->unpin(b);
    return v;
  }

  fs::path dir;
  std::unique_ptr<RoomToneStore> store;
  std::unique_ptr<RoomToneCapture> capture;
};

TEST_F(RoomTone, LoaderKeepsGoodFilesAndDeletesBadOnes) {
  struct Case {
    const char* name;
    ToneFile file;
    bool loads;
  };
  auto make = [](auto change) {
    ToneFile f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"4 s at 16 kHz", ToneFile{}, true},
      {"5 s at 48 kHz", make([](ToneFile& f) {
         f.rate = 48000;
         f.count = 240000;
         f.samples.assign(240000, -1.25f);
       }),
       true},
      {"6 s is no accepted length", make([](ToneFile& f) {
         f.count = 96000;
         f.samples.assign(96000, 0.0f);
       }),
       false},
      {"rate 15999", make([](ToneFile& f) {
         f.rate = 15999;
         // The count matches 4 s at this rate exactly, so the rate is the one thing wrong with the
         // file.
         f.count = 4 * 15999;
         f.samples.assign(f.count, 0.0f);
       }),
       false},
      {"rate 96001", make([](ToneFile& f) {
         f.rate = 96001;
         f.count = 4 * 96001;
         f.samples.assign(f.count, 0.0f);
       }),
       false},
      {"one byte too long", make([](ToneFile& f) { f.extraBytes = 1; }), false},
      {"truncated samples", make([](ToneFile& f) { f.missingBytes = 4; }), false},
      {"truncated header", make([](ToneFile& f) { f.missingBytes = 64000 * 4 + 2; }), false},
      {"wrong magic", make([](ToneFile& f) { f.magic[3] = 'X'; }), false},
      {"version 2", make([](ToneFile& f) { f.version = 2; }), false},
      {"a sample of 1.3", make([](ToneFile& f) { f.samples[1000] = 1.3f; }), false},
      {"a NaN sample", make([](ToneFile& f) { f.samples[7] = NAN; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so that a tone loaded earlier cannot pass for the result of this
    // one.
    store = std::make_unique<RoomToneStore>();
    writeFile(encode(c.file));
    ASSERT_TRUE(store->setStorageDirectory(dir.c_str()));
    // Setting the directory succeeds even with a bad file; the file is deleted and the store stays
    // empty.
    EXPECT_EQ(fs::exists(file()), c.loads);
    const uint32_t b = store->pinCurrent();
    if (c.loads) {
      ASSERT_NE(b, kRoomToneNone);
      EXPECT_EQ(store->length(b), c.file.count);
      EXPECT_EQ(store->rate(b), c.file.rate);
      EXPECT_EQ(store->buffer(b)[0], c.file.samples[0]);
      store->unpin(b);
      EXPECT_FALSE(store->writePending()) << "a loaded tone is not written back";
    } else {
      EXPECT_EQ(b, kRoomToneNone);
    }
    store->stopWriter();
  }
}

TEST_F(RoomTone, StorageDirectoryIsCreatedAndEmptyPathsFail) {
  EXPECT_FALSE(store->setStorageDirectory(nullptr));
  EXPECT_FALSE(store->setStorageDirectory(""));
  const fs::path nested = dir / "Quorvanta" / "Audio";
  ASSERT_TRUE(store->setStorageDirectory(nested.c_str()));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(store->writerRunning());
  EXPECT_FALSE(fs::exists(nested / "room-tone.f32")) << "no tone, no file";
}

// The running writer sleeps while everything is written; each retake must
// still reach the file, the one after a quiet spell too.
TEST_F(RoomTone, TheRunningWriterWritesEachRetake) {
  ASSERT_TRUE(store->setStorageDirectory(dir.c_str()));
  auto written = [&](uintmax_t size) {
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      // Until the first write there is no file, and the error code form reports that without
      // throwing. The polling gives up after 1000 steps of 10 ms.
      if (fs::file_size(file(), ec) == size && !ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  retake(0.25f);
  EXPECT_TRUE(written(16u + 4u * 80000u));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The other rate gives a file of 960016 bytes instead of 320016, so the size alone tells the
  // second write from the first.
  retake(0.5f, 48000);
  EXPECT_TRUE(written(16u + 4u * 240000u));
  store->stopWriter();
  EXPECT_FALSE(store->writerRunning());
}

TEST_F(RoomTone, RetakeIsWrittenAtomicallyClampedAndLoadsBack) {
  ASSERT_TRUE(store->setStorageDirectory(dir.c_str()));
  store->stopWriter();  // the test drives the writer itself
  retake(2.0f);         // louder than the loader accepts
  EXPECT_EQ(store->currentIndex(), 1u) << "buffer 0 is current (empty) at start";
  EXPECT_FLOAT_EQ(currentSample(10), kRoomToneLimit);
  // With the writer thread stopped, this call performs the write itself and returns whether a tone
  // was written. The temporary file is gone afterwards.
  ASSERT_TRUE(store->writePending());
  EXPECT_FALSE(fs::exists(dir / "room-tone.f32.tmp"));
  EXPECT_EQ(fs::file_size(file()), 16u + 4u * 80000u);

  RoomToneStore reloaded;
  // The loader deletes files with samples above its limit, so loading back shows that the clamp
  // happened before writing.
  ASSERT_TRUE(reloaded.setStorageDirectory(dir.c_str()));
  ASSERT_EQ(reloaded.length(reloaded.currentIndex()), 80000u);
  EXPECT_FLOAT_EQ(reloaded.buffer(reloaded.currentIndex())[5], kRoomToneLimit);
}

TEST_F(RoomTone, FailedWriteLeavesThePreviousFileInPlace) {
  ASSERT_TRUE(store->setStorageDirectory(dir.c_str()));
  store->stopWriter();
  retake(0.25f);
  ASSERT_TRUE(store->writePending());
  const auto before = fs::file_size(file());
  // A directory where the temporary file belongs makes the write fail.
  fs::create_directory(dir / "room-tone.f32.tmp");
  retake(0.5f, 48000);
  EXPECT_FALSE(store->writePending());
  EXPECT_EQ(fs::file_size(file()), before);
  EXPECT_FALSE(store->writePending()) << "retried only after a second";
  fs::remove(dir / "room-tone.f32.tmp");
  // The one second pause applies to the tone that failed; a new retake is not held back by it.
  retake(0.5f, 48000);  // a newer tone is written at once
  EXPECT_TRUE(store->writePending());
  EXPECT_EQ(fs::file_size(file()), 16u + 4u * 240000u);
}

TEST_F(RoomTone, PinnedReaderKeepsItsSamplesThroughRetakes) {
  retake(0.1f);
  const uint32_t pinned = store->pinCurrent();
  ASSERT_EQ(pinned, 1u);
  // Several retakes in a row make the store reuse its other buffers, which would overwrite the
  // pinned one if the pin were ignored.
  for (int i = 0; i < 6; ++i) {
    retake(0.2f + 0.1f * i);
    EXPECT_NE(store->currentIndex(), pinned);
    EXPECT_FLOAT_EQ(currentSample(0), 0.2f + 0.1f * i);
  }
  EXPECT_FLOAT_EQ(store->buffer(pinned)[100], 0.1f);
  store->unpin(pinned);
}

TEST_F(RoomTone, RetakeFindsNoBufferWhileOneIsStagedAndAnotherPinned) {
  retake(0.1f);
  const uint32_t pinned = store->pinCurrent();
  retake(0.2f);  // the pinned buffer is no longer current
  // Now all three buffers are taken: one pinned with 0.1, one current with 0.2 and one staged with
  // 0.3. The retake is dropped, and the current tone stays published.
  calibrate(0.3f);
  ASSERT_TRUE(capture->staged());
  const uint64_t publications = store->publications();
  capture->requestRetake();
  capture->poll(16000);
  EXPECT_FALSE(capture->capturing());
  EXPECT_EQ(store->publications(), publications);
  store->unpin(pinned);
}

TEST_F(RoomTone, CalibrationToneIsStagedUntilCommitted) {
  EXPECT_FALSE(capture->commit()) << "nothing staged";
  calibrate(0.3f);
  calibrate(0.4f);  // releases the first staged buffer
  EXPECT_EQ(store->publications(), 0u);
  ASSERT_TRUE(capture->commit());
  EXPECT_FLOAT_EQ(currentSample(0), 0.4f);
  // 64000 samples: a calibration lasts 4 s at 16 kHz, where a retake lasts 5 s.
  EXPECT_EQ(store->length(store->currentIndex()), 64000u);
  // Both other buffers are free again: a retake still finds one.
  retake(0.5f);
  EXPECT_FLOAT_EQ(currentSample(0), 0.5f);
}

TEST_F(RoomTone, DiscardAbandonsACaptureInProgress) {
  capture->requestCalibration();
  capture->poll(16000);
  std::vector<float> block(256, 0.3f);
  capture->capture(block.data(), 256);
  ASSERT_TRUE(capture->capturing());
  capture->discard();
  // This poll must not start the capture again from the earlier request.
  capture->poll(16000);
  EXPECT_FALSE(capture->capturing());
  EXPECT_FALSE(capture->staged());
  EXPECT_FALSE(capture->commit());
}

TEST_F(RoomTone, SixteenBitCaptureIsScaledAndNonFiniteFloatsAreSilence) {
  capture->requestRetake();
  capture->poll(16000);
  std::vector<int16_t> pcm(80000, -16384);
  // Half of the 80000 samples arrive as 16-bit values and half as floats, so one capture must
  // accept both kinds. -16384 / 32768 gives the -0.5 checked below.
  capture->capture(pcm.data(), 40000);
  std::vector<float> rest(40000, NAN);
  capture->capture(rest.data(), 40000);
  capture->finish();
  EXPECT_FLOAT_EQ(currentSample(0), -0.5f);
  EXPECT_FLOAT_EQ(currentSample(79999), 0.0f);
}

}  // namespace
}  // namespace qv::voice
