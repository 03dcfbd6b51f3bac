// The renderer's exported functions through the built library, with the
// application's own encoder and decoders on the other side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "native_visualizer/visualizer_messages.h"
#include "visualizer_plugin/tests/renderer_library.h"

namespace qvv {
namespace {

namespace app = qv::visualizer;
using testing::RendererLibrary;
using Record = app::CommandRecord;

// One loaded library serves all tests; what they must not share is kept in the renderer handle
// each of them creates.
const RendererLibrary& lib() {
  return RendererLibrary::get();
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A raw record of a type the application does not send, fields by offset.
class Raw {
 public:
  // Starts from a zeroed record with a correct size and the given type, so that a refusal in the
  // tables below comes from the fields a row sets, or from the type itself.
  explicit Raw(std::uint32_t type) {
    const std::uint32_t size = 48;
    std::memcpy(r_.data(), &size, 4);
    std::memcpy(r_.data() + 4, &type, 4);
  }
  template <class T>
  Raw& at(std::size_t offset, T value) {
    std::memcpy(r_.data() + offset, &value, sizeof(T));
    return *this;
  }
  operator Record() const { return r_; }

 private:
  Record r_{};
};

// Changes only the size the record claims; the array behind it keeps its full length.
Record withSize(Record r, std::uint32_t size) {
  std::memcpy(r.data(), &size, 4);
  return r;
}

template <class T>
Record patched(Record r, std::size_t offset, T value) {
  // Works on a copy, so one good record can serve as the base of several bad ones. The value's
  // type sets the width written: 0u replaces four bytes, 0.0 eight.
  std::memcpy(r.data() + offset, &value, sizeof(T));
  return r;
}

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = lib().create(0);
    ASSERT_NE(handle, nullptr);
  }
  // GoogleTest calls this even after a failed SetUp, when the handle is null; destroying null is a
  // call the null handle test makes too.
  void TearDown() override { lib().destroy(handle); }

  std::int32_t send(const Record& r) { return lib().send(handle, r.data()); }
  // Goes through the application's encoder, so these tests fail if the two sides disagree about
  // the layout.
  std::int32_t send(const app::VisualizerMessage& m) { return send(app::encode(m)); }

  std::optional<app::VisualizerAbiEvent> poll() {
    std::array<std::uint8_t, 24> record{};
    // The record's first field is its size, a little-endian integer, so setting the lowest byte is
    // enough for values below 256. The other records here are prepared in the same way.
    record[0] = 24;
    if (lib().pollEvent(handle, record.data()) != 1) return std::nullopt;
    return app::decodeAbiEvent(record);
  }
  // Empties the queue as well as returning it; some tests call it just to discard what came
  // before.
  std::vector<app::VisualizerAbiEvent> pollAll() {
    std::vector<app::VisualizerAbiEvent> events;
    while (auto e = poll()) events.push_back(*e);
    return events;
  }
  qvv_stage_record stage() {
    qvv_stage_record s{};
    s.size = 24;
    EXPECT_EQ(lib().getStage(handle, &s), 1);
    return s;
  }
  // Takes the queued commands out as the stage would. The record is cleared and its size set again
  // before each call, so nothing of one command can show up in the next.
  std::vector<Record> messages() {
    std::vector<Record> out;
    Record r{};
    r[0] = 48;
    while (lib().pollMessage(handle, r.data()) == 1) {
      out.push_back(r);
      r = Record{};
      r[0] = 48;
    }
    return out;
  }

