/*
 * Fills a hello from the caller's parameters and one process-wide atomic flag. Marking a "-dev"
 * version sets that flag, and only hellos built afterwards carry it in their caps.
 */
#include "v2_client/v2_hello.h"

#include <atomic>

namespace qv::v2 {

namespace {
// The build a process runs is the same for all its connections.
std::atomic<bool> devBuild{false};
}  // namespace

void markDevBuildFromVersion(std::string_view version) noexcept {
  if (version.find("-dev") != std::string_view::npos) devBuild.store(true);
}

bool isDevBuild() noexcept {
  return devBuild.load();
}

uint32_t appHelloCaps() noexcept {
  return isDevBuild() ? 1u : 0u;
}

proto::SysHello v2BuildHello(const V2HelloParams& params) {
  proto::SysHello hello;
  hello.minVersion = 2;
  hello.maxVersion = 2;
  hello.clientKind = 0;
  hello.appVersion = proto::ProtoStr::of(kAppVersion);
  hello.caps = appHelloCaps();
  hello.authKind = params.authKind;
  hello.credential = proto::ProtoStr::of(params.credential);
  if (!params.clientId.empty()) hello.clientId = proto::ProtoStr::of(params.clientId);
  // The pointer may be null and the optional behind it empty; in both cases no resume is sent, and
  // the received sequences are left out too.
  if (params.resumeToken && *params.resumeToken) {
    proto::ResumeInfo resume;
    resume.token = proto::Bytes::copyOf(std::span<const uint8_t>(**params.resumeToken));
    for (uint32_t seq : params.received) resume.received.push_back(seq);
    hello.resume = std::move(resume);
  }
  return hello;
}

}  // namespace qv::v2
