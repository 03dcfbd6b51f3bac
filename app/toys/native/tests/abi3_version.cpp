// The interface version of a library one step older than the binding.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::uint32_t toy_abi_version(void) {
  return 3;
}