  qvv_renderer* handle = nullptr;
};

// The name appears in the failure trace. Expected is 1 for queued or -1 for refused; 0, the answer
// of a full queue, cannot come up because the queue is emptied after each row.
struct Acceptance {
  const char* name;
  Record record;
  std::int32_t expected;
};

TEST_F(Renderer, AcceptsOrRefusesEveryCommandTypeByItsPayloadRules) {
  using app::VisualizerPointerPhase;
  // These three records are valid as they stand. The table patches one field at a time, so each
  // refusal has a single cause.
  const Record pointer =
      app::encode(app::VisualizerPointer{VisualizerPointerPhase::down, 7, 10, 20});
  const Record start = app::encode(
      app::VisualizerFireworksShow{app::VisualizerShowCommand::start, 9, 30.0, 0, false});
  const Record trigger = app::encode(app::VisualizerTriggerSlide{2, false});
  // Limits come in pairs where possible, such as click effect 9 accepted and 10 refused. In the
  // tuning rows, bit n of the mask at offset 8 announces the float at 20 + 4n: mask 2 goes with
  // offset 24, mask 16 with 36. Bits 0x80 and 0x100 announce the options at 12 and 16 instead, and
  // 512 lies past the last known bit. A duration of 0 refuses a show's start but not its sync.
  const std::vector<Acceptance> table = {
      {"resize", app::encode(app::VisualizerResize{800, 600, 2}), 1},
      {"resize tiny", app::encode(app::VisualizerResize{0.5, 0.5, 0.1}), 1},
      {"resize width 0", app::encode(app::VisualizerResize{0, 600, 1}), -1},
      {"resize negative ratio", app::encode(app::VisualizerResize{800, 600, -1}), -1},
      {"resize NaN height", Raw(1).at(8, 800.0f).at(12, kNaN).at(16, 1.0f), -1},
      {"resize size 47", withSize(app::encode(app::VisualizerResize{800, 600, 1}), 47), -1},
      {"visibility", app::encode(app::VisualizerVisibility{true}), 1},
      {"visibility 2", Raw(2).at(8, 2u), -1},
      {"pause", app::encode(app::VisualizerPause{}), 1},
      {"resume", app::encode(app::VisualizerResume{}), 1},
      {"pointer down", pointer, 1},
      {"pointer phase 0", patched(pointer, 8, 0u), -1},
      {"pointer phase 7", patched(pointer, 8, 7u), -1},
      {"pointer flag 2", patched(pointer, 12, 2u), -1},
      {"pointer infinite y", patched(pointer, 28, kInf), -1},
      {"click effect -1", Raw(6).at(8, -1), 1},
      {"click effect 9", Raw(6).at(8, 9), 1},
      {"click effect 10", Raw(6).at(8, 10), -1},
      {"preset 29", Raw(7).at(8, 29), 1},
      {"preset -2", Raw(7).at(8, -2), -1},
      {"next background", app::encode(app::VisualizerCycleBackground{}), 1},
      {"reaction blast", app::encode(app::VisualizerReactionBlast{5, 6, 23}), 1},
      {"reaction blast NaN x", Raw(9).at(8, kNaN), -1},
      {"show start", start, 1},
      {"show start duration 0", patched(start, 24, 0.0), -1},
      {"show sync duration 0", Raw(10).at(8, 2u).at(24, 0.0).at(32, 12.5), 1},
      {"show command 4", patched(start, 8, 4u), -1},
      {"show flag 2", patched(start, 12, 2u), -1},
      {"show infinite position", patched(start, 32, std::numeric_limits<double>::infinity()), -1},
      {"voice features", Raw(11).at(8, 0.5f).at(24, 4u), 1},
      {"voice variation 5", Raw(11).at(24, 5u), -1},
      {"voice NaN breathing", Raw(11).at(28, kNaN), -1},
      {"tuning mask 0", Raw(12).at(8, 0u), -1},
      {"tuning mask 512", Raw(12).at(8, 512u).at(20, 1.0f), -1},
      {"tuning value 1 negative", Raw(12).at(8, 2u).at(24, -3.0f), 1},
      {"tuning value 0 zero", Raw(12).at(8, 1u).at(20, 0.0f), -1},
      {"tuning value 4 NaN", Raw(12).at(8, 16u).at(36, kNaN), -1},
      {"tuning option A 3", Raw(12).at(8, 0x80u).at(12, 3u), -1},
      {"tuning option B 2", Raw(12).at(8, 0x100u).at(16, 2u), 1},
      {"type 13 is the renderer's own", Raw(13).at(8, std::uint64_t{1}), -1},
      {"trigger", trigger, 1},
      {"trigger source -1 immediate", patched(patched(trigger, 16, 1u), 20, -1), -1},
      {"trigger slide -1", patched(trigger, 8, -1), -1},
      {"trigger flag 2", patched(trigger, 16, 2u), -1},
      {"cancel", app::encode(app::VisualizerCancelTransition{}), 1},
      {"release touches", app::encode(app::VisualizerReleaseAllClickEffects{}), 1},
      {"type 0", Raw(0), -1},
      {"type 17", Raw(17), -1},
      {"type 31", Raw(31), -1},
      {"background choice", Raw(32).at(8, -1).at(12, -1).at(16, -1), 1},
      {"background flow 4", Raw(32).at(12, 4), -1},
      {"background direction 8", Raw(32).at(16, 8), -1},
      {"cycling on", Raw(33).at(8, 1u), 1},
      {"cycling 2", Raw(33).at(8, 2u), -1},
      {"forced kind 7", Raw(34).at(8, 7), 1},
      {"forced kind -2", Raw(34).at(8, -2), -1},
      {"forced touch 1", Raw(35).at(8, 1), -1},
      {"forced touch 2", Raw(35).at(8, 2), 1},
      {"forced touch 9", Raw(35).at(8, 9), -1},
      {"style override", Raw(36).at(8, 1u).at(12, 5).at(16, 3).at(20, 3).at(24, 7).at(28, 4), 1},
      {"style override record 2", Raw(36).at(8, 2u), -1},
      {"style override order 5", Raw(36).at(28, 5), -1},
      {"gates", Raw(37).at(8, 1u).at(12, 0u), 1},
      {"gates 2", Raw(37).at(8, 2u), -1},
      {"type 38", Raw(38), -1},
  };
  for (const Acceptance& row : table) {
    SCOPED_TRACE(row.name);
    // All rows share one renderer, and accepted ones such as a resize do change the stage record,
    // so it is taken anew for each row.
    const qvv_stage_record before = stage();
    EXPECT_EQ(send(row.record), row.expected);
    const std::vector<Record> queued = messages();
    if (row.expected == 1) {
      // Queued byte for byte.
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0], row.record);
    } else {
      EXPECT_TRUE(queued.empty());
      const qvv_stage_record after = stage();
      // A refused command must leave no trace: nothing in the queue and not one byte of the record
      // changed.
      EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    }
  }
}

