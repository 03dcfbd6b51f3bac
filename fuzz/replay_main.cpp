// Replays fuzz inputs (files, or every file of the folders given) through
// LLVMFuzzerTestOneInput, so ordinary builds keep the corpus passing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
int replayFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", p.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The harness signals a problem by aborting or trapping, which ends the whole replay at that
  // input, so its return value is ignored and the failure count covers only files that could not
  // be opened.
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) {
          failures += replayFile(e.path());
          ++count;
        }
      }
    } else {
      failures += replayFile(p);
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  // An empty folder or a run without arguments replays nothing and exits with 1, so a missing
  // corpus does not pass as success.
  return failures == 0 && count > 0 ? 0 : 1;
}
