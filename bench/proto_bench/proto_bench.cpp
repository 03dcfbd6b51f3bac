// Splitting and decoding a realistic mix of frames, and encoding the same
// mix, against a memcpy of the same bytes (the floor). Heap allocations are
// counted by replacing operator new in this binary.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>

#include "proto_v2/families/audio.h"
#include "proto_v2/families/conv.h"
#include "proto_v2/families/ctl.h"
#include "proto_v2/families/doc.h"
#include "proto_v2/families/fx.h"
#include "proto_v2/families/live.h"
#include "proto_v2/families/sig.h"
#include "proto_v2/families/sys.h"
#include "proto_v2/families/toy.h"
#include "proto_v2/frame.h"
#include "proto_v2/registry.h"

namespace {
// Running total for the whole process that nothing resets, so a benchmark reads it before and
// after its loop and keeps the difference. Frees are not subtracted: it counts calls to operator
// new, not live blocks.
std::atomic<uint64_t> gAllocations{0};
}

// The replacements pair malloc with free; GCC cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  // Relaxed order is enough, because the counter guards no other data and just its total matters.
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, yet operator new has to return a usable pointer or throw, so a
  // request for zero bytes becomes one for a single byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, which does the counting, so an array allocation adds one and not
// two.
void* operator new[](size_t n) {
  return operator new(n);
}
// The aligned forms are replaced as well, since over-aligned types go through them and would
// otherwise be missing from the count.
void* operator new(size_t n, std::align_val_t a) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const size_t align = static_cast<size_t>(a);
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 100 bytes
  // at alignment 64 become (100 + 63) / 64 * 64 = 128.
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
  return operator new(n, a);
}
// free takes memory from both malloc and aligned_alloc, so every delete form here has the same
// body. A change of allocator in one of the new forms needs a matching change in the deletes.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// The sized forms ignore the size, as free finds it by itself.
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace qv::proto;

// Messages in each mix, and also the divisor for every per-frame figure in setCounters and
// SummaryReporter. Each builder must therefore add exactly one message per turn of its loop.
constexpr int kFrames = 1024;

