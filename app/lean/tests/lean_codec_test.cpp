/*
 * Turns hand-built 88-byte native records, some paired with a payload buffer, into typed events
 * and incoming items, and checks the result field by field. Two helpers fill a zeroed record at
 * fixed offsets, and the cases then poke in further bytes before handing it to decodeEvent,
 * decodeIncoming or a LeanIncomingView. Stale sets, control entries and the encoder decision are
 * decoded straight from byte literals instead. The tests share no state and open no native
 * library, so a failure here points at the decoding or at an offset.
 */
#include <gtest/gtest.h>

// GCC 12 reads moves of an optional variant as uses of uninitialised storage.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <array>
#include <cstring>

#include "lean/lean_event.h"
#include "lean/lean_incoming.h"
#include "lean/lean_record.h"

namespace qv::lean {
namespace {

using Record = std::array<uint8_t, 88>;

// The first word carries the record's own size, 88. Kind sits at offset 4, number at 8, flag at 12
// and payload length at 28. Fields left alone read as zero.
Record eventRecord(uint32_t kind, uint32_t number = 0, uint32_t flag = 0, uint32_t len = 0) {
  Record r{};
  record::put<uint32_t>(r.data(), 0, 88);
  record::put<uint32_t>(r.data(), 4, kind);
  record::put<uint32_t>(r.data(), 8, number);
  record::put<uint32_t>(r.data(), 12, flag);
  record::put<uint32_t>(r.data(), 28, len);
  return r;
}

TEST(LeanEventCodec, DecodesKindsFieldsAndSkipsWhatItDoesNotKnow) {
  const std::vector<uint8_t> none;
  // These kinds give an empty optional, not an exception, so a caller can skip an event it has no
  // type for.
  for (uint32_t kind : {0u, 21u, 31u, 46u}) EXPECT_FALSE(decodeEvent(eventRecord(kind), none));
  struct Failure {
    uint32_t code;
    HandshakeFailure expected;
  };
  // Codes 0 and 9 both land on unknown, so a number without a meaning of its own still yields a
  // failure event.
  for (const Failure& f :
       {Failure{0, HandshakeFailure::unknown}, Failure{4, HandshakeFailure::denied},
        Failure{8, HandshakeFailure::identityChanged}, Failure{9, HandshakeFailure::unknown}}) {
    const auto e = decodeEvent(eventRecord(2, f.code), none);
    EXPECT_EQ(std::get<LeanHandshakeFailed>(*e).failure, f.expected) << f.code;
  }
  struct Close {
    uint32_t code;
    LeanCloseReason reason;
  };
  // 63 reads as other while its neighbour 64 has its own reason, so the mapping goes by exact code
  // and not by range.
  for (const Close& c :
       {Close{0, LeanCloseReason::normal}, Close{3, LeanCloseReason::timeout},
        Close{64, LeanCloseReason::backlogOverflow}, Close{63, LeanCloseReason::other}}) {
    EXPECT_EQ(std::get<LeanClosed>(*decodeEvent(eventRecord(3, c.code, 1), none)).reason(),
              c.reason);
  }
  EXPECT_EQ(std::get<LeanIceStateChanged>(*decodeEvent(eventRecord(32, 9), none)).state,
            LeanIceState::disconnected);

  Record est = eventRecord(1);
  // The identity fills offsets 32 to 63. Each byte holds its own index, so a copy that is shifted
  // or cut short shows up in the last one.
  for (int i = 0; i < 32; ++i) est[32 + i] = static_cast<uint8_t>(i);
  const auto id = std::get<LeanEstablished>(*decodeEvent(est, none)).peerIdentity;
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id[31], 31);

