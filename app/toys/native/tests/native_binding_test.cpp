// Opening and binding the engine library: where it is found, what a load
// failure, a missing name and another interface version give.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/native_library_path.h"
#include "base/test_environment.h"
#include "base/virtual_scheduler.h"
#include "toys/native/native_toy_backend.h"
#include "toys/native/toy_native.h"

namespace qv::toys {
namespace {

// Sets or clears the variable for one test.
class ScopedEnv {
 public:
  // The old value is copied into a string before anything is set, since setenv may invalidate the
  // pointer getenv gave. A null value unsets the variable, while "" sets it to empty, which is a
  // different state. The name is kept as a bare pointer, so it must outlive the object; the tests
  // pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was absent is unset again, not left empty. As a destructor this also runs when
  // an exception or a fatal assertion leaves the scope.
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

TEST(HapticoreLibraryPath, OnlyAnAbsolutePathBesideTheProgramOrATestsOverride) {
  EXPECT_EQ(hapticoreLibraryBeside("/opt/app/bin/hushlantern"), "/opt/app/bin/libhapticore.so");
  // With no directory in the program's path there is nothing to put the library beside, so no path
  // results.
  EXPECT_EQ(hapticoreLibraryBeside("hushlantern"), std::nullopt);
  // The lambda limits the unset to this one call, so the surrounding environment is back before
  // the cases run. The result serves as the expected default below.
  const std::string beside = [] {
    ScopedEnv unset("QUORVANTA_HAPTICORE_LIB", nullptr);
    return hapticoreLibraryPath();
  }();
  EXPECT_EQ(beside.front(), '/');
  EXPECT_TRUE(beside.ends_with("/libhapticore.so"));

  struct Case {
    const char* value;
    bool testProgram;
    std::optional<std::string> path;  // none: refused
  };
  // An empty override counts as none: "" gives the same path as the unset variable did.
  const Case cases[] = {
      {"", true, beside},
      {"/tmp/x/libhapticore-test.so", true, "/tmp/x/libhapticore-test.so"},
      // The product reads no override, in any build type.
      {"/tmp/x/libhapticore-test.so", false, beside},
      // The loader would look a bare name up on its search paths.
      {"libhapticore.so", true, std::nullopt},
      {"lib/libhapticore.so", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.testProgram ? "" : " in the product"));
    ScopedEnv set("QUORVANTA_HAPTICORE_LIB", c.value);
    // A null reader stands for the product. The variable is still set at this point, so the case
    // shows that the lookup goes through the reader and not straight to the environment.
    if (!c.testProgram) base::setTestEnvironmentReader(nullptr);
    std::optional<std::string> path;
    // A refusal is thrown, which leaves path empty and so equal to a case without a path. The
    // message has to quote the refused value.
    try {
      path = hapticoreLibraryPath();
    } catch (const base::NativeLibraryPathError& e) {
      EXPECT_NE(std::string(e.what()).find(c.value), std::string::npos) << e.what();
    }
    // The reader is global and outlasts the iteration; unless it is put back here, the cases after
    // the product one would ignore their override too.
    base::setTestEnvironmentReader([](const char* name) -> const char* { return getenv(name); });
    EXPECT_EQ(path, c.path);
  }
  // Nor is a bare name handed to the loader directly.
  try {
    openHapticoreLibraryAt("libhapticore.so");
    ADD_FAILURE() << "opened";
  } catch (const HapticoreException& e) {
    EXPECT_NE(e.message().find("not an absolute path"), std::string::npos) << e.message();
  }
}

// The kind follows from the loader's text: two of the messages differ just in their ending, and
// "Permission denied" alone changes the kind. The full text is kept in both the message and the
// error's detail.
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
    // An absolute path passes the path check, so this failure comes from the real loader and shows
    // that its text begins with the path.
    openHapticoreLibraryAt("/nonexistent/libhapticore.so");
    FAIL() << "opened";
  } catch (const HapticoreException& e) {
    EXPECT_TRUE(e.message().starts_with("cannot load hapticore: /nonexistent/libhapticore.so"))
        << e.message();
    EXPECT_EQ(e.error().kind(), ToyErrorKind::engineFailure);
  }
}

// The two refusals come at different steps: a missing name already fails in ToyNative's
// constructor, while another version binds and is refused by NativeToyBackend::create.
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
  // Binding succeeds because the names are all there; the number is merely reported until
  // something requires it.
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
