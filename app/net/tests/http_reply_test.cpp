/*
 * Checks how a reply's raw body is read as JSON or as text: json() gives an empty result for input
 * that is cut short, malformed or nested too deeply.
 */
#include "net/http_reply.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace qv::app {
namespace {

TEST(HttpReply, JsonAndTextViews) {
  EXPECT_FALSE((HttpReply{200, ""}.json()));
  EXPECT_FALSE((HttpReply{200, "plain text"}.json()));
  EXPECT_FALSE((HttpReply{200, "{\"a\":"}.json()));
  // A body of null does parse, so the result holds a JSON null instead of being empty as above.
  EXPECT_EQ(*(HttpReply{200, "null"}.json()), nlohmann::json());
  EXPECT_EQ(*(HttpReply{200, " {\"a\":[1,true]} "}.json()), (nlohmann::json{{"a", {1, true}}}));
  // Deeply nested input is refused rather than parsed.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_FALSE((HttpReply{200, QByteArray::fromStdString(deep)}.json()));
  const std::string fine = std::string(60, '[') + std::string(60, ']');
  EXPECT_TRUE((HttpReply{200, QByteArray::fromStdString(fine)}.json()));
  // Brackets inside strings do not count.
  EXPECT_TRUE(
      (HttpReply{200, QByteArray::fromStdString("[\"" + std::string(100, '[') + "\"]")}.json()));

  EXPECT_EQ((HttpReply{200, "ok \xC3\xA9"}.text()), QString::fromUtf8("ok \xC3\xA9"));
  // The literal is split because a hex escape takes in all hex digits after it, and b is one.
  EXPECT_EQ((HttpReply{200,
                       "a\xFF"
                       "b"}
                 .text()),
            QString("a") + QChar(0xFFFD) + "b");
}

}  // namespace
}  // namespace qv::app
