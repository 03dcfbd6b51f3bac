/*
 * Turns reads and writes of synced namespaces into wire requests and converts the answers back
 * into the documents layer's values. A call checks its fields against the wire limits while it
 * builds the request closure, so an oversize field fails the task before anything is sent. The
 * closure gets its request id later from the connection, and docsRequest awaits the answer and
 * translates a failure. Change notices travel the other way, through subscriptions made in the
 * constructor, until dispose cancels them.
 */
#include "feature_clients/docs_client.h"

#include "base/bounded_json.h"
#include "feature_clients/wire_text.h"

namespace qv::v2 {

namespace {

using docs::DocsException;
using proto::ProtoStr;

constexpr size_t kNamespaceMax = 16;
constexpr size_t kKeyMax = 96;
constexpr size_t kValueMax = 16384;
constexpr size_t kOpsMax = 50;

// The size is counted in bytes, and a value exactly at the cap still passes.
ProtoStr checkedDoc(const std::string& value, size_t cap) {
  if (value.size() > cap) throw DocsException(std::string(kDocTooLarge), false);
  return ProtoStr::of(value);
}

std::uint8_t kindCode(docs::DocOpKind kind) {
  switch (kind) {
    case docs::DocOpKind::max:
      return 1;
    case docs::DocOpKind::del:
      return 2;
    case docs::DocOpKind::set:
      break;
  }
  return 0;
}

// The cap applies to the serialized text, so quotes and escapes count: a plain string of 16382
// bytes becomes 16384 and fits, one byte more is refused. Invalid UTF-8 is replaced, where the
// strict handler would throw.
proto::DocPatchOp wireOp(const docs::DocOpData& op) {
  // A deletion carries no value, whatever the caller left in it.
  const std::string value =
      op.kind == docs::DocOpKind::del
          ? std::string("null")
          : op.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return proto::DocPatchOp{.key = checkedDoc(op.key, kKeyMax),
                           .op = kindCode(op.kind),
                           .value = checkedDoc(value, kValueMax),
                           .stamp = static_cast<std::uint64_t>(op.stamp)};
}

template <class Answer>
QCoro::Task<Answer> docsRequest(V2Port& port, V2Requests::Build build) {
  // The await must stay inside the try; a task handed back without awaiting would fail outside it,
  // untranslated.
  try {
    co_return co_await callAs<Answer>(port, std::move(build));
  } catch (const V2RequestError& e) {
    throw docsErrorOf(e);
  }
}

template <class Entries>
std::vector<docs::DocEntryData> entriesOf(const Entries& entries) {
  std::vector<docs::DocEntryData> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(docEntryOf(e));
  return out;
}

}  // namespace

// A deleted entry keeps its key, stamp and version but has no value, so a reader can still order
// it against other entries.
docs::DocEntryData docEntryOf(const proto::DocEntry& e) {
  docs::DocEntryData out;
  out.key = wireText(e.key);
  if (!e.deleted && !e.value.empty()) {
    out.value = app::parseJsonBounded(
        std::string_view(reinterpret_cast<const char*>(e.value.bytes().data()), e.value.size()));
    // A stored JSON null is no value, as a deleted entry's.
    if (out.value && out.value->is_null()) out.value.reset();
  }
  out.stamp = static_cast<std::int64_t>(e.stamp);
  out.version = static_cast<std::int64_t>(e.version);
  out.deleted = e.deleted;
  return out;
}

// An error without a key is named by its number: code 4503 gives "error_4503". A positive retry
// delay makes the error retryable whatever its key.
DocsException docsErrorOf(const V2RequestError& error) {
  std::string code = error.key == "connection_lost" ? "offline"
                     : error.key.empty()            ? "error_" + std::to_string(error.code)
                                                    : error.key;
  const bool retryable = error.key == "timeout" || error.key == "connection_lost" ||
                         error.key == "busy" || error.key == "rate" || error.key == "unavailable" ||
                         error.retryAfterMs > 0;
  return DocsException(std::move(code), retryable);
}

DocsClient::DocsClient(V2Port& connection) : port_(connection) {
  subscriptions_.push_back(onMessage<proto::DocChanged>(port_, [this](const proto::DocChanged& m) {
    if (disposed_) return;
    changes_.emit(
        {wireText(m.namespace_), static_cast<std::int64_t>(m.version), entriesOf(m.entries)});
  }));
  // Fires on each V2Ready state the port reports, so again after a reconnect.
  subscriptions_.push_back(port_.states().subscribe([this](const V2State& state) {
    if (!disposed_ && std::holds_alternative<V2Ready>(state)) readyChanges_.emit();
  }));
}

DocsClient::~DocsClient() = default;

bool DocsClient::isReady() const {
  return !disposed_ && port_.isReady() && std::holds_alternative<V2Ready>(port_.state());
}

QCoro::Task<docs::DocPage> DocsClient::get(std::string namespace_, std::int64_t since) {
  // A negative since is clamped before the cast: -5 asks from version 0, where a bare cast would
  // ask from a huge one.
  V2Requests::Build build = [ns = checkedDoc(namespace_, kNamespaceMax),
                             v = static_cast<std::uint64_t>(std::max<std::int64_t>(0, since))](
                                std::uint32_t rid) -> proto::AnyMessage {
    return proto::DocGet{{.rid = rid, .namespace_ = ns, .keys = std::nullopt, .sinceVersion = v}};
  };
  const proto::DocEntries page = co_await docsRequest<proto::DocEntries>(port_, std::move(build));
  co_return docs::DocPage{static_cast<std::int64_t>(page.version), entriesOf(page.entries),
                          page.hasMore};
}

QCoro::Task<docs::DocPatchResult> DocsClient::patch(std::string namespace_,
                                                    std::vector<docs::DocOpData> operations) {
  // Fifty operations pass and 51 are refused as a whole; one oversize key or value likewise stops
  // the batch before sending.
  if (operations.size() > kOpsMax) throw DocsException(std::string(kDocTooLarge), false);
  proto::List<proto::DocPatchOp> ops;
  ops.reserve(operations.size());
  for (const auto& op : operations) ops.push_back(wireOp(op));
  V2Requests::Build build = [ns = checkedDoc(namespace_, kNamespaceMax),
                             ops = std::move(ops)](std::uint32_t rid) -> proto::AnyMessage {
    return proto::DocPatch{{.rid = rid, .namespace_ = ns, .ops = ops}};
  };
  const proto::DocPatched done = co_await docsRequest<proto::DocPatched>(port_, std::move(build));
  co_return docs::DocPatchResult{static_cast<std::int64_t>(done.version), entriesOf(done.entries)};
}

// The flag is set before the cancelling, so a handler still reached meanwhile emits nothing. A
// second call finds an empty list and does no harm.
QCoro::Task<> DocsClient::dispose() {
  disposed_ = true;
  for (auto& s : subscriptions_) s.cancel();
  subscriptions_.clear();
  co_return;
}

}  // namespace qv::v2
