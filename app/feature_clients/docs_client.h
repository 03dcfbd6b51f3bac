// The document family over one server connection: reads and writes of the
// account's synced namespaces, and the server's change notices.
#pragma once

#include <string_view>
#include <vector>

#include "account_docs/docs_port.h"
#include "proto_v2/families/doc.h"
#include "v2_client/v2_port.h"

namespace qv::v2 {

// Key of a request refused before sending because a field is over its
// wire limit; never retryable.
inline constexpr std::string_view kDocTooLarge = "payload_too_large";

docs::DocEntryData docEntryOf(const proto::DocEntry& e);
// The error of a failed request as the documents layer sees it.
docs::DocsException docsErrorOf(const V2RequestError& error);

class DocsClient final : public docs::DocsPort {
 public:
  explicit DocsClient(V2Port& connection);
  ~DocsClient() override;
  DocsClient(const DocsClient&) = delete;
  DocsClient& operator=(const DocsClient&) = delete;

  // Ready: the connection is welcomed and holds its session.
  bool isReady() const override;
  QCoro::Task<docs::DocPage> get(std::string namespace_, std::int64_t since) override;
  QCoro::Task<docs::DocPatchResult> patch(std::string namespace_,
                                          std::vector<docs::DocOpData> operations) override;
  base::Broadcast<docs::DocChange>& changes() override { return changes_; }
  base::Broadcast<>& readyChanges() override { return readyChanges_; }

  QCoro::Task<> dispose();

 private:
  V2Port& port_;
  std::vector<base::Subscription> subscriptions_;
  bool disposed_ = false;
  base::Broadcast<docs::DocChange> changes_;
  base::Broadcast<> readyChanges_;
};

}  // namespace qv::v2
