// A test double of the renderer plug-in's exported interface: the
// qvv_renderer_ functions the application binds, over a scripted state
// that tests steer through the qvv_test_ functions. It renders nothing.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

// C linkage keeps the names unmangled, so a loader can find them by plain string, and default
// visibility keeps them exported even when the library is built with hidden symbols.
#define QVV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One queued worker event. The header is 40 bytes long and the payload stays apart, because the
// poll function hands them out into two buffers.
struct WorkerRecord {
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> payload;
};

struct State {
  std::uint32_t abi = 8;
  bool createFails = false;
  int created = 0;
  int destroyed = 0;
  // Returned unchanged by qvv_renderer_set_texture_id. Zero also keeps that call from storing the
  // id and queuing its event.
  int textureAnswer = 1;
  std::int64_t textureId = -1;
  std::vector<std::uint32_t> fallbacks;  // backend << 8 | reason
  std::vector<std::vector<std::uint8_t>> sent;
  std::deque<std::vector<std::uint8_t>> events;
  std::deque<WorkerRecord> worker;
  int uploads = 0;
  std::vector<std::uint32_t> uploadPoints;
  std::vector<std::int32_t> uploadIds;
};

// Built on first use and shared by all callers of the loaded library, so what one test leaves
// behind is seen by the next until qvv_test_reset runs. There is no lock.
State& state() {
  static State s;
  return s;
}

// Only its address matters: it is the non-null handle that create returns, the same one for
// repeated creations.
int handleToken = 0;

}  // namespace

QVV_EXPORT void qvv_test_reset(std::uint32_t abi, int createFails) {
  // Replacing the whole state drops queued events, recorded commands and counters together, so the
  // two settings have to be written after it.
  state() = State{};
  state().abi = abi;
  state().createFails = createFails != 0;
}
QVV_EXPORT void qvv_test_set_texture_answer(int answer) {
  state().textureAnswer = answer;
}
QVV_EXPORT void qvv_test_push_event(std::uint32_t type, std::uint64_t first, std::uint64_t second) {
  // Record layout in host byte order: size at 0, type at 4, then two 64-bit values at 8 and 16.
  std::vector<std::uint8_t> r(24);
  const std::uint32_t size = 24;
  std::memcpy(r.data(), &size, 4);
  std::memcpy(r.data() + 4, &type, 4);
  std::memcpy(r.data() + 8, &first, 8);
  std::memcpy(r.data() + 16, &second, 8);
  state().events.push_back(std::move(r));
}
QVV_EXPORT void qvv_test_push_worker(std::uint32_t type, std::int32_t first, std::int32_t second,
                                     double value, std::uint32_t kind, const std::uint8_t* payload,
                                     std::uint32_t length) {
  WorkerRecord w;
  // The zero fill matters for bytes 24 to 31, which none of the copies below write.
  w.header.assign(40, 0);
  const std::uint32_t size = 40;
  std::memcpy(w.header.data(), &size, 4);
  std::memcpy(w.header.data() + 4, &type, 4);
  std::memcpy(w.header.data() + 8, &first, 4);
  std::memcpy(w.header.data() + 12, &second, 4);
  std::memcpy(w.header.data() + 16, &value, 8);
  std::memcpy(w.header.data() + 32, &kind, 4);
  std::memcpy(w.header.data() + 36, &length, 4);
  // A null payload is fine as long as the length is 0, as the range is then empty.
  w.payload.assign(payload, payload + length);
  state().worker.push_back(std::move(w));
}
QVV_EXPORT int qvv_test_created() {
  return state().created;
}
QVV_EXPORT int qvv_test_destroyed() {
  return state().destroyed;
}
QVV_EXPORT std::int64_t qvv_test_texture_id() {
  return state().textureId;
}
QVV_EXPORT int qvv_test_fallback_count() {
  return static_cast<int>(state().fallbacks.size());
}
QVV_EXPORT std::uint32_t qvv_test_fallback(int i) {
  return state().fallbacks[static_cast<std::size_t>(i)];
}
QVV_EXPORT int qvv_test_sent_count() {
  return static_cast<int>(state().sent.size());
}
// The index is not checked and must be below qvv_test_sent_count; out48 needs room for 48 bytes.
QVV_EXPORT void qvv_test_sent(int i, std::uint8_t* out48) {
  std::memcpy(out48, state().sent[static_cast<std::size_t>(i)].data(), 48);
}
QVV_EXPORT int qvv_test_uploads() {
  return state().uploads;
}
QVV_EXPORT std::uint32_t qvv_test_upload_points(int sentence) {
  return state().uploadPoints[static_cast<std::size_t>(sentence)];
}
QVV_EXPORT std::int32_t qvv_test_upload_id(int i) {
  return state().uploadIds[static_cast<std::size_t>(i)];
}