// Steady traffic of a connection: acknowledgements, keep-alive and answers
// dominate; "mixed" adds the handshake and member-token traffic.
std::vector<AnyMessage> makeMix(bool withLarge) {
  // A fixed seed gives the same mix on each run. The values are reduced with % and not with a
  // standard distribution, whose results may differ between libraries.
  std::mt19937 rng(7);
  std::vector<AnyMessage> out;
  for (int i = 0; i < kFrames; ++i) {
    // Picks a value from 0 to 99. The branches below compare it with cumulative limits, so the
    // width of a band is its share in percent: pick < 62 after pick < 50 means 12 percent.
    const int pick = static_cast<int>(rng() % 100);
    // Drawn on every turn, even for branches that ignore it, so both settings of withLarge consume
    // the same random sequence. Messages with a pick of 16 or more are thus identical in both
    // mixes; below 16, the steady mix falls through to SysAck.
    const uint32_t n = rng();
    if (withLarge && pick < 6) {
      // received has 13 entries, as many as the channel numbers 0 to 12 that the SysAck branch
      // produces. The 180-byte credential and 48-byte token make this one of the large frames.
      SysHello h{{.minVersion = 2,
                  .maxVersion = 2,
                  .appVersion = ProtoStr::of("1.0.1+29"),
                  .authKind = AuthKind::member,
                  .credential = ProtoStr::of(std::string(180, 't')),
                  .clientId = ProtoStr::of("3f1c2a9e-client"),
                  .resume = ResumeInfo{.token = Bytes::copyOf(std::string(48, 'r')),
                                       .received = {0, n % 50, 3, 0, 9, 0, 0, 1, 0, 0, 0, 0, 0}}}};
      out.emplace_back(std::move(h));
    } else if (withLarge && pick < 12) {
      SysWelcome w{{.value1 = 2,
                    .value2 = 2,
                    .sessionNumber = n,
                    .principalId = ProtoStr::of("a:alice-1234"),
                    .resumeToken = Bytes::copyOf(std::string(48, 'r')),
                    .resumeMode = ResumeMode::replay,
                    .acked = {0, 4, 7},
                    .keepAliveMs = 15000,
                    .serverId = ProtoStr::of("srv-eu-1"),
                    .features = 5,
                    .primaryHost = ProtoStr::of("eu1.example.org"),
                    .accountUsername = ProtoStr::of("alice")}};
      out.emplace_back(std::move(w));
    } else if (withLarge && pick < 16) {
      out.emplace_back(SysMemberToken{{.rid = n,
                                       .token = ProtoStr::of(std::string(200, 'm')),
                                       .value3 = n,
                                       .value4 = ProtoStr::of("v1")}});
    } else if (pick < 50) {
      // Takes picks 0 to 49 without the large frames, half of the mix, but 16 to 49 with them,
      // about a third.
      out.emplace_back(SysAck{{.channel = static_cast<uint8_t>(n % 13), .seq = n}});
    } else if (pick < 62) {
      // The ull suffix makes the sum 64 bits wide; n alone is 32 bits.
      out.emplace_back(SysPing{{.value = 1700000000000ull + n}});
    } else if (pick < 72) {
      out.emplace_back(SysPong{{.value = 1700000000000ull + n}});
    } else if (pick < 84) {
      out.emplace_back(SysOk{{.rid = n}});
    } else if (pick < 90) {
      out.emplace_back(SysError{{.rid = n,
                                 .code = 4404,
                                 .key = ProtoStr::of("not_found"),
                                 .message = ProtoStr::of("No such room.")}});
    } else if (pick < 94) {
      out.emplace_back(SysFlow{{.channel = 4, .state = FlowState::pause}});
    } else if (pick < 97) {
      out.emplace_back(SysToken{{.resumeToken = Bytes::copyOf(std::string(32, 'k'))}});
    } else {
      out.emplace_back(SysDraining{{.reconnectInMs = 5000, .resumeOk = true}});
    }
  }
  return out;
}