TEST_F(Renderer, ResizeAndVisibilityKeepTheStageRecord) {
  qvv_stage_record s = stage();
  // Before the first resize the record says it is not configured, with a pixel ratio of 1.
  EXPECT_EQ(s.configured, 0u);
  EXPECT_EQ(s.pixel_ratio, 1.0f);
  ASSERT_EQ(send(app::VisualizerResize{800, 600, 1.5}), 1);
  ASSERT_EQ(send(app::VisualizerVisibility{true}), 1);
  s = stage();
  EXPECT_EQ(s.configured, 1u);
  // The flag in the visibility message means hidden, so true hides the stage.
  EXPECT_EQ(s.hidden, 1u);
  EXPECT_EQ(s.width, 800.0f);
  EXPECT_EQ(s.height, 600.0f);
  EXPECT_EQ(s.pixel_ratio, 1.5f);
  qvv_stage_record small{};
  // One byte short of the 24 the record needs.
  small.size = 23;
  EXPECT_EQ(lib().getStage(handle, &small), -1);
}

TEST_F(Renderer, FullCommandQueueKeepsTheFirst2048InOrderAndRefusesTheRest) {
  for (int i = 0; i < 2048; ++i) {
    // The pointer id doubles as a sequence number, which is read back below at offset 16 to prove
    // the order.
    ASSERT_EQ(send(app::VisualizerPointer{app::VisualizerPointerPhase::move, i, double(i), 0}), 1);
  }
  // The command is well formed, so the answer is 0 for a full queue and not -1 for a bad record. A
  // sender can tell the two apart and try again later.
  EXPECT_EQ(send(app::VisualizerPointer{app::VisualizerPointerPhase::move, 9999, 1, 0}), 0);
  // A refused resize leaves the stage record as it was.
  EXPECT_EQ(send(app::VisualizerResize{640, 480, 1}), 0);
  EXPECT_EQ(stage().configured, 0u);
  const std::vector<Record> queued = messages();
  ASSERT_EQ(queued.size(), 2048u);
  for (int i = 0; i < 2048; ++i) {
    std::int64_t id = 0;
    std::memcpy(&id, queued[static_cast<std::size_t>(i)].data() + 16, 8);
    ASSERT_EQ(id, i);
  }
}

