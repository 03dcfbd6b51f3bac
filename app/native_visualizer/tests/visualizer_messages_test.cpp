/*
 * Checks the binary form of what passes between the visualizer and its renderer, in both
 * directions. Typed commands are judged by isValid and turned by encode into 48-byte records,
 * which the tests read back at fixed offsets. Events go the other way: small helpers build a
 * 40-byte header and a payload, and decodeWorkerEvent turns them into typed values or throws. Text
 * samples have a check and an encoding of their own. Offsets and type numbers are written out as
 * literals, so a changed layout fails here; the tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "native_visualizer/visualizer_messages.h"

namespace qv::visualizer {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads a field in the machine's own byte order. memcpy is used because the byte record need not
// be aligned for T; offset + sizeof(T) must not pass the record's end.
template <class T>
T at(const CommandRecord& r, std::size_t offset) {
  T v;
  std::memcpy(&v, r.data() + offset, sizeof(T));
  return v;
}

TEST(VisualizerMessages, ValidityRules) {
  struct Case {
    const char* name;
    VisualizerMessage message;
    bool valid;
  };
  // Sizes and ratios must be finite and above zero, though values below 1 pass. A seed may be 0
  // but not negative. A show's start needs both a seed and a duration above zero, while sync goes
  // without them and needs just a finite time.
  const Case cases[] = {
      {"resize", VisualizerResize{800, 600, 1.75}, true},
      {"resize small", VisualizerResize{0.5, 0.5, 0.1}, true},
      {"resize zero width", VisualizerResize{0, 600, 1}, false},
      {"resize negative ratio", VisualizerResize{800, 600, -1}, false},
      {"resize NaN height", VisualizerResize{800, kNaN, 1}, false},
      {"pointer", VisualizerPointer{VisualizerPointerPhase::down, 3, 1, 2, true}, true},
      {"pointer infinite y", VisualizerPointer{VisualizerPointerPhase::move, 3, 1, kInf, false},
       false},
      {"blast", VisualizerReactionBlast{1, 2, 0}, true},
      {"blast seed -1", VisualizerReactionBlast{1, 2, -1}, false},
      {"show start", VisualizerFireworksShow{VisualizerShowCommand::start, 3, 20.0, 12.3, false},
       true},
      {"show start duration 0",
       VisualizerFireworksShow{VisualizerShowCommand::start, 3, 0.0, 0, false}, false},
      {"show start no seed",
       VisualizerFireworksShow{VisualizerShowCommand::start, std::nullopt, 20.0, 0, false}, false},
      {"show sync", VisualizerFireworksShow{VisualizerShowCommand::sync, {}, {}, 12.5, false},
       true},
      {"show sync NaN", VisualizerFireworksShow{VisualizerShowCommand::sync, {}, {}, kNaN, false},
       false},
      {"slide -1", VisualizerTriggerSlide{-1, true}, false},
      {"slide 1", VisualizerTriggerSlide{1, false}, true},
      {"pause", VisualizerPause{}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(isValid(c.message), c.valid) << c.name;
}

// Each record begins with its size of 48 and its type number. Fields follow at offsets that depend
// on the type.
TEST(VisualizerMessages, RecordsCarryTheirFieldsAtTheirOffsets) {
  const CommandRecord resize = encode(VisualizerResize{800, 600, 1.75});
  EXPECT_EQ(at<std::uint32_t>(resize, 0), 48u);
  EXPECT_EQ(at<std::uint32_t>(resize, 4), 1u);
  EXPECT_EQ(at<float>(resize, 8), 800.f);
  EXPECT_EQ(at<float>(resize, 12), 600.f);
  EXPECT_EQ(at<float>(resize, 16), 1.75f);
  // Bytes after the last field must be zero, so that no leftover memory goes out with the record.
  for (std::size_t i = 20; i < 48; ++i) EXPECT_EQ(resize[i], 0) << i;

  // The pointer id keeps 64 bits and its sign. Coordinates are narrowed from double to float; 10.5
  // and 20.25 are exact in both, so they can be compared for equality.
  const CommandRecord pointer =
      encode(VisualizerPointer{VisualizerPointerPhase::hover, -7, 10.5, 20.25, true});
  EXPECT_EQ(at<std::uint32_t>(pointer, 4), 5u);
  EXPECT_EQ(at<std::uint32_t>(pointer, 8), 3u);
  EXPECT_EQ(at<std::uint32_t>(pointer, 12), 1u);
  EXPECT_EQ(at<std::int64_t>(pointer, 16), -7);
  EXPECT_EQ(at<float>(pointer, 24), 10.5f);
  EXPECT_EQ(at<float>(pointer, 28), 20.25f);

  const CommandRecord show =
      encode(VisualizerFireworksShow{VisualizerShowCommand::start, 9, 20.0, 12.3, false});
  EXPECT_EQ(at<std::uint32_t>(show, 4), 10u);
  EXPECT_EQ(at<std::uint32_t>(show, 8), 1u);
  EXPECT_EQ(at<std::int64_t>(show, 16), 9);
  EXPECT_EQ(at<double>(show, 24), 20.0);
  // Times in a show stay doubles. 12.3 has no exact float, so this equality would fail if the
  // value were narrowed on the way.
  EXPECT_EQ(at<double>(show, 32), 12.3);
  const CommandRecord finish =
      encode(VisualizerFireworksShow{VisualizerShowCommand::finish, {}, {}, 0, true});
  // The show commands have wire numbers of their own, start 1 and finish 3, and the closing flag
  // sits at offset 12.
  EXPECT_EQ(at<std::uint32_t>(finish, 8), 3u);
  EXPECT_EQ(at<std::uint32_t>(finish, 12), 1u);

  const CommandRecord slide = encode(VisualizerTriggerSlide{1, false});
  EXPECT_EQ(at<std::uint32_t>(slide, 4), 14u);
  EXPECT_EQ(at<std::int32_t>(slide, 8), 1);
  EXPECT_EQ(at<std::int32_t>(slide, 12), 1);
  EXPECT_EQ(at<std::uint32_t>(slide, 16), 0u);
  EXPECT_EQ(at<std::int32_t>(slide, 20), 0);

  const CommandRecord blast = encode(VisualizerReactionBlast{1, 2, 77});
  EXPECT_EQ(at<std::uint32_t>(blast, 4), 9u);
  EXPECT_EQ(at<std::int64_t>(blast, 16), 77);
  EXPECT_EQ(at<std::uint32_t>(encode(VisualizerVisibility{true}), 8), 1u);
  // Messages without fields are told apart by their type number alone.
  EXPECT_EQ(at<std::uint32_t>(encode(VisualizerReleaseAllClickEffects{}), 4), 16u);
  EXPECT_EQ(at<std::uint32_t>(encode(VisualizerCycleBackground{}), 4), 8u);
}

// Builds a worker event header: size at 0, type at 4, two 32-bit integers at 8 and 12, a double at
// 16, and zeros from 24 on. What the integers and the double mean depends on the type.
std::vector<std::uint8_t> header(std::uint32_t type, std::int32_t first = 0,
                                 std::int32_t second = 0, double value = 0) {
  std::vector<std::uint8_t> h(40, 0);
  const std::uint32_t size = 40;
  std::memcpy(h.data(), &size, 4);
  std::memcpy(h.data() + 4, &type, 4);
  std::memcpy(h.data() + 8, &first, 4);
  std::memcpy(h.data() + 12, &second, 4);
  std::memcpy(h.data() + 16, &value, 8);
  return h;
}
std::vector<std::uint8_t> floatsOf(std::vector<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}
// The text has no terminating zero; its length is that of the payload.
std::vector<std::uint8_t> textOf(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST(VisualizerWorkerEvents, DecodesEachType) {
  // The rate is rounded to the nearest whole number: 59.5 gives 60 and 59.49 gives 59.
  EXPECT_EQ(std::get<VisualizerFpsEvent>(decodeWorkerEvent(header(1, 0, 0, 59.5), {})).fps, 60);
  EXPECT_EQ(std::get<VisualizerFpsEvent>(decodeWorkerEvent(header(1, 0, 0, 59.49), {})).fps, 59);

  const auto label = std::get<VisualizerLabelEvent>(decodeWorkerEvent(header(3), textOf("Comet")));
  EXPECT_EQ(label.kind, VisualizerLabelKind::clickFx);
  EXPECT_EQ(label.text, "Comet");

  const auto committed =
      std::get<VisualizerSlideCommittedEvent>(decodeWorkerEvent(header(5, 1, -1), {}));
  EXPECT_EQ(committed.shown, 1);
  // -1 on the wire means that no slide was left, while 0 is a real slide, as the next check shows.
  EXPECT_EQ(committed.left, std::nullopt);
  EXPECT_EQ(std::get<VisualizerSlideCommittedEvent>(decodeWorkerEvent(header(5, 1, 0), {})).left,
            0);

  // Trailing bytes that do not fill a float are ignored.
  std::vector<std::uint8_t> opacity = floatsOf({0.5f, 1.f});
  opacity.push_back(7);
  // The payload is 9 bytes: two floats and one byte over. 0.5 and 1 are exact as float and as
  // double, so the widened values compare equal.
  const auto chars = std::get<VisualizerCharOpacityEvent>(decodeWorkerEvent(header(7, 2), opacity));
  EXPECT_EQ(chars.sentence, 2);
  EXPECT_EQ(chars.opacities, (std::vector<double>{0.5, 1.0}));

  // The second integer is the running flag, and an empty payload is accepted as empty text.
  const auto show = std::get<VisualizerShowStatusEvent>(decodeWorkerEvent(header(8, 0, 1), {}));
  EXPECT_TRUE(show.running);
  EXPECT_TRUE(show.text.empty());

  // Two entries: (a, b, n=2, s s, d d) and (a, b, n=0).
  const auto schedule = std::get<VisualizerLayerScheduleEvent>(
      decodeWorkerEvent(header(6), floatsOf({2, 0, 1, 2, 0.1f, 0.2f, 1, 1, 5, 6, 0})));
  // The leading 2 matches the number of entries. Then 0, 1, 2 open the first entry with n = 2,
  // followed by starts 0.1 and 0.2 and durations 1 and 1. The last three floats, 5, 6, 0, are an
  // entry with empty lists.
  ASSERT_EQ(schedule.layers.size(), 2u);
  EXPECT_EQ(schedule.layers[0].durations.size(), 2u);
  EXPECT_TRUE(schedule.layers[1].starts.empty());
}

TEST(VisualizerWorkerEvents, MalformedRecordsFail) {
  // Gives the error text, or "decoded" when nothing was thrown. Comparing with EXPECT_NE against
  // "decoded" thus asks for a failure without fixing its wording.
  const auto message = [](std::vector<std::uint8_t> h, std::vector<std::uint8_t> p) {
    try {
      decodeWorkerEvent(h, p);
    } catch (const WorkerEventFormatError& e) {
      return std::string(e.what());
    }
    return std::string("decoded");
  };
  std::vector<std::uint8_t> shortHeader = header(1);
  // One byte less than the full header of 40.
  shortHeader.resize(39);
  EXPECT_EQ(message(shortHeader, {}), "qvv_worker_event too short");
  EXPECT_EQ(message(header(9), {}), "unknown qvv_worker_event type 9");
  EXPECT_NE(message(header(2), {0xC3}), "decoded");              // cut sequence
  EXPECT_NE(message(header(2), {0xED, 0xA0, 0x80}), "decoded");  // surrogate
  // The one entry announces n = 3, which needs three starts and three durations, but a single
  // float follows.
  EXPECT_NE(message(header(6), floatsOf({1, 0, 0, 3, 1})), "decoded");
  // The range has to be checked before the conversion, because turning a double that does not fit
  // into an integer is undefined. 2147483647.5 would round to one more than the largest 32-bit
  // value, and NaN fails every ordered comparison, so the check must reject it too.
  for (const double fps : {4.32e185, -1e10, 2147483647.5, std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(message(header(1, 0, 0, fps), {}), "qvv_worker_event fps out of range") << fps;
  }
}

// A number without a meaning here, such as 3 or 10, maps to unknown, whereas decodeWorkerEvent
// throws on a type it does not know.
TEST(VisualizerAbiEvents, TypesMapByNumber) {
  const std::pair<std::uint32_t, VisualizerAbiEventType> cases[] = {
      {1, VisualizerAbiEventType::started},     {2, VisualizerAbiEventType::stopped},
      {3, VisualizerAbiEventType::unknown},     {5, VisualizerAbiEventType::textureReady},
      {6, VisualizerAbiEventType::fallback},    {7, VisualizerAbiEventType::frameMetrics},
      {8, VisualizerAbiEventType::backendLost}, {9, VisualizerAbiEventType::backendRestored},
      {10, VisualizerAbiEventType::unknown},
  };
  for (const auto& [wire, type] : cases) EXPECT_EQ(abiEventType(wire), type) << wire;
}

TEST(VisualizerUploads, PointsMustBeFiniteAndNameACharacter) {
  TextSamples s{{{1, 2, 0}, {3, 4, 1}}, {0, 1}};
  EXPECT_TRUE(isValid(s));
  const std::vector<std::uint8_t> bytes = encodePoints(s);
  // Each point takes 12 bytes: x and y as floats, then the character index as a 32-bit integer.
  // The second point's index is therefore at 12 + 8 = 20.
  ASSERT_EQ(bytes.size(), 24u);
  std::int32_t index;
  std::memcpy(&index, bytes.data() + 20, 4);
  EXPECT_EQ(index, 1);
  // There are two characters, so the valid indexes are 0 and 1.
  s.points[1].charIndex = 2;
  EXPECT_FALSE(isValid(s));
  // Replaces the whole point, giving it a good index again, so that the NaN is the one thing left
  // to reject.
  s.points[1] = {kNaN, 0, 0};
  EXPECT_FALSE(isValid(s));
  // 8192 characters are the most one upload may have, and having no points at all is valid.
  EXPECT_TRUE(isValid(TextSamples{{}, std::vector<int>(8192)}));
  EXPECT_FALSE(isValid(TextSamples{{}, std::vector<int>(8193)}));
}

}  // namespace
}  // namespace qv::visualizer
