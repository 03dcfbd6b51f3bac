#pragma once
// Asks a server whether a session's playlist is there yet: HEAD, then GET
// when HEAD cannot tell, under an overall limit. Never fails: every error
// becomes an unreachable result with a short reason. Main loop only.
#include <QCoroTask>
#include <QUrl>

#include <exception>
#include <memory>
#include <string>

#include "base/scheduler.h"
#include "listening/onboarding/manifest_probe_result.h"

namespace qv::app {
class AuthorizedHttp;
class MemberCredentials;
}  // namespace qv::app

namespace qv::listening {

class HlsStreamAccess;

// A short stable name of what an error is, for unreachable results.
std::string errorReasonOf(std::exception_ptr error);

class HlsManifestProbe {
 public:
  virtual ~HlsManifestProbe() = default;
  // strict: the playlist must already hold segments or variants.
  virtual QCoro::Task<ManifestProbeResult> probe(QUrl url, bool strict) = 0;
  virtual void close() = 0;
};

class IoHlsManifestProbe final : public HlsManifestProbe {
 public:
  static constexpr base::Millis kRequestTimeout{6000};

  IoHlsManifestProbe(std::shared_ptr<app::MemberCredentials> credentials,
                     base::Scheduler& scheduler, base::Millis requestTimeout = kRequestTimeout);
  ~IoHlsManifestProbe() override;

  QCoro::Task<ManifestProbeResult> probe(QUrl url, bool strict) override;
  void close() override { closed_ = true; }

 private:
  std::shared_ptr<app::AuthorizedHttp> http_;
  base::Scheduler& scheduler_;
  base::Millis requestTimeout_;
  bool closed_ = false;
};

// Renews the stream authorization once when the server refuses it.
class RefreshingManifestProbe final : public HlsManifestProbe {
 public:
  RefreshingManifestProbe(std::shared_ptr<HlsManifestProbe> inner,
                          std::shared_ptr<HlsStreamAccess> access);

  QCoro::Task<ManifestProbeResult> probe(QUrl url, bool strict) override;
  void close() override { inner_->close(); }

 private:
  std::shared_ptr<HlsManifestProbe> inner_;
  std::shared_ptr<HlsStreamAccess> access_;
};

}  // namespace qv::listening