TEST_F(Renderer, FirstEventIsStartedAndFrameMetricsGoFirstFromAFullQueue) {
  using Type = app::VisualizerAbiEventType;
  // Creating the renderer queues this event. Taking it out leaves the queue empty, so the 64
  // announcements that follow fill it exactly.
  auto first = poll();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, Type::started);
  EXPECT_EQ(first->first, 0u);
  EXPECT_EQ(first->second, 0u);

  // 64 texture announcements and no metrics: a metrics event is dropped,
  // a fallback pushes out the oldest.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(lib().setTextureId(handle, i), 1);
  // Reported as accepted although the event is dropped: the return value does not promise
  // delivery.
  EXPECT_EQ(lib().reportFrameMetrics(handle, 500, 1), 1);
  EXPECT_EQ(lib().reportFallback(handle, 4, 2), 1);
  std::vector<app::VisualizerAbiEvent> events = pollAll();
  ASSERT_EQ(events.size(), 64u);
  EXPECT_EQ(events.front().type, Type::textureReady);
  // Id 0 was the oldest and made way for the fallback, so the queue now starts at id 1.
  EXPECT_EQ(events.front().second, 1u);
  EXPECT_EQ(events.back().type, Type::fallback);
  // The first argument sits in the upper 32 bits and the second in the lower: 4 and 2 give
  // 17179869186.
  EXPECT_EQ(events.back().second, (std::uint64_t{4} << 32) | 2);
  for (const auto& e : events) EXPECT_NE(e.type, Type::frameMetrics);

  // With metrics among them, the oldest metrics event is the one that goes.
  ASSERT_EQ(lib().reportFrameMetrics(handle, 100, 0), 1);
  // One metrics event and 63 losses make 64, so the next report meets a full queue whose front is
  // a metrics event.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(lib().reportBackendLoss(handle, 4, 0), 1);
  ASSERT_EQ(lib().reportFrameMetrics(handle, 200, 0), 1);
  events = pollAll();
  // The new metrics event replaced the old one, so all 63 losses are still there in front of it.
  ASSERT_EQ(events.size(), 64u);
  EXPECT_EQ(events.front().type, Type::backendLost);
  EXPECT_EQ(events.back().type, Type::frameMetrics);
  EXPECT_EQ(events.back().first, 200u);
}

TEST_F(Renderer, TextureStatesFollowFallbackLossAndRestore) {
  using Type = app::VisualizerAbiEventType;
  // Discards the started event, so the indexes below count only what this test causes.
  pollAll();
  // After a fallback a texture id is not taken.
  ASSERT_EQ(lib().reportFallback(handle, 4, 1), 1);
  // The call itself succeeds, but the answer arrives as a second fallback event with zeros in
  // place of a texture.
  ASSERT_EQ(lib().setTextureId(handle, 7), 1);
  auto events = pollAll();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].type, Type::fallback);
  EXPECT_EQ(events[1].second, 0u);
  // A restore clears the flag, but the id was forgotten: no texture ready.
  ASSERT_EQ(lib().reportBackendLoss(handle, 4, 1), 1);
  events = pollAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, Type::backendRestored);
  // The same id is accepted now, which shows that the restore lifted the fallback.
  ASSERT_EQ(lib().setTextureId(handle, 7), 1);
  events = pollAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, Type::textureReady);
  EXPECT_EQ(events[0].second, 7u);

  // A loss keeps the id: lost, restored, then the texture again.
  ASSERT_EQ(lib().reportBackendLoss(handle, 4, 0), 1);
  ASSERT_EQ(lib().setTextureId(handle, 9), 1);  // refused while lost
  ASSERT_EQ(lib().reportBackendLoss(handle, 4, 1), 1);
  events = pollAll();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, Type::backendLost);
  EXPECT_EQ(events[0].second, 4u);
  EXPECT_EQ(events[1].type, Type::fallback);
  EXPECT_EQ(events[2].type, Type::backendRestored);
  EXPECT_EQ(events[3].type, Type::textureReady);
  // The id is 7 from before the loss and not the 9 offered during it, so the refused id did not
  // replace the stored one.
  EXPECT_EQ(events[3].second, 7u);

  EXPECT_EQ(lib().reportBackendLoss(handle, 4, 2), 0);
  // A negative id is no texture: it is announced as a fallback even though nothing is lost.
  ASSERT_EQ(lib().setTextureId(handle, -1), 1);
  events = pollAll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, Type::fallback);
}

