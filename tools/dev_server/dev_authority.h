#pragma once
// The stack's own certificate authority and the loopback server certificate
// it signs, kept in a folder: made on first use, reused while both are valid
// for at least another day, remade otherwise. The authority's name
// constraints permit localhost, 127.0.0.1 and ::1 only; one without them is
// remade, with the server certificate it signed. Every file is 0600.
#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

namespace qv::tools {

struct DevAuthority {
  QByteArray caPem;
  QByteArray serverPem;  // for 127.0.0.1 and localhost, signed by the authority
  QByteArray serverKeyPem;
  QString serverPin;  // "sha256:" + base64url of the server key's SPKI digest
  std::filesystem::path caFile;

  // None (with the reason) when the folder cannot be used.
  static std::optional<DevAuthority> loadOrMake(const std::filesystem::path& folder,
                                                std::string* error);
};

}  // namespace qv::tools
