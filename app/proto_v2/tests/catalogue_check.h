#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "proto_v2/frame.h"
#include "proto_v2/registry.h"
#include "test_util.h"

namespace qv::proto::testing {

// One row of a family's catalogue: what the registry must say of a message.
struct MetaRow {
  const char* name;
  uint8_t type;
  MsgDir dir;
  MsgKind kind;
  bool critical;
  bool lossy;
  MsgReplay replay;
};

inline void expectCatalogueMetadata(std::span<const MetaRow> rows) {
  for (const MetaRow& row : rows) {
    SCOPED_TRACE(row.name);
    const MsgMeta* m = findMsgMeta(row.name);
    ASSERT_NE(m, nullptr);
    const std::string_view name = row.name;
    EXPECT_EQ(familyName(m->family), name.substr(0, name.find('.')));
    EXPECT_EQ(m->type, row.type);
    EXPECT_EQ(m->dir, row.dir);
    EXPECT_EQ(m->kind, row.kind);
    EXPECT_EQ(m->critical, row.critical);
    EXPECT_EQ(m->lossy, row.lossy);
    EXPECT_EQ(m->replay, row.replay);
  }
}

struct FamilyCount {
  const char* family;
  uint8_t number;
  size_t count;
};

// Each family holds exactly its messages, types run 1..count, and types 0,
// count + 1 and 255 are unknown; the counts add up to the catalogue rows.
inline void expectFamilyCounts(std::span<const FamilyCount> families, size_t catalogueRows) {
  size_t rows = 0;
  for (const FamilyCount& f : families) {
    SCOPED_TRACE(f.family);
    EXPECT_EQ(familyNumber(f.family), f.number);
    EXPECT_EQ(detail::familyTable(f.number)->messages.size(), f.count);
    const auto last = static_cast<uint8_t>(f.count);
    ASSERT_NE(findMsgMeta(f.number, last), nullptr);
    EXPECT_EQ(findMsgMeta(f.number, last + 1), nullptr);
    const std::string prefix = "unknownType:" + std::to_string(f.number) + ":";
    EXPECT_EQ(protoError([&] { parseFamily(f.number, last + 1, Bytes()); }),
              prefix + std::to_string(last + 1));
    EXPECT_EQ(protoError([&] { parseFamily(f.number, 0, Bytes()); }), prefix + "0");
    EXPECT_EQ(protoError([&] { parseFamily(f.number, 255, Bytes()); }), prefix + "255");
    rows += f.count;
  }
  EXPECT_EQ(rows, catalogueRows);
}

}  // namespace qv::proto::testing
