// The account-documents layer's port to a server.
#pragma once

#include <QCoroTask>

#include <string>
#include <vector>

#include "account_docs/doc_types.h"
#include "base/broadcast.h"

namespace qv::docs {

class DocsPort {
 public:
  virtual ~DocsPort() = default;
  // The server connection can take requests now.
  virtual bool isReady() const = 0;
  // Entries written after version `since`, a page at a time.
  virtual QCoro::Task<DocPage> get(std::string namespace_, std::int64_t since) = 0;
  virtual QCoro::Task<DocPatchResult> patch(std::string namespace_,
                                            std::vector<DocOpData> operations) = 0;
  virtual base::Broadcast<DocChange>& changes() = 0;
  // The connection became ready: time to synchronise.
  virtual base::Broadcast<>& readyChanges() = 0;
};

// Where the documents keep their local copies (the plain store).
class DocsStore {
 public:
  virtual ~DocsStore() = default;
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  virtual QCoro::Task<> write(std::string key, std::string text) = 0;
};

}  // namespace qv::docs
