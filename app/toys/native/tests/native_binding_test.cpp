// Opening and binding the engine library: where it is found, what a load
// failure, a missing name and another interface version give.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/virtual_scheduler.h"
#include "toys/native/native_toy_backend.h"
#include "toys/native/toy_native.h"

namespace qv::toys {
namespace {

// Sets or clears the variable for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HapticoreLibraryPath, TheVariableWinsUnlessEmptyElseTheFileBesideTheProgram) {
  EXPECT_EQ(hapticoreLibraryBeside("/opt/app/bin/hushlantern"), "/opt/app/bin/libhapticore.so");
  const auto beside = [] {
    ScopedEnv unset("QUORVANTA_HAPTICORE_LIB", nullptr);
    return hapticoreLibraryPath();
  }();
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->front(), '/');  // never a bare name the loader would search for
  EXPECT_TRUE(beside->ends_with("/libhapticore.so"));
  {
    ScopedEnv empty("QUORVANTA_HAPTICORE_LIB", "");
    EXPECT_EQ(hapticoreLibraryPath(), beside);
  }
  ScopedEnv set("QUORVANTA_HAPTICORE_LIB", "/tmp/x/libhapticore-test.so");
  EXPECT_EQ(hapticoreLibraryPath(), "/tmp/x/libhapticore-test.so");
}

TEST(HapticoreLibraryLoad, FailuresAreClassifiedWithTheEngineGroupMatched) {
  struct Case {
    const char* loaderText;
    ToyErrorKind kind;
  };
  const Case cases[] = {
      {"/x/libhapticore.so: cannot open shared object file: No such file or directory",
       ToyErrorKind::engineFailure},
      {"/x/libhapticore.so: cannot open shared object file: Permission denied",
       ToyErrorKind::permissionDenied},
      {"/x/libhapticore.so: invalid ELF header", ToyErrorKind::engineFailure},
  };
  for (const auto& c : cases) {
    const HapticoreException e = hapticoreLoadError(c.loaderText);
    EXPECT_EQ(e.message(), std::string("cannot load hapticore: ") + c.loaderText);
    EXPECT_EQ(e.error().kind(), c.kind) << c.loaderText;
    EXPECT_EQ(e.error().detail(), e.message());
  }
  try {
    openHapticoreLibraryAt("/nonexistent/libhapticore.so");
    FAIL() << "opened";
  } catch (const HapticoreException& e) {
    EXPECT_TRUE(e.message().starts_with("cannot load hapticore: /nonexistent/libhapticore.so"))
        << e.message();
    EXPECT_EQ(e.error().kind(), ToyErrorKind::engineFailure);
  }
}

TEST(HapticoreLibraryBinding, RefusesAMissingNameAndAnotherInterfaceVersion) {
  // A name the application only looks up is still required.
  void* noDrop = openHapticoreLibraryAt(QV_HAPTICORE_NODROP_PATH);
  try {
    ToyNative native(noDrop);
    FAIL() << "bound";
  } catch (const HapticoreException&) {
    FAIL() << "a missing name is the loader's error, not the engine's";
  } catch (const ToyNativeSymbolError& e) {
    EXPECT_NE(std::string(e.what()).find("toy_dropped_events"), std::string::npos) << e.what();
  }

  base::VirtualScheduler scheduler;
  const ToyNative abi3(openHapticoreLibraryAt(QV_HAPTICORE_ABI3_PATH));
  EXPECT_EQ(abi3.abiVersion(), 3u);
  try {
    (void)NativeToyBackend::create(abi3, scheduler);
    FAIL() << "created";
  } catch (const HapticoreException& e) {
    EXPECT_EQ(e.message(), "hapticore ABI 3 does not match expected 4");
    EXPECT_EQ(e.error(), HapticoreFailure("ABI 3, expected 4"));
  }
  // The real test build binds and speaks version 4; the same path opens once.
  void* script = openHapticoreLibraryAt(QV_HAPTICORE_SCRIPT_PATH);
  EXPECT_EQ(openHapticoreLibraryAt(QV_HAPTICORE_SCRIPT_PATH), script);
  EXPECT_NO_THROW(ToyNative(script).requireAbi());
}

}  // namespace
}  // namespace qv::toys
