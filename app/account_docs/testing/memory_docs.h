// Test doubles of the documents' store and port: a store in memory that can
// fail, and a port whose answers the test scripts (by default a server that
// takes every write) and can hold until released.
#pragma once

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account_docs/docs_port.h"
#include "base/completer.h"

namespace qv::docs::testing {

class MemoryDocsStore : public DocsStore {
 public:
  std::map<std::string, std::string> values;
  int writes = 0;
  bool failReads = false;
  bool failWrites = false;

  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    if (failReads) throw std::runtime_error("store unavailable");
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<> write(std::string key, std::string text) override {
    if (failWrites) throw std::runtime_error("store unavailable");
    ++writes;
    values[key] = std::move(text);
    co_return;
  }
};

class ScriptedDocsPort : public DocsPort {
 public:
  bool ready = true;
  std::int64_t serverVersion = 0;
  std::vector<std::int64_t> gets;               // the `since` of every read
  std::vector<std::vector<DocOpData>> patches;  // every patch's operations
  // Default: an empty page at the server version; every write taken.
  std::function<DocPage(std::int64_t since)> onGet;
  std::function<DocPatchResult(const std::vector<DocOpData>&)> onPatch;
  // While set, a patch waits for it before it is answered.
  std::shared_ptr<base::Completer<bool>> holdPatch;

  bool isReady() const override { return ready; }
  QCoro::Task<DocPage> get(std::string, std::int64_t since) override {
    gets.push_back(since);
    if (onGet) co_return onGet(since);
    co_return DocPage{serverVersion, {}, false};
  }
  QCoro::Task<DocPatchResult> patch(std::string, std::vector<DocOpData> ops) override {
    patches.push_back(ops);
    if (holdPatch) {
      auto hold = holdPatch;
      co_await *hold;
    }
    if (onPatch) co_return onPatch(ops);
    serverVersion += static_cast<std::int64_t>(ops.size());
    co_return DocPatchResult{serverVersion, {}};
  }
  base::Broadcast<DocChange>& changes() override { return changes_; }
  base::Broadcast<>& readyChanges() override { return readyChanges_; }

  void push(DocChange change) { changes_.emit(change); }
  void becomeReady() {
    ready = true;
    readyChanges_.emit();
  }

 private:
  base::Broadcast<DocChange> changes_;
  base::Broadcast<> readyChanges_;
};

}  // namespace qv::docs::testing