// Inside a joined room: relayed audio dominates, with chat, roster changes,
// signalling, toy signals, reaction bursts and the connection's own traffic.
std::vector<AnyMessage> makeRoomMix() {
  // Each builder has its own seed, so the order of one mix does not echo another.
  std::mt19937 rng(11);
  std::vector<AnyMessage> out;
  const Bytes generation = Bytes::copyOf(std::string(16, 'g'));
  for (int i = 0; i < kFrames; ++i) {
    const int pick = static_cast<int>(rng() % 100);
    const uint32_t n = rng();
    // The bands here are audio 50, acknowledgements 14, chat 10, peer updates 6, signalling 6, toy
    // signals 6, reaction bursts 4 and pings 4, which add up to 100.
    if (pick < 50) {
      // The payload varies from 60 to 99 bytes with n, so frame lengths are not uniform. 960ull
      // keeps the product in 64 bits, since 960 times a large n does not fit in 32.
      out.emplace_back(AudioFrame{{.roomRef = 3,
                                   .source = static_cast<uint8_t>(n % 4),
                                   .codec = Codec::opusCelt,
                                   .channels = 1,
                                   .position = 960ull * n,
                                   .timeMs = 1700000000000ull + n,
                                   .payload = Bytes::copyOf(std::string(60 + n % 40, 'a'))}});
    } else if (pick < 64) {
      out.emplace_back(SysAck{{.channel = 4, .seq = n}});
    } else if (pick < 74) {
      out.emplace_back(LiveChatEvent{{.subRef = 2,
                                      .event = ChatEvent{.seq = n,
                                                         .clientId = ProtoStr::of("c-41f0a2"),
                                                         .user = ProtoStr::of("Alice"),
                                                         .text = ProtoStr::of("see you all later!"),
                                                         .timestamp = 1700000000000ull + n,
                                                         .sentAt = 1700000000000ull + n}}});
    } else if (pick < 80) {
      out.emplace_back(CtlPeerUpdated{{.roomRef = 3,
                                       .peer = Peer{.participantId = ProtoStr::of("p:bob-77"),
                                                    .generation = generation,
                                                    .name = ProtoStr::of("Bob"),
                                                    .role = Role::speaker,
                                                    .transport = Transport::relay,
                                                    .rttMs = static_cast<uint16_t>(n % 300)}}});
    } else if (pick < 86) {
      out.emplace_back(SigLean{{.roomRef = 3,
                                .peerId = ProtoStr::of("p:bob-77"),
                                .generation = generation,
                                .op = 2,
                                .payload = Bytes::copyOf(std::string(140, 'j'))}});
    } else if (pick < 92) {
      out.emplace_back(ToyMsg{{.roomRef = 3,
                               .kind = ToyKind::ctrl,
                               .peer = ProtoStr::of("p:bob-77"),
                               .payload = Bytes::copyOf(std::string(48, 't'))}});
    } else if (pick < 96) {
      FxBurst burst{{.subRef = 2, .value3 = n}};
      // Three reactions per burst, with x at 0, 0.25 and 0.5, so that a message with a repeated
      // nested part is measured too.
      for (int k = 0; k < 3; ++k) {
        burst.reactions.push_back(Reaction{.kind = 1,
                                           .x = 0.25f * k,
                                           .y = 0.5f,
                                           .lineId = ProtoStr::of("line-9"),
                                           .user = ProtoStr::of("Carol"),
                                           .at = 1700000000000ull + n,
                                           .clientId = ProtoStr::of("c-77aa10")});
      }
      out.emplace_back(std::move(burst));
    } else {
      out.emplace_back(SysPing{{.value = 1700000000000ull + n}});
    }
  }
  return out;
}

// A signed-in account outside rooms: conversation messages and read marks,
// friend changes, document changes and the connection's own traffic.
std::vector<AnyMessage> makeAccountMix() {
  std::mt19937 rng(13);
  std::vector<AnyMessage> out;
  for (int i = 0; i < kFrames; ++i) {
    const int pick = static_cast<int>(rng() % 100);
    const uint32_t n = rng();
    if (pick < 45) {
      // The largest share of this mix, with payloads of 80 to 199 bytes, so message bodies
      // dominate its bytes.
      out.emplace_back(ConvNewMessage{
          {.convId = ProtoStr::of("d:alice:bob"),
           .message = StoredMsg{.id = n,
                                .senderId = ProtoStr::of("a:alice-1f"),
                                .senderName = ProtoStr::of("Alice"),
                                .clientMsgId = ProtoStr::of("m-41f0a2c9"),
                                .sentAt = 1700000000000ull + n,
                                .payload = Bytes::copyOf(std::string(80 + n % 120, 'm'))}}});
    } else if (pick < 65) {
      out.emplace_back(
          ConvReadState{{.convId = ProtoStr::of("d:alice:bob"), .readUpTo = n, .unread = n % 9}});
    } else if (pick < 75) {
      out.emplace_back(ConvFriend{{.friend_ = Friend{.userId = ProtoStr::of("a:carol-77"),
                                                     .name = ProtoStr::of("Carol"),
                                                     .state = 3,
                                                     .presence = static_cast<uint8_t>(n % 3),
                                                     .value5 = n,
                                                     .convId = ProtoStr::of("d:bob:carol")},
                                   .removed = false}});
    } else if (pick < 85) {
      // Built in two steps because the entry is appended to the list after the message exists; it
      // is then moved into the mix.
      DocChanged changed{{.namespace_ = ProtoStr::of("chat"), .version = n}};
      changed.entries.push_back(DocEntry{.key = ProtoStr::of("mute.d:bob:carol"),
                                         .value = ProtoStr::of(R"({"muted":true,"until":0})"),
                                         .stamp = 1700000000000ull + n,
                                         .version = n});
      out.emplace_back(std::move(changed));
    } else {
      out.emplace_back(SysAck{{.channel = 4, .seq = n}});
    }
  }
  return out;
}

