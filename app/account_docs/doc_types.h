// The values that move between the account-documents layer and a server:
// entries, pages, patch results, change notices and write operations.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/coded_error.h"

namespace qv::docs {

struct DocEntryData {
  std::string key;
  std::optional<nlohmann::json> value;  // none when deleted or unreadable
  std::int64_t stamp = 0;
  std::int64_t version = 0;  // the namespace version of the last write
  bool deleted = false;
  bool operator==(const DocEntryData&) const = default;
};

struct DocPage {
  std::int64_t version = 0;  // the namespace's current version
  std::vector<DocEntryData> entries;
  bool more = false;
  bool operator==(const DocPage&) const = default;
};

struct DocPatchResult {
  std::int64_t version = 0;  // after the writes
  std::vector<DocEntryData> entries;
  bool operator==(const DocPatchResult&) const = default;
};

struct DocChange {
  std::string namespace_;
  std::int64_t version = 0;
  std::vector<DocEntryData> entries;
  bool operator==(const DocChange&) const = default;
};

enum class DocOpKind : std::uint8_t { set, max, del };

struct DocOpData {
  std::string key;
  DocOpKind kind = DocOpKind::set;
  nlohmann::json value;
  std::int64_t stamp = 0;
  bool operator==(const DocOpData&) const = default;
};

class DocsException : public base::CodedError {
 public:
  DocsException(std::string codeText, bool retryable)
      : CodedError("DocsException", std::move(codeText), retryable) {}
};

}  // namespace qv::docs
