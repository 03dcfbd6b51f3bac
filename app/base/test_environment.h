#pragma once

namespace qv::base {

using EnvironmentReader = const char* (*)(const char* name);

// Variables of the environment that only test programs honour (where to
// load a library variant from, ...). The product sets no reader, so its
// code reads none of them in any build type; every test program links
// qv_test_environment, which installs std::getenv before main.
const char* testEnvironment(const char* name);
void setTestEnvironmentReader(EnvironmentReader reader);

}  // namespace qv::base