QVV_EXPORT std::uint32_t qvv_renderer_abi_version() {
  return state().abi;
}
QVV_EXPORT void* qvv_renderer_create(std::uint32_t) {
  if (state().createFails) return nullptr;
  ++state().created;
  // The event waits in the queue from creation on, so the first poll finds it.
  qvv_test_push_event(1, 0, 0);
  return &handleToken;
}
QVV_EXPORT void qvv_renderer_destroy(void* handle) {
  if (handle) ++state().destroyed;
}
QVV_EXPORT std::int32_t qvv_renderer_poll_event(void* handle, std::uint8_t* record) {
  if (!handle || !record) return -1;
  // The caller states the size of its buffer in the first four bytes of the record, so these must
  // be set before the call; less than 24 is refused and leaves the queue as it was.
  std::uint32_t size;
  std::memcpy(&size, record, 4);
  if (size < 24) return -1;
  if (state().events.empty()) return 0;
  std::memcpy(record, state().events.front().data(), 24);
  state().events.pop_front();
  return 1;
}
QVV_EXPORT std::int32_t qvv_renderer_set_texture_id(void* handle, std::int64_t id) {
  if (!handle) return -1;
  if (state().textureAnswer != 0) {
    state().textureId = id;
    qvv_test_push_event(5, 0, static_cast<std::uint64_t>(id));
  }
  return state().textureAnswer;
}
QVV_EXPORT std::int32_t qvv_renderer_report_fallback(void* handle, std::uint32_t backend,
                                                     std::uint32_t reason) {
  if (!handle) return -1;
  state().fallbacks.push_back(backend << 8 | reason);
  // The list packs backend 4, reason 2 as 4 << 8 | 2 = 1026, while the event carries the backend
  // in the upper 32 bits. The cast comes before the shift, which would not fit in 32 bits.
  qvv_test_push_event(6, 0, static_cast<std::uint64_t>(backend) << 32 | reason);
  return 1;
}
QVV_EXPORT std::int32_t qvv_renderer_report_frame_metrics(void* handle, std::uint64_t,
                                                          std::uint64_t) {
  return handle ? 1 : -1;
}
QVV_EXPORT std::int32_t qvv_renderer_report_backend_loss(void* handle, std::uint32_t,
                                                         std::uint32_t) {
  return handle ? 1 : -1;
}
#ifndef QVV_WITHOUT_SEND
QVV_EXPORT std::int32_t qvv_renderer_send(void* handle, const std::uint8_t* record) {
  if (!handle || !record) return -1;
  // The 48 bytes are copied, so the caller may reuse its buffer at once.
  state().sent.emplace_back(record, record + 48);
  return 1;
}
#endif

// Shared binary layout with the caller: the reserved words fill the gap after each count, so with
// 64-bit pointers an item takes 32 bytes.
struct Item {
  const std::uint8_t* points;
  std::uint32_t pointCount;
  std::uint32_t reserved0;
  const std::int32_t* ids;
  std::uint32_t idCount;
  std::uint32_t reserved1;
};

QVV_EXPORT std::int32_t qvv_renderer_recompute_coordinates(void* handle, const Item* items,
                                                           std::uint32_t count) {
  // Refusals come before any change, so a refused call leaves the count and the details of the
  // last accepted upload in place.
  if (!handle || count > 1024 || (count > 0 && !items)) return -1;
  ++state().uploads;
  state().uploadPoints.clear();
  state().uploadIds.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    state().uploadPoints.push_back(items[i].pointCount);
    // The ids of all sentences run on in one list, without marks between sentences.
    state().uploadIds.insert(state().uploadIds.end(), items[i].ids,
                             items[i].ids + items[i].idCount);
  }
  return 1;
}
QVV_EXPORT std::int32_t qvv_renderer_poll_worker_event(void* handle, std::uint8_t* header,
                                                       std::uint8_t* payload,
                                                       std::uint32_t capacity) {
  if (!handle || !header) return -1;
  if (state().worker.empty()) return 0;
  WorkerRecord& w = state().worker.front();
  std::memcpy(header, w.header.data(), 40);
  // The header is already copied and the record stays queued, so the caller can read the needed
  // length at offset 36 and poll again with a larger buffer.
  if (w.payload.size() > capacity) return -2;
  if (!w.payload.empty()) std::memcpy(payload, w.payload.data(), w.payload.size());
  state().worker.pop_front();
  return 1;
}