TEST_F(Renderer, FrameRateAndPowerState) {
  // Intervals are a million microseconds over the rate, rounded to nearest: 60 gives 16666.67 and
  // so 16667, and 240 gives 4167.
  EXPECT_EQ(lib().frameIntervalMicros(handle), 16667u);
  EXPECT_EQ(lib().setPowerState(handle, 1), 1);
  // Power state 1 lowers the default rate of 60 to 30 frames a second.
  EXPECT_EQ(lib().frameIntervalMicros(handle), 33333u);
  EXPECT_EQ(lib().setPowerState(handle, 2), -1);
  EXPECT_EQ(lib().setPowerState(handle, 0), 1);
  EXPECT_EQ(lib().getMaxFps(handle), 60u);
  EXPECT_EQ(lib().setMaxFps(handle, 241), -1);
  EXPECT_EQ(lib().setMaxFps(handle, 240), 1);
  EXPECT_EQ(lib().frameIntervalMicros(handle), 4167u);
  // Zero is no rate of its own but a return to the default, as the next line reads back.
  EXPECT_EQ(lib().setMaxFps(handle, 0), 1);
  EXPECT_EQ(lib().getMaxFps(handle), 60u);
}

TEST_F(Renderer, PcmLimits) {
  // One sample longer than the limit, so that the row with 16385 points at memory which really
  // holds that many.
  std::vector<float> samples(16385, 0.25f);
  struct Row {
    std::uint32_t count;
    float rate;
    std::int32_t expected;
  };
  // Counts from 1 to 16384 and rates from 8000 to 192000 are taken, ends included; each end has a
  // neighbour just outside it. NaN gets a row of its own because it fails every comparison.
  for (const Row& row : std::vector<Row>{{16384, 48000, 1},
                                         {16385, 48000, -1},
                                         {0, 48000, -1},
                                         {1, 7999, -1},
                                         {1, 8000, 1},
                                         {1, 192000, 1},
                                         {1, 192001, -1},
                                         {1, kNaN, -1}}) {
    SCOPED_TRACE(std::to_string(row.count) + " at " + std::to_string(row.rate));
    EXPECT_EQ(lib().pushPcm(handle, samples.data(), row.count, row.rate), row.expected);
  }
  EXPECT_EQ(lib().pushPcm(handle, nullptr, 1, 48000), -1);
}

// A worker event as the stage would push it.
struct Worker {
  // The two parts are kept separate because the library takes a pointer to each.
  qvv_worker_event_header header{};
  std::vector<std::uint8_t> payload;
};

Worker opacity(std::int32_t sentence, std::vector<float> values) {
  Worker w;
  // Size 40, type 7 and payload kind 2, which here means floats. The last field is the payload's
  // length in bytes, so three values give 12.
  w.header = {40, 7, sentence, 0, 0, 0, 2, static_cast<std::uint32_t>(values.size() * 4)};
  w.payload.resize(values.size() * 4);
  std::memcpy(w.payload.data(), values.data(), w.payload.size());
  return w;
}

Worker label(std::uint32_t type, const std::string& text) {
  Worker w;
  // Payload kind 1 carries the text's bytes without a terminating zero; the length alone says
  // where it ends.
  w.header = {40, type, 0, 0, 0, 0, 1, static_cast<std::uint32_t>(text.size())};
  w.payload.assign(text.begin(), text.end());
  return w;
}

class WorkerEvents : public Renderer {
 protected:
  std::int32_t push(const Worker& w) {
    // An empty payload is passed as null, as with the frame rate events, which carry their value
    // in the header.
    return lib().pushWorkerEvent(handle, &w.header, w.payload.empty() ? nullptr : w.payload.data());
  }
  // Replaces the base fixture's function of the same name, which reads the other event queue. Any
  // answer but 1 ends the loop, including the one for a short buffer, so the 16384 bytes must be
  // enough for each event a test pushes.
  std::vector<app::VisualizerWorkerEvent> pollAll() {
    std::vector<app::VisualizerWorkerEvent> out;
    for (;;) {
      std::array<std::uint8_t, 40> header{};
      header[0] = 40;
      std::vector<std::uint8_t> payload(16384);
      if (lib().pollWorkerEvent(handle, header.data(), payload.data(), 16384) != 1) return out;
      // The renderer writes the payload's real length at offset 36; only that part of the buffer
      // is decoded.
      std::uint32_t length = 0;
      std::memcpy(&length, header.data() + 36, 4);
      out.push_back(app::decodeWorkerEvent(header, std::span(payload.data(), length)));
    }
  }
};

