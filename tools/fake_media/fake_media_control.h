/*
 * Opens the fake library at run time and offers its control functions as members that are called
 * like methods. The prototypes in the header serve only as types here, so a test needs no link to
 * the library. The constructor opens, binds and resets, in that order, and the pointers depend on
 * the handle that the destructor closes.
 */
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "fake_media/fake_media.h"

// The controls of a fake media library, resolved from the library at path
// (the same copy the plug-in binds when it opens that path).
class FakeMediaControl {
 public:
  explicit FakeMediaControl(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error("fake media: " + path);
// For reset this looks up "qv_fake_media_reset" and casts it to that function's declared type. The
// cast checks nothing, so header and library must agree on the signatures.
#define QV_FAKE_BIND(name) \
  name = reinterpret_cast<decltype(&::qv_fake_media_##name)>(sym("qv_fake_media_" #name))
    QV_FAKE_BIND(reset);
    QV_FAKE_BIND(set_output);
    QV_FAKE_BIND(set_mix_level);
    QV_FAKE_BIND(hold_mix);
    QV_FAKE_BIND(in_mix);
    QV_FAKE_BIND(mix_calls);
    QV_FAKE_BIND(set_detach_result);
    QV_FAKE_BIND(detach_calls);
    QV_FAKE_BIND(detach_violations);
    QV_FAKE_BIND(set_hls_input);
    QV_FAKE_BIND(submit_calls);
    QV_FAKE_BIND(submitted_frames);
    QV_FAKE_BIND(copy_pcm);
    QV_FAKE_BIND(submission);
#undef QV_FAKE_BIND
    // Clears what an earlier user of the same loaded copy left in its globals.
    reset();
  }
  ~FakeMediaControl() {
    dlclose(handle_);
  }
  // A copy would close the same handle a second time.
  FakeMediaControl(const FakeMediaControl&) = delete;
  FakeMediaControl& operator=(const FakeMediaControl&) = delete;

  decltype(&::qv_fake_media_reset) reset;
  decltype(&::qv_fake_media_set_output) set_output;
  decltype(&::qv_fake_media_set_mix_level) set_mix_level;
  decltype(&::qv_fake_media_hold_mix) hold_mix;
  decltype(&::qv_fake_media_in_mix) in_mix;
  decltype(&::qv_fake_media_mix_calls) mix_calls;
  decltype(&::qv_fake_media_set_detach_result) set_detach_result;
  decltype(&::qv_fake_media_detach_calls) detach_calls;
  decltype(&::qv_fake_media_detach_violations) detach_violations;
  decltype(&::qv_fake_media_set_hls_input) set_hls_input;
  decltype(&::qv_fake_media_submit_calls) submit_calls;
  decltype(&::qv_fake_media_submitted_frames) submitted_frames;
  decltype(&::qv_fake_media_copy_pcm) copy_pcm;
  decltype(&::qv_fake_media_submission) submission;

 private:
  void* sym(const char* name) {
    void* p = dlsym(handle_, name);
    if (p == nullptr) throw std::runtime_error(std::string("fake media: ") + name);
    return p;
  }
  void* handle_ = nullptr;
};
