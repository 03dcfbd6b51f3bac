// The product's cameras: V4L2 devices through GStreamer's device provider,
// opened with v4l2src; exposure and white balance through the source's open
// device (its "device-fd").

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "capture/camera_devices.h"
#include "capture/camera_modes.h"
#include "capture/gst_support.h"

namespace qv::vision {

namespace {

// A signal can interrupt the call before it has done anything, so EINTR means try again. Any other
// failure is returned with errno as the driver left it.
int retryIoctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Reads and writes go through a query first, so a control that the camera lacks or has disabled
// comes back as nullopt or false and the caller can skip it.
class V4l2Controls final : public CameraControls {
 public:
  // Borrows the descriptor and does not close it, so the object is of use only while the source
  // keeps its device open.
  explicit V4l2Controls(int fd) : fd_(fd) {}

  std::optional<int32_t> value(uint32_t id) override {
    if (!usable(id)) return std::nullopt;
    v4l2_control c{};
    c.id = id;
    if (retryIoctl(fd_, VIDIOC_G_CTRL, &c) < 0) return std::nullopt;
    return c.value;
  }
  std::optional<int32_t> defaultValue(uint32_t id) override {
    v4l2_queryctrl q{};
    if (!query(id, q)) return std::nullopt;
    return q.default_value;
  }
  bool setValue(uint32_t id, int32_t value) override {
    if (!usable(id)) return false;
    v4l2_control c{};
    c.id = id;
    c.value = value;
    // True means that the driver accepted the call. It may still have adjusted the value to its
    // own range or step.
    return retryIoctl(fd_, VIDIOC_S_CTRL, &c) == 0;
  }

 private:
  bool query(uint32_t id, v4l2_queryctrl& q) {
    q.id = id;
    // A driver may list a control and flag it as disabled; that counts as not having it.
    return retryIoctl(fd_, VIDIOC_QUERYCTRL, &q) == 0 && (q.flags & V4L2_CTRL_FLAG_DISABLED) == 0;
  }
  bool usable(uint32_t id) {
    v4l2_queryctrl q{};
    return query(id, q);
  }
  int fd_;  // owned by the source
};

std::string stringProperty(GObject* object, const char* name) {
  // Asking GObject for an unknown property logs a warning, so it is looked up first. A missing
  // property and a null string both come back empty.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) == nullptr) return {};
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

std::string devicePath(GstDevice* device) {
  std::string path = stringProperty(G_OBJECT(device), "device-path");
  if (!path.empty()) return path;
  // Fallback for providers that publish the path only among the device's properties. The structure
  // is a copy that belongs to us, and the strings in it are gone once it is freed, so the path is
  // copied out before that.
  GstStructure* props = gst_device_get_properties(device);
  if (props == nullptr) return {};
  for (const char* key : {"device.path", "api.v4l2.path"}) {
    if (const gchar* v = gst_structure_get_string(props, key)) {
      path = v;
      break;
    }
  }
  gst_structure_free(props);
  return path;
}

// The /dev/v4l/by-id link that points at the device: it survives replugging
// into another port, where /dev/videoN may change.
std::string stableId(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolves links, so that this path and the by-id links below can be compared as the same node.
  const fs::path target = fs::canonical(path, ec);
  if (ec) return path;
  std::string best;
  // Without a by-id directory ec is set, the loop does not run and the plain path serves as the
  // id.
  for (fs::directory_iterator it("/dev/v4l/by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    // A dangling link fails to resolve and is passed over; its error is kept apart from ec so that
    // it does not end the loop.
    if (fs::canonical(it->path(), linkEc) != target || linkEc) continue;
    const std::string link = it->path().string();
    // Several links may point at one device and directory order is not fixed, so the smallest name
    // is taken to get the same id each time.
    if (best.empty() || link < best) best = link;
  }
  return best.empty() ? path : best;
}

class V4l2CameraDevices final : public CameraDevices {
 public:
  // A failure sets failed and a code; a machine without cameras gives an empty list with failed
  // unset.
  CameraDeviceList list() override {
    CameraDeviceList out;
    if (!ensureGstreamer()) {
      out.failed = true;
      out.errorCode = GST_CORE_ERROR_FAILED;
      return out;
    }
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("v4l2deviceprovider");
    if (provider == nullptr) {
      out.failed = true;
      out.errorCode = GST_CORE_ERROR_MISSING_PLUGIN;
      return out;
    }
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* l = devices; l != nullptr; l = l->next) {
      auto* device = GST_DEVICE(l->data);
      if (!gst_device_has_classes(device, "Video/Source")) continue;
      CameraDevice d;
      d.path = devicePath(device);
      // makeSource opens by path, so a device without one could be listed but not started.
      if (d.path.empty()) continue;
      d.id = stableId(d.path);
      gchar* name = gst_device_get_display_name(device);
      d.name = name != nullptr ? name : d.path;
      g_free(name);
      CapsPtr caps(gst_device_get_caps(device));
      d.modes = modesFromCaps(caps.get());
      out.devices.push_back(std::move(d));
    }
    // Drops the list and its reference to each device; by now everything needed has been copied
    // into out.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    return out;
  }

  // Only creates and configures the element. The device is opened when the source changes state,
  // so a camera that is gone or busy does not show up as an error here. The mode is not used.
  GstElement* makeSource(const CameraDevice& device, const CameraMode*,
                         uint32_t* errorCode) override {
    GstElement* source = gst_element_factory_make("v4l2src", nullptr);
    if (source == nullptr) {
      if (errorCode != nullptr) *errorCode = GST_CORE_ERROR_MISSING_PLUGIN;
      return nullptr;
    }
    g_object_set(source, "device", device.path.c_str(), nullptr);
    return source;
  }

  std::unique_ptr<CameraControls> controls(GstElement* source) override {
    if (source == nullptr ||
        g_object_class_find_property(G_OBJECT_GET_CLASS(source), "device-fd") == nullptr)
      return nullptr;
    // v4l2src reports -1 while its device is closed, so the controls can be had only after the
    // source has opened it.
    int fd = -1;
    g_object_get(source, "device-fd", &fd, nullptr);
    if (fd < 0) return nullptr;
    return std::make_unique<V4l2Controls>(fd);
  }
};

}  // namespace

std::shared_ptr<CameraDevices> makeV4l2CameraDevices() {
  return std::make_shared<V4l2CameraDevices>();
}

}  // namespace qv::vision