TEST_F(WorkerEvents, OpacitiesOfOneSentenceAndFrameRatesMerge) {
  ASSERT_EQ(push(opacity(3, {0.1f, 0.2f})), 1);
  ASSERT_EQ(push(label(2, "Heavy Mist")), 1);
  // Merges with the first event although a label was pushed in between. The merged event keeps the
  // earlier place in the queue and takes the newer values.
  ASSERT_EQ(push(opacity(3, {0.5f, 0.6f, 0.7f})), 1);
  ASSERT_EQ(push(opacity(4, {1.0f})), 1);
  Worker fps;
  fps.header = {40, 1, 0, 0, 58.6, 0, 0, 0};
  ASSERT_EQ(push(fps), 1);
  fps.header.value = 61.2;
  ASSERT_EQ(push(fps), 1);
  const auto events = pollAll();
  // Six pushes leave four events: sentence 3, the label, sentence 4 and one frame rate.
  ASSERT_EQ(events.size(), 4u);
  const auto& merged = std::get<app::VisualizerCharOpacityEvent>(events[0]);
  EXPECT_EQ(merged.sentence, 3);
  ASSERT_EQ(merged.opacities.size(), 3u);
  EXPECT_FLOAT_EQ(static_cast<float>(merged.opacities[2]), 0.7f);
  EXPECT_EQ(std::get<app::VisualizerLabelEvent>(events[1]).text, "Heavy Mist");
  EXPECT_EQ(std::get<app::VisualizerCharOpacityEvent>(events[2]).sentence, 4);
  // The later rate, 61.2, has replaced 58.6, and the application's decoder delivers it as a whole
  // number.
  EXPECT_EQ(std::get<app::VisualizerFpsEvent>(events[3]).fps, 61);
}

TEST_F(WorkerEvents, ShortBufferIsToldTheLengthAndTheEventStays) {
  ASSERT_EQ(push(opacity(0, {1, 2, 3})), 1);
  std::array<std::uint8_t, 40> header{};
  header[0] = 40;
  std::vector<std::uint8_t> payload(12);
  // Three floats need 12 bytes and 10 are offered. The header is filled in even so, which lets a
  // caller enlarge its buffer and ask again.
  EXPECT_EQ(lib().pollWorkerEvent(handle, header.data(), payload.data(), 10), -2);
  std::uint32_t length = 0;
  std::memcpy(&length, header.data() + 36, 4);
  EXPECT_EQ(length, 12u);
  // No buffer at all for a non-empty payload: the same answer.
  EXPECT_EQ(lib().pollWorkerEvent(handle, header.data(), nullptr, 100), -2);
  // The two failed attempts have not used the event up; this one removes it, and the next poll
  // finds the queue empty.
  EXPECT_EQ(lib().pollWorkerEvent(handle, header.data(), payload.data(), 12), 1);
  const auto event = app::decodeWorkerEvent(header, payload);
  EXPECT_EQ(std::get<app::VisualizerCharOpacityEvent>(event).opacities.size(), 3u);
  EXPECT_EQ(lib().pollWorkerEvent(handle, header.data(), payload.data(), 12), 0);
  header[0] = 39;
  EXPECT_EQ(lib().pollWorkerEvent(handle, header.data(), payload.data(), 12), -1);
}

TEST_F(WorkerEvents, InvalidHeadersAreRefusedAndTheQueueDropsItsOldest) {
  // Each attempt starts from a valid label and spoils one thing: the type, the size, the payload
  // kind, then the pointer to a payload that the header says is one byte long.
  Worker w = label(2, "x");
  w.header.type = 9;
  EXPECT_EQ(push(w), -1);
  w = label(2, "x");
  w.header.size = 39;
  EXPECT_EQ(push(w), -1);
  w = label(2, "x");
  w.header.payload_kind = 3;
  EXPECT_EQ(push(w), -1);
  w = label(2, "x");
  EXPECT_EQ(lib().pushWorkerEvent(handle, &w.header, nullptr), -1);
  // A larger size is accepted, unlike a smaller one, so a caller with a longer header still gets
  // through.
  w.header.size = 200;  // stored and returned as 40
  EXPECT_EQ(push(w), 1);
  std::array<std::uint8_t, 40> header{};
  header[0] = 40;
  std::uint8_t byte = 0;
  ASSERT_EQ(lib().pollWorkerEvent(handle, header.data(), &byte, 1), 1);
  EXPECT_EQ(header[0], 40);

  // One more than the queue holds, and each push is accepted. This queue gives up its oldest
  // event, "0", where the command queue would refuse the newest. Labels are not merged.
  for (int i = 0; i < 513; ++i) ASSERT_EQ(push(label(3, std::to_string(i))), 1);
  const auto events = pollAll();
  ASSERT_EQ(events.size(), 512u);
  EXPECT_EQ(std::get<app::VisualizerLabelEvent>(events.front()).text, "1");
  EXPECT_EQ(std::get<app::VisualizerLabelEvent>(events.back()).text, "512");
}

