// The archive with a scripted decoded-room reader registered in the media
// library in place of the plug-in's tap: phases without a voice core, gaps
// in the positions, and a tap that breaks.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "base/testing/eventually.h"
#include "listening/archive/archive_service.h"
#include "listening/archive/native_archive_repository.h"
#include "tests/archive_test_doubles.h"

namespace qv::listening {
namespace {

using app::testing::awaitTask;
using base::testing::eventually;
using testing::done;
using namespace std::chrono_literals;

enum Script { kSteady, kMissingFirst, kGap, kBroken };
std::atomic<int> gScript{kSteady};
std::atomic<uint64_t> gNext{0};
std::atomic<uint64_t> gDelivered{0};
std::atomic<int64_t> gMissingUntil{0};

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Roughly real time, in blocks of 2,000 (about 42 ms): the archive's ring
// then holds over a second, so a writer that a loaded machine stalls drops
// none of the take's end, which would shorten it.
constexpr int32_t kBlock = 2000;
int32_t scriptedReader(uint32_t source, int16_t* samples, int32_t count, uint64_t* position) {
  if (source != 0 || count < kBlock) return -1;
  if (gScript == kMissingFirst && steadyMs() < gMissingUntil) return -2;
  if (gScript == kBroken && gDelivered >= 48000) return -1;
  std::this_thread::sleep_for(41ms);
  if (gScript == kGap && gDelivered == 24000) gNext += 48000;  // half a second in, one second lost
  for (int i = 0; i < kBlock; ++i) samples[i] = static_cast<int16_t>((i % 96) * 200 - 9600);
  *position = gNext.fetch_add(kBlock);
  gDelivered += kBlock;
  return kBlock;
}

class ScriptedArchive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    void* media = dlopen(QV_BIN_DIR "/libquorvanta_media.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(media, nullptr);
    using Register = int32_t (*)(decltype(&scriptedReader));
    auto reg = reinterpret_cast<Register>(dlsym(media, "qv_media_register_decoded_room_reader"));
    ASSERT_EQ(reg(&scriptedReader), 1);
  }
  void SetUp() override {
    gScript = kSteady;
    gNext = 0;
    gDelivered = 0;
    root_ = tmp_.path().toStdString();
    auto repository = NativeArchiveRepository::open(
        root_ + "/exports",
        [] {
          return ArchiveIdentity{"room-1", "Ann"};
        },
        root_, scheduler_, {}, QV_BIN_DIR);
    native_ = repository.get();
    failuresSeen_ = native_->failures().subscribe([this](const auto&) { ++failures_; });
    service_ = std::make_unique<ArchiveService>(std::move(repository), notices_, sink_, scheduler_);
  }
  void TearDown() override { awaitTask(done(service_->dispose())); }
  // A take that ends once the reader has handed out `samples`, however
  // slowly a loaded machine runs the tap (the bound only guards a hang).
  void recordUntilDelivered(uint64_t samples) {
    awaitTask(done(service_->start("room-1")));
    ASSERT_TRUE(service_->current().recording);
    ASSERT_TRUE(eventually([&] { return gDelivered.load() >= samples; }, 60000))
        << "the tap delivered " << gDelivered.load();
    awaitTask(done(service_->stop()));
  }

  QTemporaryDir tmp_;
  std::string root_;
  base::QtScheduler scheduler_;
  testing::RecordedNotices notices_;
  testing::RecordedSink sink_;
  NativeArchiveRepository* native_ = nullptr;
  std::unique_ptr<ArchiveService> service_;
  int failures_ = 0;
  base::Subscription failuresSeen_;
};

TEST_F(ScriptedArchive, ABrokenTapIsReportedOnceWhileTheTakeStaysOpen) {
  gScript = kBroken;
  awaitTask(done(service_->start("room-1")));
  ASSERT_TRUE(eventually([&] { return service_->current().phase == ArchivePhase::failed; }, 60000))
      << "the tap delivered " << gDelivered.load();
  EXPECT_EQ(failures_, 1);
  const std::string sentence =
      "Recording failed: microphone audio was interrupted. Nothing more is being saved.";
  EXPECT_EQ(service_->current().error, sentence);
  EXPECT_TRUE(service_->current().recording) << "open until the user stops it";
  awaitTask(done(service_->stop()));
  EXPECT_EQ(service_->current().error, sentence);
  EXPECT_FALSE(service_->current().recording);
  EXPECT_EQ(failures_, 1);
}

TEST_F(ScriptedArchive, AShortSpellWithoutAVoiceCoreOnlyDelaysTheTake) {
  gScript = kMissingFirst;
  gMissingUntil = steadyMs() + 500;
  recordUntilDelivered(48000);  // a second of audio after the spell
  EXPECT_EQ(service_->current().phase, ArchivePhase::ready);
  ASSERT_EQ(service_->current().items->size(), 1u);
  EXPECT_GT(service_->current().items->at(0).durationMs, 500);
}

TEST_F(ScriptedArchive, GapsInThePositionsAreRecordedAsSilence) {
  gScript = kGap;
  recordUntilDelivered(48000);  // the gap comes half a second in
  ASSERT_EQ(service_->current().items->size(), 1u);
  const int64_t delivered = static_cast<int64_t>(gDelivered.load()) * 1000 / 48000;
  EXPECT_NEAR(service_->current().items->at(0).durationMs, delivered + 1000, 30);
}

}  // namespace
}  // namespace qv::listening
