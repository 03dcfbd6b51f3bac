// hushlantern-update: started by the update framework before the program
// quits; installs the verified package once the program has ended.
#include <cstdio>
#include <string>
#include <vector>

#include "updater_plugin/installer/install_steps.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  quorvanta_updater::InstallRequest request;
  std::string error;
  if (!quorvanta_updater::parseInstallArguments(args, request, error) ||
      !quorvanta_updater::runInstall(request, error)) {
    std::fprintf(stderr, "hushlantern-update: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