// One sentence of an upload with its own storage.
struct Upload {
  // Points and character ids of sentence i stand at index i in both lists, and the items borrow
  // from them, so an upload must outlive the call that reads it.
  std::vector<std::vector<qvv_text_point>> points;
  std::vector<std::vector<std::int32_t>> ids;
  std::vector<qvv_text_upload_item> items;
  void add(std::size_t pointCount, std::size_t idCount) {
    // Each point belongs to character 0, so a sentence with points needs at least one id to be
    // valid.
    points.emplace_back(pointCount, qvv_text_point{1, 2, 0});
    ids.emplace_back(idCount, 0);
  }
  // Items point at the storage (taken once the sentences are in place).
  const qvv_text_upload_item* build() {
    // Adding a sentence or resizing one after this can move the storage, so the items have to be
    // built again. Changing a value in place, as the rows below do, does not.
    items.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Empty lists are passed as null with a count of zero, the form an application may use for a
      // sentence with nothing in it.
      items.push_back({points[i].empty() ? nullptr : points[i].data(),
                       static_cast<std::uint32_t>(points[i].size()), 0,
                       ids[i].empty() ? nullptr : ids[i].data(),
                       static_cast<std::uint32_t>(ids[i].size()), 0});
    }
    return items.data();
  }
};

TEST_F(Renderer, TextUploadsAtAndPastEveryLimit) {
  struct Row {
    const char* name;
    std::function<void(Upload&)> make;
    std::int32_t expected;
  };
  const std::vector<Row> table = {
      {"1,024 sentences",
       [](Upload& u) {
         for (int i = 0; i < 1024; ++i) u.add(1, 1);
       },
       1},
      {"1,025 sentences",
       [](Upload& u) {
         for (int i = 0; i < 1025; ++i) u.add(1, 1);
       },
       -1},
      {"1,048,576 points", [](Upload& u) { u.add(1048576, 1); }, 1},
      {"1,048,577 points", [](Upload& u) { u.add(1048577, 1); }, -1},
      {"8,192 characters", [](Upload& u) { u.add(1, 8192); }, 1},
      {"8,193 characters", [](Upload& u) { u.add(1, 8193); }, -1},
      {"a sentence without points or characters", [](Upload& u) { u.add(0, 0); }, 1},
      {"a character index equal to the id count",
       [](Upload& u) {
         // Three points and four ids, so the valid character indexes are 0 to 3. The rows that
         // follow use the same shape and change one value.
         u.add(3, 4);
         u.points[0][2].char_index = 4;
       },
       -1},
      {"the last character index",
       [](Upload& u) {
         u.add(3, 4);
         u.points[0][2].char_index = 3;
       },
       1},
      {"a negative character index",
       [](Upload& u) {
         u.add(3, 4);
         u.points[0][0].char_index = -1;
       },
       -1},
      {"an infinite x",
       [](Upload& u) {
         u.add(3, 4);
         u.points[0][1].x = kInf;
       },
       -1},
      {"a NaN y",
       [](Upload& u) {
         u.add(3, 4);
         u.points[0][1].y = kNaN;
       },
       -1},
  };
  // Counts accepted uploads. Layout ids start at 1 and go up by one for each, and a refused upload
  // does not use one up.
  std::uint64_t queuedLayouts = 0;
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Upload u;
    row.make(u);
    // Has to come before the call below, which takes the sentence count from the items this fills.
    const qvv_text_upload_item* items = u.build();
    EXPECT_EQ(lib().recomputeCoordinates(handle, items, static_cast<std::uint32_t>(u.items.size())),
              row.expected);
    const std::vector<Record> queued = messages();
    if (row.expected == 1) {
      ++queuedLayouts;
      ASSERT_EQ(queued.size(), 1u);
      // Byte 4 is the lowest byte of the type field. Type 13 is refused when sent from outside, as
      // the command table shows, so such a record can only come from an upload.
      EXPECT_EQ(queued[0][4], 13);  // the renderer's own command, with the layout's id
      std::uint64_t id = 0;
      std::memcpy(&id, queued[0].data() + 8, 8);
      EXPECT_EQ(id, queuedLayouts);
    } else {
      EXPECT_TRUE(queued.empty());
    }
  }
  // Null pointers: allowed only where there is nothing to read.
  EXPECT_EQ(lib().recomputeCoordinates(handle, nullptr, 0), 1);
  EXPECT_EQ(lib().recomputeCoordinates(handle, nullptr, 1), -1);
  EXPECT_EQ(lib().recomputeCoordinates(nullptr, nullptr, 0), -1);
  // Claims three points with no memory behind them; the next item does the same with two ids.
  const qvv_text_upload_item noPoints{nullptr, 3, 0, nullptr, 0, 0};
  EXPECT_EQ(lib().recomputeCoordinates(handle, &noPoints, 1), -1);
  const qvv_text_upload_item noIds{nullptr, 0, 0, nullptr, 2, 0};
  EXPECT_EQ(lib().recomputeCoordinates(handle, &noIds, 1), -1);
  // Takes out the command left by the accepted empty upload, so the 2048 that follow fill the
  // queue exactly.
  messages();
  // A full queue refuses the upload.
  for (int i = 0; i < 2048; ++i) send(app::VisualizerPause{});
  // The same upload that was accepted above, now answered with 0 because its command finds no
  // room.
  EXPECT_EQ(lib().recomputeCoordinates(handle, nullptr, 0), 0);
}

