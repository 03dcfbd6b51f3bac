#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvanta_updater {

// What the framework hands the installer program on its command line.
struct InstallRequest {
  long waitPid = 0;                     // the program that must end first; 0: none
  std::filesystem::path package;        // the verified tar
  std::vector<std::uint8_t> signature;  // checked again before unpacking
  std::vector<std::uint8_t> publicKey;
  std::filesystem::path target;  // the installed program's folder
  std::string program;           // started from the new folder afterwards
  std::chrono::milliseconds waitLimit{60'000};
  // Runs once the package is verified, before it is unpacked (tests).
  std::function<void()> afterCheck;
};

// Parses "--wait-pid N --package P --signature B64 --public-key B64
// --target DIR --program NAME"; an error text on bad input.
bool parseInstallArguments(const std::vector<std::string>& args, InstallRequest& out,
                           std::string& error);

// Waits, checks, unpacks the checked bytes into a sibling folder and swaps
// it in by rename, then starts the program. Any failure leaves `target` as
// it was.
bool runInstall(const InstallRequest& request, std::string& error);

}  // namespace quorvanta_updater
