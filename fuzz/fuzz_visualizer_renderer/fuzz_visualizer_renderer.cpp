// The renderer's exported functions over what a caller hands them: a
// stream of operations, each a selector byte and its bytes (a 48-byte
// command record, a 40-byte worker header with its payload, polls with a
// chosen capacity, audio). Whatever is polled back must be a well-formed
// record that the application's decoders read or refuse cleanly.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "native_visualizer/visualizer_messages.h"
#include "visualizer_plugin/renderer/qvv_renderer.h"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // Up to n bytes into a zeroed buffer of n.
  std::vector<std::uint8_t> take(std::size_t n) {
    std::vector<std::uint8_t> out(n, 0);
    const std::size_t k = std::min(n, size - at);
    if (k) std::memcpy(out.data(), data + at, k);
    at += k;
    return out;
  }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvv_renderer* r = qvv_renderer_create(0);
  if (!r) return 0;
  Reader in{data, size};
  while (in.more()) {
    switch (in.byte() % 6) {
      case 0: {
        const auto record = in.take(48);
        const std::int32_t result = qvv_renderer_send(r, record.data());
        check(result >= -1 && result <= 1);
        break;
      }
      case 1: {
        auto header = in.take(40);
        std::uint32_t length = 0;
        std::memcpy(&length, header.data() + 36, 4);
        // The caller's payload is as long as its header says (bounded here).
        length %= 4097;
        std::memcpy(header.data() + 36, &length, 4);
        const auto payload = in.take(length);
        qvv_renderer_push_worker_event(r, header.data(),
                                       (in.byte() & 1) ? payload.data() : nullptr);
        break;
      }
      case 2: {
        std::uint8_t event[24] = {24};
        if (qvv_renderer_poll_event(r, event) == 1) {
          (void)qv::visualizer::decodeAbiEvent(std::span<const std::uint8_t, 24>(event, 24));
        }
        break;
      }
      case 3: {
        std::uint8_t header[40] = {40};
        const std::uint32_t capacity = in.byte() * 17u;
        std::vector<std::uint8_t> payload(capacity);
        const std::int32_t result = qvv_renderer_poll_worker_event(
            r, header, payload.empty() ? nullptr : payload.data(), capacity);
        std::uint32_t length = 0;
        std::memcpy(&length, header + 36, 4);
        if (result == -2) check(length > capacity || payload.empty());
        if (result == 1) {
          check(length <= capacity);
          try {
            (void)qv::visualizer::decodeWorkerEvent(std::span<const std::uint8_t>(header, 40),
                                                    std::span(payload.data(), length));
          } catch (const qv::visualizer::WorkerEventFormatError&) {
          }
        }
        break;
      }
      case 4: {
        std::uint8_t command[48] = {48};
        if (qvv_renderer_poll_message(r, command) == 1) {
          std::uint32_t type = 0;
          std::memcpy(&type, command + 4, 4);
          check(type != 13 && type != 0);
        }
        break;
      }
      case 5: {
        const auto head = in.take(8);
        std::uint32_t count = 0;
        float rate = 0;
        std::memcpy(&count, head.data(), 4);
        std::memcpy(&rate, head.data() + 4, 4);
        count %= 20000;
        std::vector<float> samples(std::max<std::uint32_t>(count, 1), 0.5f);
        qvv_renderer_push_pcm(r, samples.data(), count, rate);
        break;
      }
    }
  }
  qvv_renderer_destroy(r);
  return 0;
}
