// Family doc: small per-account documents (namespaces of keyed JSON values)
// kept in step between the user's devices. Values stay JSON text here.
#pragma once

#include <cstdint>

#include "proto_v2/wire.h"

namespace qv::proto {

// (type, class, wire name, direction, kind, delivery, replay)
#define QV_DOC_MESSAGES(M)                               \
  M(1, DocGet, "doc.get", c2s, req, plain, none)         \
  M(2, DocEntries, "doc.entries", s2c, rsp, plain, none) \
  M(3, DocPatch, "doc.patch", c2s, req, plain, none)     \
  M(4, DocPatched, "doc.patched", s2c, rsp, plain, none) \
  M(5, DocChanged, "doc.changed", s2c, evt, plain, none)

// The value of a deleted entry is not read.
#define QV_DOC_ENTRY(F) \
  F(key, str<96>)       \
  F(value, str<16384>)  \
  F(stamp, u64)         \
  F(version, u64)       \
  F(deleted, bool)
QV_PROTO_BODY(DocEntry, QV_DOC_ENTRY)

// `op`: see `DocOpKind`; a deletion carries the value "null".
#define QV_DOC_PATCH_OP(F) \
  F(key, str<96>)          \
  F(op, u8)                \
  F(value, str<16384>)     \
  F(stamp, u64)
QV_PROTO_BODY(DocPatchOp, QV_DOC_PATCH_OP)

#define QV_DOC_GET(F)              \
  F(rid, u32)                      \
  F(namespace_, str<16>)           \
  F(keys, opt<list<200, str<96>>>) \
  F(sinceVersion, opt<u64>)
QV_PROTO_MESSAGE(DocGet, DocMessage, QV_DOC_GET)

#define QV_DOC_ENTRIES(F)         \
  F(rid, u32)                     \
  F(namespace_, str<16>)          \
  F(version, u64)                 \
  F(entries, list<500, DocEntry>) \
  F(hasMore, bool)
QV_PROTO_MESSAGE(DocEntries, DocMessage, QV_DOC_ENTRIES)

#define QV_DOC_PATCH(F)  \
  F(rid, u32)            \
  F(namespace_, str<16>) \
  F(ops, list<50, DocPatchOp>)
QV_PROTO_MESSAGE(DocPatch, DocMessage, QV_DOC_PATCH)

#define QV_DOC_PATCHED(F) \
  F(rid, u32)             \
  F(namespace_, str<16>)  \
  F(version, u64)         \
  F(entries, list<50, DocEntry>)
QV_PROTO_MESSAGE(DocPatched, DocMessage, QV_DOC_PATCHED)

#define QV_DOC_CHANGED(F) \
  F(namespace_, str<16>)  \
  F(version, u64)         \
  F(entries, list<50, DocEntry>)
QV_PROTO_MESSAGE(DocChanged, DocMessage, QV_DOC_CHANGED)

enum class DocOpKind : uint8_t { set = 0, max = 1, del = 2 };

}  // namespace qv::proto