  // The buffer is longer than the lengths used below, which shows that the record's length bounds
  // the read: 2 gives just "hi". With length 4 the text takes in 0xFF, which is not valid UTF-8
  // and comes out as U+FFFD, the bytes EF BF BD.
  const std::vector<uint8_t> payload = {'h', 'i', 0xFF, '!', 9, 9};
  EXPECT_EQ(std::get<LeanMessage>(*decodeEvent(eventRecord(5, 0, 0, 2), payload)).bytes,
            (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(std::get<LeanLocalSignal>(*decodeEvent(eventRecord(39, 0, 0, 4), payload)).text,
            "hi\xEF\xBF\xBD!");
  // A length past the buffer is never read.
  EXPECT_FALSE(decodeEvent(eventRecord(5, 0, 0, 7), payload));

  // The decoded order differs from the byte order: the flag at 12 comes first, then the recording
  // number 5 from offset 24, then the 64-bit 77 from offset 16.
  Record rec = eventRecord(10, 0, 1);
  record::put<uint64_t>(rec.data(), 16, 77);
  record::put<uint32_t>(rec.data(), 24, 5);
  const LeanPeerRecording expected{true, 5, 77};
  EXPECT_EQ(std::get<LeanPeerRecording>(*decodeEvent(rec, none)), expected);
}

TEST(LeanEventCodec, ReadsStaleSetsControlEntriesAndDecisions) {
  // An entry takes four bytes. The first gives levels channel 3, and the two bytes left over are
  // too short for an entry and are ignored.
  const std::vector<uint8_t> levels = {1, 3, 0, 0, 9, 9};
  const LeanStaleSet one = staleSetOf(levels, false);
  ASSERT_EQ(one.channels.size(), 1u);
  EXPECT_EQ(std::get<LeanLevelsChannel>(one.channels[0]).channel, 3);
  EXPECT_FALSE(one.all);
  // Neither entry yields a channel. The result then sets all, although false was passed in, so
  // that an unreadable entry marks too much as stale and not too little.
  const std::vector<uint8_t> unknown = {0, 0, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(staleSetOf(unknown, false), (LeanStaleSet{{}, true}));
  EXPECT_EQ(hashOf(LeanTactileChannel{LeanBallChannel{}}), 1u);
  const LeanTactileChannel a = LeanCtrlChannel{1, 2}, b = LeanCtrlChannel{1, 2},
                           c = LeanCtrlChannel{1, 3};
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Equal channels must hash alike, or a hashed container would miss them. No check compares the
  // hashes of a and c, since unequal values may collide.
  EXPECT_EQ(hashOf(a), hashOf(b));

  // Two whole entries and a trailing byte; kind 5 reads as linear; no
  // duration without its flag even with bytes there.
  const std::vector<uint8_t> ctrl = {1, 2, 5, 1,    0x34, 0x12, 0xFF, 0xFF, 3,
                                     4, 1, 2, 0x10, 0x00, 0x20, 0x00, 0xAA};
  // An entry takes eight bytes with little-endian values: 0x34, 0x12 reads as 0x1234. The fourth
  // byte holds the flags: 1 sets the boolean, 2 says that a duration follows. So the 0xFF pair in
  // the first entry is passed over, while 0x20, 0x00 in the second becomes the duration 0x20.
  const auto cmds = ctrlCommandsOf(ctrl);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0], (CtrlCommand{1, 2, CtrlKind::linear, true, 0x1234, std::nullopt}));
  EXPECT_EQ(cmds[1], (CtrlCommand{3, 4, CtrlKind::rotate, false, 0x10, uint16_t{0x20}}));

  // Two little-endian 32-bit words, 20 and 32, are followed by one byte each for fec, loss, dtx
  // and red.
  const std::array<uint8_t, 12> d = {20, 0, 0, 0, 32, 0, 0, 0, 1, 5, 0, 1};
  EXPECT_EQ(decisionOf(d).toString(),
            "EncoderDecision(20ms, 32kbps, fec=true, loss=5, dtx=false, red=true)");
}

// Incoming items have their own layout: the payload length is at 12, not at 28 as for events, and
// the sub-kind is at 78. The 42 at offset 16 comes back as the first field of the audio item.
Record incoming(int32_t kind, uint8_t sub = 0, uint32_t len = 0) {
  Record r{};
  record::put<uint32_t>(r.data(), 0, 88);
  record::put<int32_t>(r.data(), 4, kind);
  record::put<uint32_t>(r.data(), 12, len);
  record::put<int64_t>(r.data(), 16, 42);
  r[78] = sub;
  return r;
}

TEST(LeanIncomingCodec, DecodesItemsAndGatesRemoteControl) {
  std::vector<uint8_t> media(1500, 0);
  Record audio = incoming(1, 0, 3);
  audio[73] = 1;
  audio[74] = 40;
  audio[75] = 2;
  media[0] = 0xAB;
  EXPECT_EQ(std::get<IncomingAudio>(decodeIncoming(audio, media)),
            (IncomingAudio{42, {0xAB, 0, 0}, true, 40, 2}));
  Record mode = incoming(2, 3);
  mode[84] = 9;
  EXPECT_EQ(std::get<IncomingCtrlBin>(decodeIncoming(mode, media)).mode, CtrlMode::audio);
  Record drop = incoming(4);
  record::put<uint32_t>(drop.data(), 8, 12);
  EXPECT_EQ(std::get<IncomingDropped>(decodeIncoming(drop, media)).reason,
            DropReason::badPlaintext);
  EXPECT_TRUE(std::holds_alternative<IncomingHandled>(decodeIncoming(incoming(7), media)));
  // One byte more than the 1500 in the buffer: the item is dropped, not read past the end.
  EXPECT_TRUE(std::holds_alternative<IncomingDropped>(decodeIncoming(incoming(1, 0, 1501), media)));

  TactileSafetyPolicy policy;
  struct Case {
    uint8_t sub;
    bool gated;
  };
  // Subs 1, 2, 3 and 7 count as remote control, 0 and 4 do not. The policy is left as constructed,
  // and toIncoming already turns the gated ones into drops before setGated is called.
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true}, Case{4, false},
                        Case{7, true}}) {
    SCOPED_TRACE(int(c.sub));
    const Record r = incoming(2, c.sub);
    // The view gets raw pointers and no buffer size, so it has nothing to check a payload length
    // against. The records here leave the length at 0.
    LeanIncomingView view(r.data(), media.data(), policy);
    EXPECT_EQ(view.isRemoteControl(), c.gated);
    const LeanIncoming item = view.toIncoming();
    EXPECT_EQ(std::holds_alternative<IncomingDropped>(item), c.gated);
    if (c.gated) {
      EXPECT_EQ(std::get<IncomingDropped>(item).reason, DropReason::gated);
    }
    // A set gate makes kind() report dropped. Feeding it the view's own answer must leave subs 0
    // and 4 with their kind.
    view.setGated(view.isRemoteControl());
    EXPECT_EQ(view.kind() == LeanIncomingKind::dropped, c.gated);
  }
}

}  // namespace
}  // namespace qv::lean
