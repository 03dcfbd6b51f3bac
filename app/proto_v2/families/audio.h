// Family audio: the room's audio relayed through the server.
#pragma once

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_AUDIO_MESSAGES(M)                                                 \
  M(1, AudioFrame, "audio.frame", both, none, lossy, none)                   \
  M(2, AudioPublish, "audio.publish", c2s, req, plain, state)                \
  M(3, AudioPublishReady, "audio.publishReady", s2c, rsp, plain, none)       \
  M(4, AudioStopPublish, "audio.stopPublish", c2s, none, plain, none)        \
  M(5, AudioListen, "audio.listen", c2s, req, plain, state)                  \
  M(6, AudioListening, "audio.listening", s2c, rsp, plain, none)             \
  M(7, AudioSetFormat, "audio.setFormat", c2s, none, plain, none)            \
  M(8, AudioEffectiveFormat, "audio.effectiveFormat", s2c, evt, plain, none) \
  M(9, AudioReplaced, "audio.replaced", s2c, evt, plain, none)               \
  M(10, AudioStop, "audio.stop", c2s, none, plain, none)

// The coded audio is every byte after `timeMs`.
#define QV_AUDIO_FRAME(F) \
  F(roomRef, u16)         \
  F(source, u8)           \
  F(codec, Codec)         \
  F(channels, u8)         \
  F(value5, u8)           \
  F(value6, u8)           \
  F(position, u64)        \
  F(timeMs, u64)          \
  F(payload, rest)
// `payload` has to stay the last field: `rest` takes whatever bytes remain, so a field placed
// after it would have nothing left to read, and a new fixed field must go before it. One layout
// serves both directions, since the table lists type 1 as `both`, and it is the only message here
// marked `lossy`. It has no `rid`, unlike AudioPublish or AudioListen, so a lost frame leaves no
// request waiting for an answer. Each frame names its own `codec` and `channels` and carries its
// own `position` and `timeMs`, so it can be read without the frame before it.
QV_PROTO_MESSAGE(AudioFrame, AudioMessage, QV_AUDIO_FRAME)

#define QV_AUDIO_REQUEST(F) \
  F(roomRef, u16)           \
  F(rid, u32)               \
  F(format, AudioFormat)
QV_PROTO_MESSAGE(AudioPublish, AudioMessage, QV_AUDIO_REQUEST)
QV_PROTO_MESSAGE(AudioListen, AudioMessage, QV_AUDIO_REQUEST)

#define QV_AUDIO_PUBLISH_READY(F) \
  F(roomRef, u16)                 \
  F(rid, u32)                     \
  F(value3, u8)
QV_PROTO_MESSAGE(AudioPublishReady, AudioMessage, QV_AUDIO_PUBLISH_READY)

#define QV_AUDIO_ROOM_ONLY(F) F(roomRef, u16)
QV_PROTO_MESSAGE(AudioStopPublish, AudioMessage, QV_AUDIO_ROOM_ONLY)
QV_PROTO_MESSAGE(AudioReplaced, AudioMessage, QV_AUDIO_ROOM_ONLY)
QV_PROTO_MESSAGE(AudioStop, AudioMessage, QV_AUDIO_ROOM_ONLY)

// A present `value3` means the audio comes as QUIC datagrams.
#define QV_AUDIO_LISTENING(F) \
  F(roomRef, u16)             \
  F(rid, u32)                 \
  F(value3, opt<str<128>>)    \
  F(value4, u16)
QV_PROTO_MESSAGE(AudioListening, AudioMessage, QV_AUDIO_LISTENING)

#define QV_AUDIO_SET_FORMAT(F) \
  F(roomRef, u16)              \
  F(format, AudioFormat)
QV_PROTO_MESSAGE(AudioSetFormat, AudioMessage, QV_AUDIO_SET_FORMAT)

#define QV_AUDIO_EFFECTIVE_FORMAT(F) \
  F(roomRef, u16)                    \
  F(codec, Codec)
QV_PROTO_MESSAGE(AudioEffectiveFormat, AudioMessage, QV_AUDIO_EFFECTIVE_FORMAT)

}  // namespace qv::proto
