// The room archive repository and service over the real media library,
// recording the real voice core's own microphone path.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <ctime>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/qt_scheduler.h"
#include "base/testing/await_task.h"
#include "listening/archive/archive_service.h"
#include "listening/archive/native_archive_repository.h"
#include "tests/archive_test_doubles.h"
#include "tests/media_test_support.h"
#include "tests/voice_core_peer.h"

namespace qv::listening {
namespace {

namespace fs = std::filesystem;
using app::testing::awaitTask;
using testing::done;
using namespace std::chrono_literals;

// Runs the task to its end on the Qt loop and returns the text of its failure. The two archive
// errors are read through message(), and their handlers stand before the general one because
// handlers are tried in order. Success gives "no failure", so a task that wrongly succeeds cannot
// match an expected sentence.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
  try {
    awaitTask(done(std::move(task)));
  } catch (const ArchiveServiceUnavailable& e) {
    return e.message();
  } catch (const ArchiveRecordingFailed& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// `frames` more tone frames captured and read by the archive (bounded).
void waitFrames(const testing::VoiceCorePeer& core, uint64_t frames) {
  // The target is relative to what has been captured so far, so the helper can be used several
  // times in one take. The 60 s limit is real time and turns a stalled tone into a failure instead
  // of a hang.
  const uint64_t until = core.framesCaptured() + frames;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (core.framesCaptured() < until && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(core.framesCaptured(), until) << "the tone stalled";
  // Captured frames are not yet the archive's. Without this wait a snapshot or a stop right
  // afterwards could miss the last of them.
  ASSERT_TRUE(core.waitUntilRead()) << "the archive stopped reading the tap";
}

class NativeArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    root_ = tmp_.path().toStdString() + "/Quorvanta";
    exports_ = root_ + "/exports";
    // Identity and audio source are handed over as functions, so a test can change identity_
    // between calls and the repository sees the new value. They capture the fixture, whose members
    // are declared before the repository and so outlive it.
    repository_ = NativeArchiveRepository::open(
        exports_, [this] { return identity_; }, root_, scheduler_,
        [this] { return core_.archiveSource(); }, QV_BIN_DIR);
  }
  void TearDown() override {
    // Empty when a test has disposed of the repository itself and reset it.
    if (repository_) awaitTask(done(repository_->dispose()));
  }
  // One take of `frames` tone frames in the identity's room.
  void recordTake(uint64_t frames) {
    // Needs an identity to be set. The tone is stopped and the tap read to its end before the
    // recording stops, so the take holds the whole tone.
    awaitTask(done(repository_->startRecording(identity_->roomId)));
    core_.startTone();
    waitFrames(core_, frames);
    core_.stopTone();
    ASSERT_TRUE(core_.waitUntilRead());
    awaitTask(done(repository_->stopRecording(false)));
  }

  QTemporaryDir tmp_;
  std::string root_, exports_;
  testing::VoiceCorePeer core_;
  base::QtScheduler scheduler_;
  std::optional<ArchiveIdentity> identity_ = ArchiveIdentity{"room-1", "Ann"};
  std::unique_ptr<NativeArchiveRepository> repository_;
};

// Follows one take through its life and checks at each stage which operations are refused.
TEST_F(NativeArchive, ARecordedTakeListsByNameExportsAndDecodesToTheTone) {
  awaitTask(done(repository_->startRecording("room-1")));
  EXPECT_TRUE(repository_->recording());
  // The take is listed from the moment it starts, so it has an id to export by, but there is no
  // audio behind it yet.
  EXPECT_EQ(
      failureOf(repository_->exportRecording(awaitTask(repository_->list("room-1")).at(0).id)),
      "Archive has no durable audio yet");
  EXPECT_EQ(failureOf(repository_->startRecording("room-1")),
            "A room archive is already recording");
  core_.startTone();
  // The rate is 48 frames per millisecond, so this is 3 s of tone.
  waitFrames(core_, 3 * 48000);
  awaitTask(done(repository_->snapshotRecording()));
  const auto during = awaitTask(repository_->list("room-1"));
  ASSERT_EQ(during.size(), 1u);
  // The snapshot made the audio so far durable. The limit of 2,000 ms leaves room below the 3,000
  // ms played, since the tail may not be included.
  EXPECT_GT(during[0].durationMs, 2000);
  EXPECT_EQ(failureOf(repository_->deleteRecording(during[0].id)),
            "Stop the active archive before deleting it");
  waitFrames(core_, 3 * 48000);
  core_.stopTone();
  ASSERT_TRUE(core_.waitUntilRead());
  awaitTask(done(repository_->stopRecording(false)));
  EXPECT_FALSE(repository_->recording());
  EXPECT_EQ(failureOf(repository_->snapshotRecording()), "No room archive is recording");

  const auto items = awaitTask(repository_->list("room-1"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].peerName, "Ann");
  // Two stretches of 3 s make about 6,000 ms. More than 5,000 shows that recording went on after
  // the snapshot.
  EXPECT_GT(items[0].durationMs, 5000);
  const QUrl file = awaitTask(repository_->exportRecording(items[0].id));
  const fs::path path = file.toLocalFile().toStdString();
  EXPECT_EQ(path.parent_path(), fs::path(exports_));
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(path.filename().string().rfind("Ann-snapshot-", 0), 0u);
  const auto decoded =
      quorvanta::media::testing::decodeAdts(quorvanta::media::testing::readBytes(path));
  // Milliseconds to samples: a listed duration of 6,000 ms gives 288,000.
  const uint64_t durable = static_cast<uint64_t>(items[0].durationMs) * 48;
  // The tolerance is two AAC frames of 1,024 samples plus 1 ms of rounding, 2,096 samples or about
  // 44 ms.
  EXPECT_NEAR(static_cast<double>(decoded.samples), static_cast<double>(durable), 2 * 1024 + 48);
  EXPECT_NEAR(quorvanta::media::testing::dominantFrequency(decoded.pcm), 440.0, 10.0);

  awaitTask(done(repository_->deleteRecording(items[0].id)));
  EXPECT_TRUE(awaitTask(repository_->list("room-1")).empty());
  EXPECT_EQ(failureOf(repository_->deleteRecording(items[0].id)), "Archive not found");
}

// Starting depends on the identity's room, listing on its name as well, and deleting a whole room
// on the room alone.
TEST_F(NativeArchive, TakesAreStartedInTheJoinedRoomAndListedByTheSignedInName) {
  identity_ = ArchiveIdentity{"room-2", "Ann"};
  EXPECT_EQ(failureOf(repository_->startRecording("room-1")),
            ArchiveServiceUnavailable::kJoinRoomFirst);
  identity_.reset();
  EXPECT_EQ(failureOf(repository_->startRecording("room-1")),
            ArchiveServiceUnavailable::kJoinRoomFirst);
  identity_ = ArchiveIdentity{"room-1", "Ann"};
  // 4,800 frames are 0.1 s, enough for a take that is listed.
  recordTake(4800);
  identity_ = ArchiveIdentity{"room-2", "Bob"};
  recordTake(4800);
  EXPECT_EQ(awaitTask(repository_->list("room-2")).size(), 1u) << "Bob's take only";
  // Room 2 holds Bob's take, but an empty name must not act as a wildcard that lists everybody's.
  identity_ = ArchiveIdentity{"room-2", ""};
  EXPECT_TRUE(awaitTask(repository_->list("room-2")).empty());

  // Removal from one room deletes that room's takes only.
  awaitTask(done(repository_->deleteAll("room-1")));
  identity_ = ArchiveIdentity{"room-1", "Ann"};
  EXPECT_TRUE(awaitTask(repository_->list("room-1")).empty());
  identity_ = ArchiveIdentity{"room-2", "Bob"};
  EXPECT_EQ(awaitTask(repository_->list("room-2")).size(), 1u);

  awaitTask(done(repository_->dispose()));
  EXPECT_EQ(failureOf(repository_->list("room-2")), "Archive repository is disposed");
  // Reset so that TearDown does not dispose of it a second time.
  repository_.reset();
}

// Puts the service on top of the repository from the base fixture. The notices and the sink are
// declared before the service that is given them, and the subscription last, so it ends before the
// list it fills.
class ArchiveServiceNative : public NativeArchive {
 protected:
  void SetUp() override {
    NativeArchive::SetUp();
    service_ =
        std::make_unique<ArchiveService>(std::move(repository_), notices_, sink_, scheduler_);
    sub_ = service_->changes().subscribe([this](const ArchiveSnapshot& s) { seen_.push_back(s); });
  }
  void TearDown() override {
    if (service_) awaitTask(done(service_->dispose()));
  }
  std::vector<ArchivePhase> phases() const {
    std::vector<ArchivePhase> p;
    for (const auto& s : seen_) p.push_back(s.phase);
    return p;
  }

