// The built media library, opened once per test process as its clients
// open it.
#pragma once

#include <dlfcn.h>

inline void* builtMediaLibrary() {
  static void* handle = dlopen(QV_MEDIA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}
