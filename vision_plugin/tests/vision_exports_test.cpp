// The tracker's C interface as its clients see it: the built library opened
// with dlopen, every function looked up by name, on the real clock. No
// assertion depends on how fast the worker runs.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quorvanta_vision.h"
#include "vision_test_support.h"

namespace {

using qv::vision::testing::Disc;
using qv::vision::testing::kGrey;
using qv::vision::testing::kRed;
using qv::vision::testing::makeFrame;
using qv::vision::testing::ResultWaiter;

// Checks the plugin through its exported C functions alone. The library is opened once, on first
// use, and the same handle serves each lookup; Api binds the functions by name, and a missing one
// becomes a null pointer that complete() reports. Session wraps one tracker from creation to
// destruction, pushes drawn or given pixels, and waits for results by number, starting at 1. The
// tests first make sure that the binding is complete, because a call through a null pointer would
// crash the whole run.
void* library() {
  static void* handle = dlopen(QV_VISION_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// Fn is a function type, so the result is a plain function pointer. A missing library or symbol
// gives null instead of a failure here, which leaves the report to the tests.
template <typename Fn>
Fn* bind(const char* name) {
  return library() != nullptr ? reinterpret_cast<Fn*>(dlsym(library(), name)) : nullptr;
}

// Takes the pointer type from the header's declaration and the lookup name from the same word, so
// the two cannot drift apart. The leading :: is needed because the member has the function's own
// name. decltype does not evaluate the function, so the test needs no link to the library.
#define QVVIS_FN(name) decltype(::name)* name = bind<decltype(::name)>(#name)

// All fifteen functions, as the application binds them.
struct Api {
  QVVIS_FN(qvvis_abi_version);
  QVVIS_FN(qvvis_struct_sizes);
  QVVIS_FN(qvvis_default_params);
  QVVIS_FN(qvvis_create);
  QVVIS_FN(qvvis_destroy);
  QVVIS_FN(qvvis_push_frame);
  QVVIS_FN(qvvis_now_ms);
  QVVIS_FN(qvvis_set_params);
  QVVIS_FN(qvvis_set_callback);
  QVVIS_FN(qvvis_read_result);
  QVVIS_FN(qvvis_read_small);
  QVVIS_FN(qvvis_autotune_start);
  QVVIS_FN(qvvis_autotune_cancel);
  QVVIS_FN(qvvis_autotune_state);
  QVVIS_FN(qvvis_autotune_report);

  // Lists the pointers by hand: a function added above has to be added here too, or its absence
  // goes unnoticed.
  bool complete() const {
    const void* all[] = {
        reinterpret_cast<const void*>(qvvis_abi_version),
        reinterpret_cast<const void*>(qvvis_struct_sizes),
        reinterpret_cast<const void*>(qvvis_default_params),
        reinterpret_cast<const void*>(qvvis_create),
        reinterpret_cast<const void*>(qvvis_destroy),
        reinterpret_cast<const void*>(qvvis_push_frame),
        reinterpret_cast<const void*>(qvvis_now_ms),
        reinterpret_cast<const void*>(qvvis_set_params),
        reinterpret_cast<const void*>(qvvis_set_callback),
        reinterpret_cast<const void*>(qvvis_read_result),
        reinterpret_cast<const void*>(qvvis_read_small),
        reinterpret_cast<const void*>(qvvis_autotune_start),
        reinterpret_cast<const void*>(qvvis_autotune_cancel),
        reinterpret_cast<const void*>(qvvis_autotune_state),
        reinterpret_cast<const void*>(qvvis_autotune_report),
    };
    for (const void* f : all)
      if (f == nullptr) return false;
    return true;
  }
};

const Api& api() {
  static const Api a;
  return a;
}

// One tracker with the test callback; frames are numbered by their width.
class Session {
 public:
  // The waiter is static and shared, so only one Session can be in use at a time. It is reset
  // before the tracker exists, so that results count from 1.
  explicit Session(int32_t mode = 0) : a_(api()) {
    ResultWaiter::reset();
    t = a_.qvvis_create(mode);
    a_.qvvis_set_callback(t, &ResultWaiter::callback);
  }
  ~Session() {
    ResultWaiter::release();  // never leave the worker held in a callback
    a_.qvvis_set_callback(t, nullptr);
    a_.qvvis_destroy(t);
  }

  // Empty pixels, stride 0 and stamp 0 stand for defaults: a red disc in the middle of a grey
  // frame, tight rows, and the current time. A test that needs a real 0 or a null pointer has to
  // call the library directly. The pixels last only until this returns, so the tests rely on the
  // library having taken them by then.
  void push(int w, int h, std::vector<uint8_t> px = {}, int32_t stride = 0, double stamp = 0) {
    if (px.empty()) px = makeFrame(w, h, kGrey, {{w / 2.0, h / 2.0, h / 6.0, kRed}});
    a_.qvvis_push_frame(t, px.data(), w, h, stride != 0 ? stride : w * 4, 0,
                        stamp != 0 ? stamp : a_.qvvis_now_ms());
  }

  // Reads the latest result, not a stored one with that number, so no later frame may be under way
  // when this is called.
  QvvisResult await(int64_t seq) {
    EXPECT_TRUE(ResultWaiter::waitFor(seq)) << "no result " << seq;
    QvvisResult r{};
    EXPECT_EQ(a_.qvvis_read_result(t, &r), 1);
    EXPECT_EQ(r.seq, seq);
    return r;
  }

  qvvis_tracker* t = nullptr;

 private:
  const Api& a_;
};

TEST(VisionExports, LibraryAnswersItsVersionAndRecordSizes) {
  ASSERT_NE(library(), nullptr) << dlerror();
  const Api& a = api();
  ASSERT_TRUE(a.complete());
  EXPECT_EQ(a.qvvis_abi_version(), 1);
  int32_t ps = 0;
  int32_t rs = 0;
  a.qvvis_struct_sizes(&ps, &rs);
  // The record sizes are part of the interface: a client that lays out the records itself depends
  // on these exact byte counts.
  EXPECT_EQ(ps, 196);
  EXPECT_EQ(rs, 296);
  a.qvvis_struct_sizes(nullptr, &rs);  // null pointers are skipped
  a.qvvis_struct_sizes(&ps, nullptr);
  QvvisParams p;
  // Filled with a pattern first, so a field that the library fails to write does not pass as a
  // default by chance.
  std::memset(&p, 0xCD, sizeof p);
  a.qvvis_default_params(&p);
  a.qvvis_default_params(nullptr);
  EXPECT_EQ(p.size, 196u);
  EXPECT_EQ(p.mode, 0);
  EXPECT_EQ(p.slots[0].on, 1);
  EXPECT_EQ(p.slots[0].hue, 352);
  EXPECT_EQ(p.slots[3].hue, 360);
  EXPECT_EQ(p.width, 112);
  EXPECT_FLOAT_EQ(p.abTau, 4.1f);
  EXPECT_EQ(p.fadeMs, 50);
  // Only the C interface is visible.
  EXPECT_EQ(dlsym(library(), "_ZN2qv6vision13defaultParamsEv"), nullptr);
  const double before = a.qvvis_now_ms();
  EXPECT_GE(a.qvvis_now_ms(), before);
}

// Each case sets up its own trackers and shares no state with the others beyond the library and
// the waiter, which each Session resets. The bodies are void lambdas, as ASSERT requires.
TEST(VisionExports, EdgeCasesOfTheInterface) {
  ASSERT_TRUE(api().complete());
  const Api& a = api();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"stride below width x 4 is ignored",
       [&] {
         Session s;
         // 255 bytes for a row that needs 256. The refused frame takes no number, so the 80-wide
         // frame becomes result 1.
         s.push(64, 48, {}, 64 * 4 - 1);
         s.push(80, 60);
         EXPECT_EQ(s.await(1).frameWidth, 80);
       }},
      {"a larger stride takes width x 4 bytes of each row",
       [&] {
         Session s;
         // Rows of 128 bytes followed by 16 more, which is room for four extra pixels.
         const int w = 32, h = 24, stride = w * 4 + 16;
         const auto tight = makeFrame(w, h, kGrey);
         std::vector<uint8_t> padded(static_cast<size_t>(stride) * h, 0);
         for (int y = 0; y < h; ++y) {
           std::memcpy(&padded[static_cast<size_t>(y) * stride], &tight[y * w * 4u], w * 4u);
           // The padding is painted red, so reading it as picture would make a red object appear
           // or change the small image.
           for (int x = w * 4; x < stride; x += 4) padded[y * stride + x] = 255;  // red
         }
         QvvisParams p;
         a.qvvis_default_params(&p);
         // A tracking width equal to the frame's makes the small image 32 x 24 as well, so both
         // buffers have the size that the reads below expect.
         p.width = 32;
         a.qvvis_set_params(s.t, &p);
         s.push(w, h, tight);
         s.await(1);
         std::vector<uint8_t> first(w * h * 4), second(w * h * 4);
         ASSERT_EQ(a.qvvis_read_small(s.t, first.data(), w * h * 4, nullptr, nullptr), w * h * 4);
         s.push(w, h, padded, stride);
         EXPECT_EQ(s.await(2).objects[0].found, 0);
         ASSERT_EQ(a.qvvis_read_small(s.t, second.data(), w * h * 4, nullptr, nullptr), w * h * 4);
         EXPECT_EQ(first, second);
       }},
      {"two pushes before the worker takes one: only the second is processed",
       [&] {
         Session s;
         // Result 1 is published and the worker then stays in its callback. The frames of width
         // 80, 96 and 112 arrive meanwhile, each replacing the one before, so result 2 is the 112
         // one. The 128 frame as result 3 shows that the other two were dropped and not delayed.
         ResultWaiter::holdAt(1);  // the worker stays in the first callback
         s.push(64, 48);
         ASSERT_TRUE(ResultWaiter::waitFor(1));
         s.push(80, 60);
         s.push(96, 72);
         s.push(112, 84);
         ResultWaiter::release();
         EXPECT_EQ(s.await(2).frameWidth, 112);
         s.push(128, 96);
         EXPECT_EQ(s.await(3).frameWidth, 128);  // nothing else was queued
       }},
      {"params with size 195 are refused, with size 500 the first 196 bytes are taken",
       [&] {
         Session s;
         // Bytes after the known record are 0xFF, standing for fields of a larger record that this
         // library does not know.
         std::vector<uint8_t> record(500, 0xFF);
         QvvisParams p;
         a.qvvis_default_params(&p);
         p.width = 48;
         p.size = 195;
         a.qvvis_set_params(s.t, &p);
         s.push(64, 48);
         // The refused record asked for 48, so a width of 112 shows that the defaults are still in
         // force.
         EXPECT_EQ(s.await(1).trackWidth, 112);
         p.size = 500;
         std::memcpy(record.data(), &p, sizeof p);
         a.qvvis_set_params(s.t, reinterpret_cast<const QvvisParams*>(record.data()));
         s.push(64, 48);
         EXPECT_EQ(s.await(2).trackWidth, 48);
         a.qvvis_set_params(s.t, nullptr);
       }},
      {"reads before and after the first result",
       [&] {
         Session s;
         QvvisResult r{};
         EXPECT_EQ(a.qvvis_read_result(s.t, &r), 0);
         int32_t w = -5, h = -5;
         EXPECT_EQ(a.qvvis_read_small(s.t, nullptr, 0, &w, &h), 0);
         // With no result yet the size outputs are left as they were, not set to zero.
         EXPECT_EQ(w, -5);
         const double stamp = a.qvvis_now_ms();
         s.push(64, 48, {}, 0, stamp);
         const QvvisResult first = s.await(1);
         // Another pattern than the zeros that await() starts from: a byte the library left
         // unwritten would differ between the two copies.
         std::memset(&r, 0xAB, sizeof r);
         EXPECT_EQ(a.qvvis_read_result(s.t, &r), 1);
         EXPECT_EQ(std::memcmp(&r, &first, sizeof r), 0);  // all 296 bytes, every time
         EXPECT_EQ(r.size, 296u);
         EXPECT_EQ(r.reserved, 0u);
         EXPECT_EQ(r.reserved2, 0u);
         EXPECT_EQ(r.packet.reserved, 0u);
         EXPECT_GE(r.timeMs, stamp);
         EXPECT_GE(r.latencyMs, 0);
         EXPECT_GE(r.procMs, 0);
         EXPECT_EQ(r.gpu, 0);
         EXPECT_EQ(a.qvvis_read_result(s.t, nullptr), 0);
         // A negative stamp passes through the helper unchanged and means that the time of capture
         // is unknown, so the latency is given as -1.
         s.push(64, 48, {}, 0, -1);
         EXPECT_EQ(s.await(2).latencyMs, -1);
       }},
      {"small image: capacity below its size gives the size and no pixels",
       [&] {
         Session s;
         s.push(64, 48);
         s.await(1);
         const int32_t n = 112 * 84 * 4;
         int32_t w = 0, h = 0;
         EXPECT_EQ(a.qvvis_read_small(s.t, nullptr, 0, &w, &h), n);
         EXPECT_EQ(w, 112);
         EXPECT_EQ(h, 84);
         std::vector<uint8_t> buf(n, 0xEE);
         w = h = 0;
         // One byte short of 37632. The size is still reported, so a client can allocate and ask
         // again, and the filler shows that no partial image was written.
         EXPECT_EQ(a.qvvis_read_small(s.t, buf.data(), n - 1, &w, &h), n);
         EXPECT_EQ(w, 112);
         EXPECT_EQ(buf, std::vector<uint8_t>(n, 0xEE));
         EXPECT_EQ(a.qvvis_read_small(s.t, buf.data(), n, nullptr, nullptr), n);
         EXPECT_EQ(buf[3], 255);  // alpha
         EXPECT_EQ(buf[n - 1], 255);
       }},
      {"auto-tune records at least 1000 ms and keeps its first start",
       [&] {
         Session s;
         a.qvvis_autotune_start(s.t, 200);
         float progress = -1;
         EXPECT_EQ(a.qvvis_autotune_state(s.t, &progress), QVVIS_AUTOTUNE_RECORDING);
         EXPECT_EQ(progress, 0);
         const double pushed = a.qvvis_now_ms();
         s.push(64, 48);
         s.await(1);
         const double seen = a.qvvis_now_ms();
         // Gives the recording a measurable age. At about 30 ms the share of 1000 ms is 0.03,
         // while a duration of 200 ms would give 0.15 and break the upper bound below.
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         a.qvvis_autotune_start(s.t, 5000);  // ignored while recording
         const double before = a.qvvis_now_ms();
         EXPECT_EQ(a.qvvis_autotune_state(s.t, &progress), QVVIS_AUTOTUNE_RECORDING);
         const double after = a.qvvis_now_ms();
         // The recording began between `pushed` and `seen`; progress is the
         // elapsed share of 1000 ms.
         if (progress < 1) {
           EXPECT_GE(progress * 1000.0, before - seen - 0.5);
           EXPECT_LE(progress * 1000.0, after - pushed + 0.5);
         }
       }},
      {"report: -1 while recording, length + 1 for a buffer without room for the zero",
       [&] {
         Session s;
         EXPECT_EQ(a.qvvis_autotune_report(s.t, nullptr, 0), -1);
         a.qvvis_autotune_start(s.t, 1000);
         EXPECT_EQ(a.qvvis_autotune_report(s.t, nullptr, 0), -1);
         const double deadline = a.qvvis_now_ms() + 30000;
         int64_t seq = 0;
         // Recording ends only when frames keep coming, so the loop feeds one at a time and waits
         // for each. The deadline of 30 seconds keeps a fault from hanging the run.
         while (a.qvvis_autotune_state(s.t, nullptr) != QVVIS_AUTOTUNE_READY &&
                a.qvvis_now_ms() < deadline) {
           s.push(64, 48);
           s.await(++seq);
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         ASSERT_EQ(a.qvvis_autotune_state(s.t, nullptr), QVVIS_AUTOTUNE_READY);
         float progress = 0;
         a.qvvis_autotune_state(s.t, &progress);
         EXPECT_EQ(progress, 1);
         const int32_t needed = a.qvvis_autotune_report(s.t, nullptr, 0);
         ASSERT_GT(needed, 1);
         std::vector<uint8_t> buf(static_cast<size_t>(needed), 0xEE);
         // A buffer without room for the zero gets the needed size and no text, and the report
         // stays available for another try.
         EXPECT_EQ(a.qvvis_autotune_report(s.t, buf.data(), needed - 1), needed);
         EXPECT_EQ(buf[0], 0xEE);
         EXPECT_EQ(a.qvvis_autotune_state(s.t, nullptr), QVVIS_AUTOTUNE_READY);
         // Success returns the length without the zero. This read takes the report: the state
         // falls back to idle and the next read gives -1.
         EXPECT_EQ(a.qvvis_autotune_report(s.t, buf.data(), needed), needed - 1);
         EXPECT_EQ(buf[static_cast<size_t>(needed - 1)], 0);
         const std::string text(reinterpret_cast<const char*>(buf.data()));
         // Only the fixed beginning and end are compared, so the wording of the notes can change
         // without breaking the test.
         EXPECT_EQ(text.rfind("{\"ok\":false,\"notes\":[", 0), 0u) << text;
         EXPECT_TRUE(text.ends_with("],\"settings\":{}}")) << text;
         EXPECT_EQ(a.qvvis_autotune_state(s.t, nullptr), QVVIS_AUTOTUNE_IDLE);
         EXPECT_EQ(a.qvvis_autotune_report(s.t, buf.data(), needed), -1);
       }},
      {"cancel returns to idle",
       [&] {
         Session s;
         a.qvvis_autotune_start(s.t, 1000);
         a.qvvis_autotune_cancel(s.t);
         float progress = -1;
         EXPECT_EQ(a.qvvis_autotune_state(s.t, &progress), QVVIS_AUTOTUNE_IDLE);
         EXPECT_EQ(progress, 0);
       }},
      {"bad frames are ignored",
       [&] {
         Session s;
         // Large enough for both oversized frames, the single row of 16385 pixels and the single
         // column with a stride of 4.
         std::vector<uint8_t> wide(16385u * 4, 0);
         a.qvvis_push_frame(s.t, nullptr, 64, 48, 256, 0, 0);
         a.qvvis_push_frame(s.t, wide.data(), 0, 48, 256, 0, 0);
         a.qvvis_push_frame(s.t, wide.data(), 64, -1, 256, 0, 0);
         a.qvvis_push_frame(s.t, wide.data(), 16385, 1, 16385 * 4, 0, 0);
         a.qvvis_push_frame(s.t, wide.data(), 1, 16385, 4, 0, 0);
         // The good frame becomes result 1, so none of the five bad ones was counted.
         s.push(72, 54);
         EXPECT_EQ(s.await(1).frameWidth, 72);
       }},
      {"null, unknown and destroyed handles do nothing",
       [&] {
         qvvis_tracker* gone = a.qvvis_create(0);
         ASSERT_NE(gone, nullptr);
         a.qvvis_destroy(gone);
         // An address that no create call returned. The library has to recognise its handles
         // without reading through them, as this one points at nothing valid.
         auto* unknown = reinterpret_cast<qvvis_tracker*>(uintptr_t{0xDEADBEEF});
         const auto frame = makeFrame(8, 8, kGrey);
         QvvisParams p;
         a.qvvis_default_params(&p);
         // The outputs differ in kind: a failed small-image read leaves the width alone, while the
         // state call does write a progress of 0. The last call destroys `gone` a second time,
         // which must also do nothing.
         for (qvvis_tracker* h : {static_cast<qvvis_tracker*>(nullptr), unknown, gone}) {
           a.qvvis_push_frame(h, frame.data(), 8, 8, 32, 0, 0);
           a.qvvis_set_params(h, &p);
           a.qvvis_set_callback(h, &ResultWaiter::callback);
           a.qvvis_autotune_start(h, 1000);
           a.qvvis_autotune_cancel(h);
           QvvisResult r{};
           EXPECT_EQ(a.qvvis_read_result(h, &r), 0);
           int32_t w = -1;
           EXPECT_EQ(a.qvvis_read_small(h, nullptr, 0, &w, nullptr), 0);
           EXPECT_EQ(w, -1);
           float progress = -1;
           EXPECT_EQ(a.qvvis_autotune_state(h, &progress), 0);
           EXPECT_EQ(progress, 0);
           EXPECT_EQ(a.qvvis_autotune_report(h, nullptr, 0), -1);
           a.qvvis_destroy(h);
         }
       }},
      {"a tracker that asks for the GPU pipeline runs without one",
       [&] {
         // Mode 1 asks for the GPU pipeline at creation. The result reports gpu 0 and still finds
         // the disc, so the processor took over without an error reaching the client.
         Session s(1);
         ASSERT_NE(s.t, nullptr);
         s.push(64, 48);
         const QvvisResult r = s.await(1);
         EXPECT_EQ(r.gpu, 0);
         EXPECT_EQ(r.objects[0].found, 1);
       }},
  };
  // A failed ASSERT leaves only its own lambda, so the remaining cases still run, and the trace
  // names the one that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
