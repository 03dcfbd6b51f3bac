/*
 * Checks how an exception turns its kind and details into text: the kind's label comes first, then
 * each detail in order, joined by colons. The longer form wraps that text in
 * "ProtoException(...)", and what() gives the same string.
 */
#include <gtest/gtest.h>

#include "proto_v2/proto_exception.h"

namespace qv::proto {
namespace {

TEST(ProtoException, DetailJoinsLabelAndDetails) {
  const struct {
    ProtoErrorKind kind;
    // A detail is either text or a uint64_t and both print alike: the text "33" and the number 32
    // give "tooLong:33:32".
    std::vector<ProtoDetail> details;
    const char* detail;
  } cases[] = {
      {ProtoErrorKind::truncated, {}, "truncated"},
      {ProtoErrorKind::badVarint, {}, "badVarint"},
      {ProtoErrorKind::tooLong, {std::string("33"), uint64_t{32}}, "tooLong:33:32"},
      {ProtoErrorKind::badBitmap, {}, "badBitmap"},
      {ProtoErrorKind::badBool, {uint64_t{2}}, "badBool:2"},
      {ProtoErrorKind::badEnum, {std::string("Codec"), uint64_t{0}}, "badEnum:Codec:0"},
      {ProtoErrorKind::badUtf8, {}, "badUtf8"},
      {ProtoErrorKind::bufferTooSmall, {}, "bufferTooSmall"},
      {ProtoErrorKind::frameTooLarge,
       {uint64_t{65525}, uint64_t{65524}},
       "frameTooLarge:65525:65524"},
      {ProtoErrorKind::reservedFlags, {uint64_t{32}}, "reservedFlags:32"},
      {ProtoErrorKind::unknownType, {uint64_t{13}, uint64_t{1}}, "unknownType:13:1"},
  };
  for (const auto& c : cases) {
    const ProtoException e(c.kind, c.details);
    EXPECT_EQ(e.kind(), c.kind);
    // The details are kept with their types, not just as joined text.
    EXPECT_EQ(e.details(), c.details);
    EXPECT_EQ(e.detail(), c.detail);
    EXPECT_EQ(e.toString(), std::string("ProtoException(") + c.detail + ")");
    EXPECT_STREQ(e.what(), e.toString().c_str());
  }
}

}  // namespace
}  // namespace qv::proto
