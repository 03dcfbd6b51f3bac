// Linked into every test program as an object, never into the product: the
// test overrides of the environment apply from before main.
#include <cstdlib>

#include "base/test_environment.h"

namespace {

const char* readTestEnvironment(const char* name) {
  return std::getenv(name);
}

[[maybe_unused]] const bool testEnvironmentOn =
    (qv::base::setTestEnvironmentReader(&readTestEnvironment), true);

}  // namespace