// One mix in both forms: the messages feed the encoders, the wire bytes feed the decoder and the
// memcpy floor. The two must describe the same frames, or the ratios to memcpy mean nothing.
struct Mix {
  std::vector<AnyMessage> messages;
  Bytes wire;
};

// Encodes the messages in order with sequence numbers from 1 and lays the frames end to end.
// BM_Encode repeats this numbering, and its output buffer is sized from the wire bytes made here.
Mix framed(std::vector<AnyMessage> messages) {
  Mix m{std::move(messages), {}};
  std::vector<uint8_t> all;
  uint32_t seq = 1;
  for (const auto& msg : m.messages) {
    const auto f = encodeFrame(*msg, seq++);
    all.insert(all.end(), f.begin(), f.end());
  }
  m.wire = Bytes::copyOf(all);
  return m;
}

// 0: steady connection traffic, 1: with handshakes, 2: inside a room,
// 3: an account's conversations.
const Mix& mix(int64_t which) {
  // The first call builds all four mixes, whichever is asked for, and later calls just return a
  // reference. The benchmarks call mix() before they read gAllocations, so this work is not
  // counted as theirs. A number other than 1, 2 or 3 gives the steady mix.
  static const Mix small = framed(makeMix(false));
  static const Mix large = framed(makeMix(true));
  static const Mix room = framed(makeRoomMix());
  static const Mix account = framed(makeAccountMix());
  return which == 3 ? account : which == 2 ? room : which == 1 ? large : small;
}

// One iteration handles a whole mix, so frames are iterations times kFrames: 10 iterations are
// 10,240 frames, and 5,120 allocations over them give 0.5 per frame.
void setCounters(benchmark::State& state, const Mix& m, uint64_t allocations) {
  const double frames = static_cast<double>(state.iterations()) * kFrames;
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.wire.size()));
  // SummaryReporter looks up this counter and the next by these exact names with at(), which
  // throws when a name is missing, so rename them in both places.
  state.counters["allocs/frame"] = static_cast<double>(allocations) / frames;
  state.counters["bytes/frame"] = static_cast<double>(m.wire.size()) / kFrames;
}

void BM_Memcpy(benchmark::State& state) {
  const Mix& m = mix(state.range(0));
  // Allocated before the count is read, so the floor does not include its own buffer.
  std::vector<uint8_t> dst(m.wire.size());
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    std::memcpy(dst.data(), m.wire.data(), m.wire.size());
    benchmark::ClobberMemory();
  }
  setCounters(state, m, gAllocations.load() - before);
}

// Times splitting and parsing together. Each message is destroyed at the end of its turn, so
// releasing it is part of the time as well.
void BM_Decode(benchmark::State& state) {
  const Mix& m = mix(state.range(0));
  uint64_t checksum = 0;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    for (const Frame& f : frames(m.wire)) {
      const AnyMessage msg = parseFrame(f);
      // Uses a field of each parsed message; the sum is handed to DoNotOptimize after the loop so
      // that it cannot be dropped as unused.
      checksum += msg.info().type;
      benchmark::DoNotOptimize(msg.get());
    }
  }
  setCounters(state, m, gAllocations.load() - before);
  benchmark::DoNotOptimize(checksum);
}

// Encodes the whole mix into one buffer allocated up front, so its allocation figure shows what
// encoding itself needs, without an array per frame.
void BM_Encode(benchmark::State& state) {
  const Mix& m = mix(state.range(0));
  std::vector<uint8_t> out(m.wire.size());
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    size_t pos = 0;
    // Restarts at 1 in each iteration, as in framed(), so each pass writes the same frames and
    // they fit the buffer again.
    uint32_t seq = 1;
    for (const auto& msg : m.messages) {
      // The returned length moves pos on, so each frame starts where the last one ended: after a
      // first frame of 20 bytes the next gets the buffer from byte 20.
      pos += encodeFrameInto(*msg, seq++, std::span(out).subspan(pos));
    }
    // Exposing the pointer and then clobbering memory makes the compiler treat the written bytes
    // as observed, so the encoding cannot be removed.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, m, gAllocations.load() - before);
}