TEST(RendererNullHandle, EveryFunctionAnswersWithoutTouchingAnything) {
  const RendererLibrary& l = lib();
  // Large enough for each record and header passed below, so one buffer serves them all.
  std::array<std::uint8_t, 48> record{};
  record[0] = 48;
  float sample = 0;
  EXPECT_EQ(l.abiVersion(), 8u);
  l.destroy(nullptr);
  EXPECT_EQ(l.send(nullptr, record.data()), -1);
  EXPECT_EQ(l.pollEvent(nullptr, record.data()), -1);
  EXPECT_EQ(l.pollMessage(nullptr, record.data()), -1);
  EXPECT_EQ(l.pollWorkerEvent(nullptr, record.data(), nullptr, 0), -1);
  EXPECT_EQ(l.pushWorkerEvent(nullptr, record.data(), nullptr), -1);
  EXPECT_EQ(l.getStage(nullptr, record.data()), -1);
  EXPECT_EQ(l.pushPcm(nullptr, &sample, 1, 48000), -1);
  EXPECT_EQ(l.setMaxFps(nullptr, 30), -1);
  // The getters have no error value to give, so without a renderer they answer with the defaults:
  // 60 frames a second and the interval that belongs to it.
  EXPECT_EQ(l.getMaxFps(nullptr), 60u);
  EXPECT_EQ(l.setPowerState(nullptr, 0), -1);
  EXPECT_EQ(l.frameIntervalMicros(nullptr), 16667u);
  // From here on a null handle is answered with 0, where the functions above use -1. Callers
  // cannot test for one value alone.
  EXPECT_EQ(l.setTextureId(nullptr, 1), 0);
  EXPECT_EQ(l.reportFallback(nullptr, 4, 1), 0);
  EXPECT_EQ(l.reportBackendLoss(nullptr, 4, 0), 0);
  EXPECT_EQ(l.reportFrameMetrics(nullptr, 1, 0), 0);
  // The other half of the contract: a live renderer, but null in place of the record.
  qvv_renderer* h = l.create(0);
  EXPECT_EQ(l.send(h, nullptr), -1);
  EXPECT_EQ(l.pollEvent(h, nullptr), -1);
  EXPECT_EQ(l.getStage(h, nullptr), -1);
  l.destroy(h);
}

}  // namespace
}  // namespace qvv
