/*
 * Carries the capture port over to a C table in a shared library that is opened on first need.
 * Starting and listing go through ensure(), which loads the table and makes one capture; stop and
 * faultText use a capture only if it exists already. Results come back through C callbacks whose
 * context is the C++ object to fill.
 */
#include "capture/module_capture.h"

#include <dlfcn.h>

#include <filesystem>

#include "quorvanta_vision.h"

namespace qv::vision {
namespace {

// Asks the loader which file holds this very function, which gives the library's folder wherever
// the host was started from.
std::string ownFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string file = info.dli_fname;
  // The program itself may be named as it was started: its real path then.
  if (file.empty() || file.front() != '/') {
    // When the link cannot be read the path is empty, the folder becomes empty too, and
    // loadCameraModule rejects it.
    std::error_code ec;
    file = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

void pushToTracker(uint64_t tracker, const uint8_t* bgra, int32_t width, int32_t height,
                   int32_t stride, double timestampMs) {
  qvvis_push_frame(reinterpret_cast<qvvis_tracker*>(static_cast<uintptr_t>(tracker)), bgra, width,
                   height, stride, QVVIS_FORMAT_BGRA, timestampMs);
}

double nowMs() {
  return qvvis_now_ms();
}

constexpr qv_camera_host kHost = {&pushToTracker, &nowMs};

// Copies the text, because the pointer is valid only during the callback.
void takeText(void* context, const char* text) {
  *static_cast<std::string*>(context) = text != nullptr ? text : "";
}

// Runs on the capture thread with the address of sink_ as its context, so sink_ may change only
// while no capture runs.
void takeFrame(void* context, const uint8_t* bgra, int32_t width, int32_t height) {
  (*static_cast<const FrameSink*>(context))(bgra, width, height);
}

void takeDevice(void* context, const char* id, const char* name) {
  CameraDevice d;
  d.id = id;
  d.name = name;
  // The table hands over an id and a name, so the id serves as the path as well.
  d.path = id;
  static_cast<std::vector<CameraDevice>*>(context)->push_back(std::move(d));
}

}  // namespace

const qv_camera_module* loadCameraModule(const std::string& folder, std::string& error) {
  // Only an absolute path: neither the search path nor the environment may
  // pick the library.
  if (folder.empty() || folder.front() != '/') {
    error = std::string(kCameraModuleLoadFailed) + "no absolute folder for " + kCameraModuleFile;
    return nullptr;
  }
  const std::string path = folder + "/" + kCameraModuleFile;
  // RTLD_NOW makes an unresolved symbol fail here, with a text from dlerror, and not at a later
  // call. RTLD_NODELETE keeps the code mapped; on success the handle is kept open, so the table
  // pointer stays valid.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = std::string(kCameraModuleLoadFailed) + (text != nullptr ? text : path);
    return nullptr;
  }
  auto entry = reinterpret_cast<qv_camera_module_fn>(dlsym(handle, QV_CAMERA_MODULE_ENTRY));
  const qv_camera_module* table = entry != nullptr ? entry() : nullptr;
  // The version is the table's first field and is checked before the other entries are used, since
  // their layout depends on it.
  if (table == nullptr || table->version != QV_CAMERA_MODULE_VERSION) {
    error = std::string(kCameraModuleLoadFailed) + path +
            (table == nullptr ? ": no entry table"
                              : ": entry table version " + std::to_string(table->version) +
                                    ", expected " + std::to_string(QV_CAMERA_MODULE_VERSION));
    dlclose(handle);
    return nullptr;
  }
  return table;
}

ModuleCapture::ModuleCapture(CaptureOptions options, std::string folder)
    : options_(options), folder_(std::move(folder)) {}

ModuleCapture::~ModuleCapture() {
  if (capture_ != nullptr) module_->destroy(capture_);  // stops it first
}

qv_camera_capture* ModuleCapture::ensure(std::string& error) {
  // Held through loading and creation, so two first callers cannot make two captures; current()
  // waits meanwhile.
  std::lock_guard lock(mutex_);
  if (capture_ != nullptr) return capture_;
  // A failed load leaves module_ null, so the next start or listing tries again.
  if (module_ == nullptr)
    module_ = loadCameraModule(folder_.empty() ? ownFolder() : folder_, error);
  if (module_ == nullptr) return nullptr;
  capture_ = module_->create(&kHost, options_.openTimeoutMs, options_.pullSliceMs);
  if (capture_ == nullptr) {
    error = std::string(kCameraModuleLoadFailed) + "the capture could not be made";
    return nullptr;
  }
  // -1 means nothing was asked, 0 unlock and 1 lock. Only the latest early request is kept, and it
  // reaches the capture before its first start.
  if (pendingAutoLock_ >= 0) module_->request_auto_lock(capture_, pendingAutoLock_);
  pendingAutoLock_ = -1;
  return capture_;
}

qv_camera_capture* ModuleCapture::current() const {
  std::lock_guard lock(mutex_);
  return capture_;
}

CaptureStart ModuleCapture::start(const CaptureRequest& request, uint64_t tracker, FrameSink sink) {
  std::string error;
  qv_camera_capture* capture = ensure(error);
  if (capture == nullptr) return {false, {}, std::move(error)};
  // The previous capture ends before its sink is replaced.
  module_->stop(capture);
  sink_ = std::move(sink);
  qv_camera_request r{};
  r.camera_id = request.cameraId.c_str();
  r.width = request.width;
  r.height = request.height;
  r.fps = request.fps;
  r.tracker = tracker;
  r.frame = sink_ ? &takeFrame : nullptr;
  // The module keeps this address while the capture runs, which is one reason the object cannot be
  // copied.
  r.frame_context = &sink_;
  qv_camera_started info{};
  std::string text;
  if (module_->start(capture, &r, &info, &takeText, &text) == 0) {
    sink_ = {};
    return {false, {}, std::move(text)};
  }
  return {true, {info.width, info.height, info.fps, std::move(text)}, {}};
}

void ModuleCapture::stop() {
  if (qv_camera_capture* capture = current()) module_->stop(capture);
  // Cleared after the module's stop has returned, when the capture thread can no longer call it.
  sink_ = {};
}

void ModuleCapture::requestAutoLock(bool locked) {
  // Under the same lock as ensure(), so a request either reaches the capture or is stored for it
  // and cannot fall between the two.
  std::lock_guard lock(mutex_);
  if (capture_ != nullptr)
    module_->request_auto_lock(capture_, locked ? 1 : 0);
  else
    pendingAutoLock_ = locked ? 1 : 0;
}

std::string ModuleCapture::faultText() const {
  std::string text;
  if (qv_camera_capture* capture = current()) module_->fault_text(capture, &takeText, &text);
  return text;
}

std::vector<CameraDevice> ModuleCapture::listDevices() {
  std::string error;
  std::vector<CameraDevice> devices;
  if (qv_camera_capture* capture = ensure(error))
    module_->list_devices(capture, &takeDevice, &devices);
  return devices;
}

}  // namespace qv::vision