  testing::RecordedNotices notices_;
  testing::RecordedSink sink_;
  std::unique_ptr<ArchiveService> service_;
  std::vector<ArchiveSnapshot> seen_;
  base::Subscription sub_;
};

TEST_F(ArchiveServiceNative, RecordSnapshotStopRefreshAndShare) {
  awaitTask(done(service_->start("room-1")));
  EXPECT_TRUE(service_->current().recording);
  EXPECT_EQ(service_->current().phase, ArchivePhase::recording);
  // The count of snapshots is the reference for two calls that must stay silent, the repeated
  // start and the saved point.
  const size_t count = seen_.size();
  awaitTask(done(service_->start("room-1")));
  EXPECT_EQ(seen_.size(), count) << "a start while recording does nothing";
  core_.startTone();
  waitFrames(core_, 2 * 48000);
  awaitTask(done(service_->snapshot()));
  EXPECT_EQ(seen_.size(), count) << "a saved point emits nothing";
  core_.stopTone();
  awaitTask(done(service_->stop()));
  // The start gives recording, the stop gives ready, and the refresh that a stop runs by itself
  // gives loading and ready. That refresh is also why the items are there without asking.
  EXPECT_EQ(phases(), (std::vector<ArchivePhase>{ArchivePhase::recording, ArchivePhase::ready,
                                                 ArchivePhase::loading, ArchivePhase::ready}));
  EXPECT_FALSE(service_->current().recording);
  ASSERT_EQ(service_->current().items->size(), 1u);
  EXPECT_EQ(notices_.calls, (std::vector<std::string>{"start", "stop"}));

  const std::string id = service_->current().items->at(0).id;
  EXPECT_TRUE(awaitTask(service_->exportAndShare(id)));
  ASSERT_EQ(sink_.delivered.size(), 1u);
  EXPECT_TRUE(QFile::exists(sink_.delivered[0].toLocalFile()));
  // Dismissing and failing both return false. The failing sink also leaves the export sentence as
  // the error.
  sink_.answer = false;
  EXPECT_FALSE(awaitTask(service_->exportAndShare(id))) << "dismissed";
  sink_.fail = true;
  EXPECT_FALSE(awaitTask(service_->exportAndShare(id)));
  EXPECT_EQ(service_->current().error, ArchiveService::kExportFailed);
}

// An error that says the archive is unavailable keeps its own sentence, while others are replaced
// by the sentence of the operation that failed.
TEST_F(ArchiveServiceNative, FailuresBecomeTheArchivesOwnOrTheOperationsSentence) {
  identity_ = ArchiveIdentity{"room-2", "Ann"};
  awaitTask(done(service_->start("room-1")));
  EXPECT_EQ(service_->current().error, ArchiveServiceUnavailable::kJoinRoomFirst);
  EXPECT_FALSE(service_->current().recording);
  // The announcement is made before the repository is asked, so a refused start has to take it
  // back.
  EXPECT_EQ(notices_.calls, (std::vector<std::string>{"start", "stop"})) << "withdrawn";

  identity_ = ArchiveIdentity{"room-1", "Ann"};
  // Now the identity fits and the notice itself refuses, which the service reports as a failed
  // start.
  notices_.refuse = true;
  awaitTask(done(service_->start("room-1")));
  EXPECT_EQ(service_->current().error, ArchiveService::kStartFailed);
  notices_.refuse = false;

  // A stop with nothing recording still ends ready and withdraws.
  notices_.calls.clear();
  awaitTask(done(service_->stop()));
  EXPECT_EQ(service_->current().phase, ArchivePhase::ready);
  EXPECT_EQ(notices_.calls, std::vector<std::string>{"stop"});

  awaitTask(done(service_->start("room-1")));
  // Recording alone does not fill the items. The refresh is needed to learn the id of the open
  // take.
  awaitTask(done(service_->refresh("room-1")));
  const std::string open = service_->current().items->at(0).id;
  // The repository refuses to delete an open take. The following export fails too, because no tone
  // was played and nothing is durable yet.
  awaitTask(done(service_->deleteRecording(open, "room-1")));
  EXPECT_EQ(service_->current().error, ArchiveService::kDeleteFailed);
  EXPECT_EQ(awaitTask(service_->exportRecording(open)), std::nullopt);
  EXPECT_EQ(service_->current().error, ArchiveService::kExportFailed);
  EXPECT_TRUE(service_->current().recording) << "failures leave the take open";
  awaitTask(done(service_->stop()));

  // A listing that cannot be read: a number too large for the library.
  char today[16];
  const std::time_t now = std::time(nullptr);
  // The folder is named by the UTC date, and "%Y-%m-%d" needs 10 characters and a terminator,
  // which fit in 16.
  std::strftime(today, sizeof today, "%Y-%m-%d", std::gmtime(&now));
  const fs::path day = fs::path(root_) / "murmurlink-archives" / today;
  fs::create_directories(day);
  QFile broken(QString::fromStdString((day / "call_1.json").string()));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // The number is far above the 64-bit limit of about 1.8e19, so the JSON is well formed but the
  // value cannot be read.
  broken.write(R"({"startedAtMs":99999999999999999999999})");
  // QFile buffers its writes, so the file must be closed before the refresh reads it.
  broken.close();
  awaitTask(done(service_->refresh("room-1")));
  EXPECT_EQ(service_->current().error, ArchiveService::kListFailed);
}

TEST_F(ArchiveServiceNative, OnlyTheNewestOfTwoRefreshesLands) {
  // Hold the workers until both refreshes are under way.
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  // With one worker, and that one blocked on the semaphore, the listings queue behind it. Neither
  // can finish before both refreshes have been started.
  pool->setMaxThreadCount(1);
  QSemaphore gate;
  pool->start([&gate] { gate.acquire(); });
  seen_.clear();
  auto first = service_->refresh("room-1");
  auto second = service_->refresh("room-1");
  gate.release();
  awaitTask(done(std::move(second)));
  awaitTask(done(std::move(first)));
  // The pool is shared by the whole process, so the old limit is restored for the tests that
  // follow.
  pool->setMaxThreadCount(threads);
  // Both refreshes announce loading, but only one ready follows: the result of the older one is
  // dropped, although its task still completes.
  EXPECT_EQ(phases(), (std::vector<ArchivePhase>{ArchivePhase::loading, ArchivePhase::loading,
                                                 ArchivePhase::ready}));
}

TEST_F(ArchiveServiceNative, WipeAllStopsTheTakeAndDeletesTheRoomsTakes) {
  awaitTask(done(service_->start("room-1")));
  core_.startTone();
  waitFrames(core_, 4800);
  core_.stopTone();
  // Called with the take still open. The repository refuses to delete such a take, so the wipe has
  // to stop it first.
  awaitTask(done(service_->wipeAll("room-1")));
  EXPECT_FALSE(service_->current().recording);
  EXPECT_EQ(service_->current().phase, ArchivePhase::ready);
  EXPECT_TRUE(service_->current().items->empty());
}

TEST_F(ArchiveServiceNative, DisposeRunsOnceAndClosesTheStream) {
  awaitTask(done(service_->start("room-1")));
  // Started but not awaited, so the second call arrives while the first may still be running. Both
  // tasks must complete.
  auto first = service_->dispose();
  awaitTask(done(service_->dispose()));
  awaitTask(done(std::move(first)));
  const auto last = service_->current();
  const size_t count = seen_.size();
  // After disposal these calls must return quietly, with no snapshot, no phase change and no
  // exception to the caller.
  awaitTask(done(service_->refresh("room-1")));
  awaitTask(done(service_->start("room-1")));
  EXPECT_EQ(seen_.size(), count);
  EXPECT_EQ(service_->current().phase, last.phase);
  EXPECT_EQ(notices_.calls.back(), "stop") << "the announcement is withdrawn";
  service_.reset();
}

// The service's own sentences, for failures that are not the archive's.
class ThrowingRepository final : public ArchiveRepository {
 public:
  QCoro::Task<std::vector<ArchiveItem>> list(std::string) override { co_return {}; }
  QCoro::Task<> startRecording(std::string) override { co_return; }
  // The co_return after the throw is never reached, but it makes the function a coroutine. The
  // exception is then stored in the task and comes out when the task is awaited, as with a real
  // repository, instead of at the call. stopRecording() is built the same way.
  QCoro::Task<> snapshotRecording() override {
    throw std::runtime_error("snapshot");
    co_return;
  }
  QCoro::Task<> stopRecording(bool) override {
    throw std::runtime_error("stop");
    co_return;
  }
  QCoro::Task<QUrl> exportRecording(std::string) override { co_return QUrl(); }
  QCoro::Task<> deleteRecording(std::string) override { co_return; }
  QCoro::Task<> dispose() override { co_return; }
};

// Uses repositories that do no work, so the errors seen are the service's choice of sentence and
// no audio or files are needed.
TEST(ArchiveServiceSentences, SnapshotStopAndTheUnavailableRepository) {
  base::QtScheduler scheduler;
  testing::RecordedNotices notices;
  testing::RecordedSink sink;
  {
    ArchiveService service(std::make_unique<ThrowingRepository>(), notices, sink, scheduler);
    awaitTask(done(service.start("room")));
    awaitTask(done(service.snapshot()));
    EXPECT_EQ(service.current().error, ArchiveService::kSnapshotFailed);
    // An interruption goes through the same stop as the user's, so the failure gives the stop
    // sentence.
    awaitTask(done(service.interrupt()));
    EXPECT_EQ(service.current().error, ArchiveService::kStopFailed);
    EXPECT_TRUE(service.current().recording) << "another failure leaves the take open";
    // The take is still open and its stop throws again, yet the disposal must complete without
    // passing that on.
    awaitTask(done(service.dispose()));
  }
  // Here the failure is the archive's own, so both the refresh and the start show its sentence and
  // not that of the operation.
  ArchiveService unavailable(std::make_unique<UnavailableArchiveRepository>(), notices, sink,
                             scheduler);
  awaitTask(done(unavailable.refresh("room")));
  EXPECT_EQ(unavailable.current().error, ArchiveServiceUnavailable::kUnavailableOnThisBuild);
  awaitTask(done(unavailable.start("room")));
  EXPECT_EQ(unavailable.current().error, ArchiveServiceUnavailable::kUnavailableOnThisBuild);
  awaitTask(done(unavailable.dispose()));
}

}  // namespace
}  // namespace qv::listening
