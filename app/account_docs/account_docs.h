// The signed-in account's synchronised namespaces on the current server:
// which account and which port are bound, and the namespaces open for them.
#pragma once

#include <QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account_docs/doc_namespace.h"
#include "base/broadcast.h"

namespace qv::docs {

class AccountDocs {
 public:
  AccountDocs(std::shared_ptr<DocsStore> store, base::Scheduler& scheduler,
              const base::Clock& clock, DocLog log = {});
  ~AccountDocs();
  AccountDocs(const AccountDocs&) = delete;
  AccountDocs& operator=(const AccountDocs&) = delete;

  // Another account closes every open namespace (their pending writes stay
  // in their files); callers reopen theirs when `bindings` fires.
  void bindAccount(std::optional<std::string> accountId);
  // The port must stay alive while bound; bind null before dropping it.
  void bindPort(DocsPort* port);
  const std::optional<std::string>& boundAccount() const { return account_; }
  DocsPort* boundPort() const { return slot_->port; }

  // The open namespace of that name, or a new one (not yet loaded); the
  // flush delay of a second call is ignored. Throws std::logic_error "no
  // account is bound" without an account.
  std::shared_ptr<DocNamespace> namespace_(const std::string& name, base::Millis flushDelay);
  std::vector<std::shared_ptr<DocNamespace>> openNamespaces() const;

  QCoro::Task<> flushAll();
  // Once: unbinds, disposes every namespace, closes `bindings`.
  QCoro::Task<> dispose();
  bool disposed() const { return disposed_; }

  // An event on every change of binding.
  base::Broadcast<>& bindings() { return bindings_; }

 private:
  // Namespaces reach the port through this, so one that outlives its owner
  // finds none.
  struct PortSlot {
    DocsPort* port = nullptr;
  };

  void closeNamespaces();
  void syncAllIfReady();

  std::shared_ptr<DocsStore> store_;
  base::Scheduler& scheduler_;
  const base::Clock& clock_;
  DocLog log_;
  std::optional<std::string> account_;
  std::shared_ptr<PortSlot> slot_ = std::make_shared<PortSlot>();
  std::map<std::string, std::shared_ptr<DocNamespace>> namespaces_;
  std::vector<base::Subscription> portSubscriptions_;
  base::Broadcast<> bindings_;
  bool disposed_ = false;
};

}  // namespace qv::docs
