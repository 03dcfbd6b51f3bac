/*
 * Opens namespaces for the bound account and gives them the port that is bound now. Rebinding the
 * account closes what is open, since a namespace belongs to one account for life; rebinding the
 * port only swaps the pointer in the shared slot, so open namespaces go on with the new one. Port
 * events start sync passes or go to the namespace they name, and listeners of the bindings hear of
 * a change once it is in place.
 */
#include "account_docs/account_docs.h"

#include <stdexcept>

#include "base/detached_task.h"

namespace qv::docs {

AccountDocs::AccountDocs(std::shared_ptr<DocsStore> store, base::Scheduler& scheduler,
                         const base::Clock& clock, DocLog log)
    : store_(std::move(store)), scheduler_(scheduler), clock_(clock), log_(std::move(log)) {}

AccountDocs::~AccountDocs() {
  slot_->port = nullptr;
  for (auto& [name, ns] : namespaces_) ns->dispose();
}

void AccountDocs::closeNamespaces() {
  // Taken out first, so the map is already empty while the namespaces shut down.
  auto open = std::move(namespaces_);
  namespaces_.clear();
  for (auto& [name, ns] : open) ns->dispose();
}

void AccountDocs::bindAccount(std::optional<std::string> accountId) {
  if (disposed_ || accountId == account_) return;
  closeNamespaces();
  account_ = std::move(accountId);
  bindings_.emit();
}

void AccountDocs::syncAllIfReady() {
  if (slot_->port == nullptr || !slot_->port->isReady()) return;
  for (const auto& ns : openNamespaces()) base::runDetached(ns->sync(), "document sync");
}

void AccountDocs::bindPort(DocsPort* port) {
  if (disposed_ || port == slot_->port) return;
  portSubscriptions_.clear();
  slot_->port = port;
  if (port != nullptr) {
    // No readiness check here: a pass ends by itself when the port is not ready.
    portSubscriptions_.push_back(port->readyChanges().subscribe([this] {
      for (const auto& ns : openNamespaces()) base::runDetached(ns->sync(), "document sync");
    }));
    portSubscriptions_.push_back(port->changes().subscribe([this](const DocChange& change) {
      // Notices for namespaces that are not open are dropped.
      if (auto it = namespaces_.find(change.namespace_); it != namespaces_.end()) {
        // This copy keeps the namespace alive if a listener closes it during the call.
        auto ns = it->second;
        ns->onRemoteChange(change);
      }
    }));
  }
  syncAllIfReady();
  bindings_.emit();
}

std::shared_ptr<DocNamespace> AccountDocs::namespace_(const std::string& name,
                                                      base::Millis flushDelay) {
  if (auto it = namespaces_.find(name); it != namespaces_.end()) return it->second;
  if (!account_) throw std::logic_error("no account is bound");
  std::weak_ptr<PortSlot> slot = slot_;
  auto ns = std::make_shared<DocNamespace>(
      name, *account_, flushDelay, store_,
      [slot]() -> DocsPort* {
        auto s = slot.lock();
        return s ? s->port : nullptr;
      },
      scheduler_, clock_, log_);
  // After disposal the caller gets a namespace that is disposed already and not listed.
  if (disposed_)
    ns->dispose();
  else
    namespaces_.emplace(name, ns);
  return ns;
}

std::vector<std::shared_ptr<DocNamespace>> AccountDocs::openNamespaces() const {
  std::vector<std::shared_ptr<DocNamespace>> out;
  out.reserve(namespaces_.size());
  for (const auto& [name, ns] : namespaces_) out.push_back(ns);
  return out;
}

QCoro::Task<> AccountDocs::flushAll() {
  // Works on a snapshot, because the map may change while a flush is awaited.
  for (const auto& ns : openNamespaces()) co_await ns->flush();
}

QCoro::Task<> AccountDocs::dispose() {
  if (disposed_) co_return;
  disposed_ = true;
  portSubscriptions_.clear();
  slot_->port = nullptr;
  closeNamespaces();
  co_return;
}

}  // namespace qv::docs
