// Loading the transport library through the binding: the real library and
// builds of it that break one rule each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/test_environment.h"
#include "lean/lean_alloc.h"
#include "lean/lean_exception.h"
#include "lean/lean_kill_switch.h"
#include "lean/lean_library.h"

namespace qv::lean {
namespace {

const std::string kLibrary = QV_LEAN_LIB_PATH;
// Must stay above kTests, which is cut from it at start-up: globals of one source file are
// initialised in order of declaration.
const std::string kVariants = QV_LEAN_VARIANT_DIR;
// This test program's own folder.
const std::string kTests = kVariants.substr(0, kVariants.rfind('/'));

// Gives the loader's reason, or "opened" on success. The opened library is not kept, so a caller
// that needs it has to open it again.
std::string openError(const std::string& path) {
  try {
    LeanLibrary::open(path);
  } catch (const LeanLibraryException& e) {
    return e.message();
  }
  return "opened";
}

TEST(LeanLibrary, OpensWhatFitsAndRefusesWhatDoesNotWithItsReason) {
  struct Case {
    const char* file;
    std::string expected;
  };
  // The file names hold the ABI version in hex, with the major number above the low 16 bits.
  // 0x10005 is 1.5 and too old, 0x1000a is 1.10 and opens, as a newer minor is fine. The major
  // number must match exactly. In the last row the version fits but the size of one struct does
  // not.
  const Case cases[] = {
      {"libcorvel_abi_10005.so",
       "ABI minor 5, this binding needs at least 6 (two-phase signing, connections, the session "
       "token)"},
      {"libcorvel_abi_20006.so", "ABI major 2, this binding needs 1"},
      {"libcorvel_abi_1000a.so", "opened"},
      {"libcorvel_wrong_size_14.so", "struct selector 14: native size 176, binding size 168"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(openError(kVariants + "/" + c.file), c.expected);
  }
  EXPECT_EQ(openError(kLibrary), "opened");
  EXPECT_EQ(LeanLibrary::open(kLibrary)->abiVersion(), 0x10006u);
  // A missing function names itself through the loader's message.
  const std::string missing = openError(kVariants + "/libcorvel_no_send_audio.so");
  // rfind with position 0 can match just at the start, so this is a prefix test. The rest of the
  // text comes from the system's loader and is searched for the symbol name alone.
  EXPECT_EQ(missing.rfind("lean library lacks a symbol: ", 0), 0u) << missing;
  EXPECT_NE(missing.find("lean_conn_send_audio"), std::string::npos) << missing;
  // Optional functions are bound when present; a library without them opens.
  const auto lib = LeanLibrary::open(kLibrary);
  EXPECT_NE(lib->bindings().connAttachStream, nullptr);
  EXPECT_NE(lib->bindings().connNetworkChanged, nullptr);
  EXPECT_NE(lib->bindings().connDropInterface, nullptr);
  // Without the optional functions the library still opens and their pointers are null, so a
  // caller has to test a pointer before calling through it.
  const auto bare = LeanLibrary::open(kVariants + "/libcorvel_no_optional.so");
  EXPECT_EQ(bare->bindings().connNetworkChanged, nullptr);
  EXPECT_EQ(bare->bindings().connDropInterface, nullptr);
  EXPECT_EQ(bare->bindings().connAttachStream, nullptr);
  const std::string absent = openError(kVariants + "/nothing-here.so");
  EXPECT_EQ(absent.rfind("cannot load the lean library: ", 0), 0u) << absent;
}

TEST(LeanLibrary, TakesTheEnvironmentOnlyWhenItIsNotEmpty) {
  ::setenv("QUORVANTA_LEAN_LIB", kLibrary.c_str(), 1);
  // With no argument, open follows the variable.
  EXPECT_EQ(LeanLibrary::open()->path(), kLibrary);
  ::setenv("QUORVANTA_LEAN_LIB", "", 1);
  // Empty acts as unset: the file beside this test program, which is not there.
  const std::string beside = LeanLibrary::defaultPath().value_or("");
  EXPECT_EQ(beside.substr(0, beside.rfind('/') + 1), kTests + "/");
  EXPECT_EQ(beside.substr(beside.rfind('/')), "/libcorvel_ffi.so");
  try {
    LeanLibrary::open();
    ADD_FAILURE() << "opened";
  } catch (const LeanLibraryException& e) {
    // The message must contain the path that was tried, so that a missing file can be found from
    // the error alone.
    EXPECT_NE(e.message().find(beside), std::string::npos) << e.message();
  }
  ::unsetenv("QUORVANTA_LEAN_LIB");
}

// The product installs no reader of the test environment: the variable
// names no library there, whatever the build type.
TEST(LeanLibrary, TheProductTakesNoLibraryFromTheEnvironment) {
  ::setenv("QUORVANTA_LEAN_LIB", kLibrary.c_str(), 1);
  // The variable names a library that would open, so with no reader installed its path must still
  // not turn up.
  base::setTestEnvironmentReader(nullptr);
  // Ends up holding either the opened path or the error text. Both checks below work on either,
  // whether or not a library lies beside the program.
  std::string path = "opened";
  try {
    path = LeanLibrary::open()->path();
  } catch (const LeanLibraryException& e) {
    path = e.message();
  }
  // The reader is global, so it is put back before the checks and later tests find it in place
  // even if one of these fails.
  base::setTestEnvironmentReader([](const char* name) -> const char* { return std::getenv(name); });
  ::unsetenv("QUORVANTA_LEAN_LIB");
  EXPECT_EQ(path.find(kLibrary), std::string::npos) << path;
  EXPECT_NE(path.find(kTests + "/libcorvel_ffi.so"), std::string::npos) << path;
}

TEST(LeanLibrary, LoadsOnlyFromTheProgramsOwnFolder) {
  struct Case {
    const char* executable;
    std::optional<std::string> library;
  };
  // An absolute path with a file name is needed. The root folder counts, and gives
  // "/libcorvel_ffi.so" with a single slash. A relative path such as "bin/hushlantern" would
  // depend on the working directory and gives no library at all.
  const Case cases[] = {
      {"/opt/hushlantern/hushlantern", "/opt/hushlantern/libcorvel_ffi.so"},
      {"/hushlantern", "/libcorvel_ffi.so"},
      // No folder to name: never a bare name the loader would search for.
      {"", std::nullopt},
      {"hushlantern", std::nullopt},
      {"bin/hushlantern", std::nullopt},
      {"/opt/hushlantern/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(LeanLibrary::pathBeside(c.executable), c.library);
  }
}

TEST(LeanStatus, CodesAndTexts) {
  EXPECT_EQ(leanStatusFromCode(0), LeanStatus::ok);
  EXPECT_EQ(leanStatusFromCode(1), LeanStatus::empty);
  EXPECT_EQ(leanStatusFromCode(-27), LeanStatus::overBudget);
  // Codes without a name become unknown, whether they lie between known ones, far outside or, like
  // 42, on the positive side. No code makes the conversion throw.
  EXPECT_EQ(leanStatusFromCode(-9), LeanStatus::unknown);
  EXPECT_EQ(leanStatusFromCode(-9999), LeanStatus::unknown);
  EXPECT_EQ(leanStatusFromCode(42), LeanStatus::unknown);
  // The number in brackets appears when a code was passed and is left out otherwise. For tickGap
  // an explanation follows it.
  EXPECT_EQ(LeanException(LeanStatus::busy, "sendMain", -7).toString(),
            "LeanException(sendMain: busy [-7])");
  EXPECT_EQ(LeanException(LeanStatus::tooLarge, "sendMain").toString(),
            "LeanException(sendMain: tooLarge)");
  EXPECT_EQ(LeanException(LeanStatus::tickGap, "sendAudio", -15).toString(),
            "LeanException(sendAudio: tickGap [-15]: the audio tick must be session-relative "
            "(20 ms units): first frame below 16384, then at most 16384 ahead; use "
            "LeanAudioSender)");
  EXPECT_EQ(LeanLibraryException("x").toString(), "LeanLibraryException: x");
}

TEST(KillSwitchAndDenyList, WorkThroughTheLibraryAndRefuseWrongIdentitiesUncalled) {
  const auto lib = LeanLibrary::open(kLibrary);
  const size_t blocks = CountingAllocator::count();
  auto kill = lib->createKillSwitch();
  auto deny = lib->createDenyList();
  EXPECT_EQ(CountingAllocator::count(), blocks);  // the handle cells went back
  EXPECT_NO_THROW(kill->engage());
  const std::vector<uint8_t> id(32, 5);
  EXPECT_NO_THROW(deny->add(id));
  EXPECT_NO_THROW(deny->remove(id));
  // The fake has to refuse the same lengths with the same message as the real list, or a test
  // using it would accept identities that the library's list rejects.
  FakeDenyList fake;
  // One byte too few and one too many, on either side of the required 32.
  for (size_t n : {31u, 33u}) {
    const std::vector<uint8_t> wrong(n, 1);
    for (LeanDenyList* list :
         {static_cast<LeanDenyList*>(deny.get()), static_cast<LeanDenyList*>(&fake)}) {
      try {
        list->add(wrong);
        ADD_FAILURE() << n;
      } catch (const LeanArgumentError& e) {
        EXPECT_EQ(e.message(), "identity must be 32 bytes");
      }
      EXPECT_THROW(list->remove(wrong), LeanArgumentError);
    }
  }
  // Refused identities must leave no native block behind.
  EXPECT_EQ(CountingAllocator::count(), blocks);
  // Adding twice keeps one entry, and removing an identity that is not in the list changes
  // nothing.
  fake.add(id);
  fake.add(id);
  fake.remove(std::vector<uint8_t>(32, 9));
  ASSERT_EQ(fake.entries().size(), 1u);
  // The fake stores an identity as its bytes in decimal, joined by commas.
  EXPECT_EQ(fake.entries().begin()->substr(0, 6), "5,5,5,");

  // A dropped kill switch is finalised by the library: its handle is gone.
  const uint64_t handle = kill->handle();
  kill.reset();
  EXPECT_EQ(lib->bindings().killSwitchEngage(handle), -5);
}

}  // namespace
}  // namespace qv::lean