// encodeFrame makes a new array per frame, as the connection's send path does.
void BM_EncodeFrame(benchmark::State& state) {
  const Mix& m = mix(state.range(0));
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    uint32_t seq = 1;
    for (const auto& msg : m.messages) {
      // The array is freed at the end of each turn, so the time covers both allocation and
      // release.
      auto frame = encodeFrame(*msg, seq++);
      benchmark::DoNotOptimize(frame.data());
    }
  }
  setCounters(state, m, gAllocations.load() - before);
}

// ArgName gives names such as BM_Memcpy/mix:0, which main() rebuilds to find the results. Options
// that add to the name, such as MinTime, would make that lookup miss, and another Unit would break
// the nanosecond figures in ReportRuns.
BENCHMARK(BM_Memcpy)->ArgName("mix")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Decode)->ArgName("mix")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_Encode)->ArgName("mix")->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_EncodeFrame)->ArgName("mix")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// Keeps the per-frame time and allocations of each run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double nsPerFrame;
    double allocsPerFrame;
    double bytesPerFrame;
  };
  // Keyed by the full benchmark name. With repetitions, each run overwrites the one before, so the
  // summary shows the last.
  std::map<std::string, Figure> figures;

  // The library calls this as results come in. It stores the figures first and then passes the
  // runs on, so the usual console table still appears.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Skips aggregates such as mean and median, which would replace measured runs, and runs
      // without iterations, which may lack the counters read below.
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // The adjusted time is for one iteration, which is one whole mix: 20,480 ns / 1024 = 20 ns
      // per frame.
      const double ns = r.GetAdjustedRealTime() / kFrames;  // time unit is ns
      figures[r.benchmark_name()] = {ns, r.counters.at("allocs/frame").value,
                                     r.counters.at("bytes/frame").value};
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

// A main of its own in place of BENCHMARK_MAIN, because the summary needs the reporter's figures
// after the run. Initialize comes first, as it reads the benchmark flags from the command line.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nper frame (mix of %d frames)       ns/frame    frames/s   x memcpy  allocs/frame\n",
      kFrames);
  // Indexed by the mix number, so the order must follow mix().
  const char* labels[] = {"small frames", "mixed frames", "room frames", "account frames"};
  for (int which = 0; which < 4; ++which) {
    const std::string mixName = "mix:" + std::to_string(which);
    // The memcpy run is the divisor for its mix. If a filter left it out, the whole mix is
    // skipped.
    const auto floor = reporter.figures.find(std::string("BM_Memcpy/") + mixName);
    if (floor == reporter.figures.end()) continue;
    std::printf("%s (%.1f bytes/frame)\n", labels[which], floor->second.bytesPerFrame);
    for (const char* op : {"BM_Memcpy", "BM_Decode", "BM_Encode", "BM_EncodeFrame"}) {
      const auto it = reporter.figures.find(std::string(op) + "/" + mixName);
      // An operation that a filter left out loses its own row and no more.
      if (it == reporter.figures.end()) continue;
      const auto& f = it->second;
      // op + 3 drops the BM_ prefix. At 20 ns per frame against a floor of 4 ns, the row shows 1e9
      // / 20 = 5e+07 frames per second and 5.0 times memcpy; the memcpy row itself shows 1.0.
      std::printf("  %-32s %8.2f %11.3g %10.1f %13.3f\n", op + 3, f.nsPerFrame, 1e9 / f.nsPerFrame,
                  f.nsPerFrame / floor->second.nsPerFrame, f.allocsPerFrame);
    }
  }
  benchmark::Shutdown();
  return 0;
}
