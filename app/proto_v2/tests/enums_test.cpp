/*
 * Checks the one-byte enum codecs in both directions against the value tables in EnumInfo, then
 * pins some bytes and names as literals. A macro list builds one EnumCodec per enum, so the main
 * test can walk them all without naming any. The literal tests matter because a wrong table would
 * agree with itself in the walk.
 */
#include <gtest/gtest.h>

#include "proto_v2/enums.h"
#include "proto_v2/reader.h"
#include "proto_v2/writer.h"
#include "test_util.h"

namespace qv::proto {
namespace {

using testing::protoError;

// A plain function pointer is enough, as the lambdas put here capture nothing; it lets codecs of
// different enum types share one array.
struct EnumCodec {
  const EnumInfo& info;
  // Reads one byte and gives back the wire number of the value read.
  uint8_t (*roundTrip)(uint8_t byte);
};

// QV_PROTO_ENUMS expands this once per enum. The name is pasted into read##Name and write##Name,
// so both functions must exist for each enum in the list; LIST is not used here.
#define QV_TEST_ENUM_CODEC_(Name, LIST)                             \
  EnumCodec{EnumTraits<Name>::info(), [](uint8_t byte) -> uint8_t { \
              const Bytes in = Bytes::copyOf({byte});               \
              Reader r(in);                                         \
              const Name v = read##Name(r);                         \
              uint8_t out[1];                                       \
              Writer w(out);                                        \
              write##Name(w, v);                                    \
              return out[0];                                        \
            }},
const EnumCodec kCodecs[] = {QV_PROTO_ENUMS(QV_TEST_ENUM_CODEC_)};

TEST(Enums, EveryValueRoundTripsAndOthersFail) {
  // Adding or removing an enum in the list means changing this number too.
  EXPECT_EQ(std::size(kCodecs), 23u);
  for (const auto& c : kCodecs) {
    SCOPED_TRACE(std::string(c.info.name));
    // Values are marked first, then every unmarked byte must fail, which also covers gaps between
    // values.
    bool known[256] = {};
    for (const auto& v : c.info.values) {
      known[v.wire] = true;
      EXPECT_EQ(c.roundTrip(v.wire), v.wire);
    }
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
      if (known[b]) continue;
      EXPECT_EQ(protoError([&] { c.roundTrip(static_cast<uint8_t>(b)); }),
                "badEnum:" + std::string(c.info.name) + ":" + std::to_string(b));
    }
  }
}

TEST(Enums, NamedEdges) {
  const struct {
    uint8_t (*read)(const Bytes&);
    uint8_t byte;
    const char* error;
  } cases[] = {
      {[](const Bytes& b) {
         Reader r(b);
         return uint8_t(readAuthKind(r));
       },
       7, "badEnum:AuthKind:7"},
      {[](const Bytes& b) {
         Reader r(b);
         return uint8_t(readReportReason(r));
       },
       9, "badEnum:ReportReason:9"},
      {[](const Bytes& b) {
         Reader r(b);
         return uint8_t(readResumeMode(r));
       },
       3, "badEnum:ResumeMode:3"},
      {[](const Bytes& b) {
         Reader r(b);
         return uint8_t(readCodec(r));
       },
       7, "badEnum:Codec:7"},
      {[](const Bytes& b) {
         Reader r(b);
         return uint8_t(readCodec(r));
       },
       0, "badEnum:Codec:0"},
      {[](const Bytes& b) {
         Reader r(b);
         return uint8_t(readAudioFormat(r));
       },
       0, "no error"},
  };
  for (const auto& c : cases) {
    const Bytes b = Bytes::copyOf({c.byte});
    EXPECT_EQ(protoError([&] { c.read(b); }), c.error);
  }
  // Zero is a real value for AudioFormat, while Codec starts at 1 and refuses it above.
  const Bytes zero = Bytes::copyOf({0});
  Reader r(zero);
  EXPECT_EQ(readAudioFormat(r), AudioFormat::opus);
}

TEST(Enums, TextForms) {
  EXPECT_EQ(toString(ResumeMode::replay), "ResumeMode.replay");
  // The underscore is there only because delete is a C++ keyword; the text form drops it.
  EXPECT_EQ(valueName(ChatOpKind::delete_), "delete");
  EXPECT_EQ(toString(ChatOpKind::delete_), "ChatOpKind.delete");
  EXPECT_EQ(static_cast<int>(Codec::opusCelt), 1);
  EXPECT_EQ(static_cast<int>(AuthKind::account), 6);
}

TEST(Enums, IntegerLookalikesTakeAnyValue) {
  const Bytes b = testing::hexBytes("ff ffff");
  // One byte is read for the client kind and two for the error code, and neither read throws on a
  // number without a name.
  Reader r(b);
  EXPECT_EQ(readClientKind(r), 255);
  EXPECT_EQ(readErrorCode(r), 0xFFFF);
}

}  // namespace
}  // namespace qv::proto
