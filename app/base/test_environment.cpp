/*
 * Looks a variable up through an installed function pointer and answers null for any name while
 * none is installed.
 */
#include "base/test_environment.h"

#include <atomic>

namespace qv::base {
namespace {

// Function-local, so a setter that runs during static initialisation finds it already constructed.
std::atomic<EnvironmentReader>& testReader() {
  static std::atomic<EnvironmentReader> reader{nullptr};
  return reader;
}

}  // namespace

const char* testEnvironment(const char* name) {
  const EnvironmentReader reader = testReader().load();
  return reader ? reader(name) : nullptr;
}

void setTestEnvironmentReader(EnvironmentReader reader) {
  testReader().store(reader);
}

}  // namespace qv::base
