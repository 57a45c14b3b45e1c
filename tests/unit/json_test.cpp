// Parsing JSON from outside: the values handlers see, the limits, and the
// same verdicts on odd input as the reference parser.
#include <gtest/gtest.h>

#include "core/json.h"

namespace velmora {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, GivesTheSameValuesAsTheReferenceParser) {
  const char* texts[] = {
      R"({"db":"sqlite:x.db","values":[null,true,false,0,-0,7,-7,2.5,1E2,"Zoë \u2713 \"q\" \\ \n"]})",
      R"([18446744073709551615, 9223372036854775807, -9223372036854775808, 1e-320, 0.1])",
      R"({"b":1,"a":{"c":[],"d":{}},"a":2})",  // a repeated key keeps its last value
      R"(["\u0000", "\ud83d\ude00"])",
      R"( [99999999999999999999999, -99999999999999999999999] )",  // beyond 64 bits: the nearest double
  };
  for (auto text : texts) {
    auto got = parse_json(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message;
    auto want = Json::parse(text);
    EXPECT_EQ(*got, want) << text;
    EXPECT_EQ(got->dump(), want.dump()) << text;  // the number kinds too
  }
  auto unsigned_kind = parse_json(R"({"n":7,"m":-7})");
  EXPECT_TRUE((*unsigned_kind)["n"].is_number_unsigned());
  EXPECT_TRUE((*unsigned_kind)["m"].is_number_integer());
}

TEST(ParseJson, RefusesWhatTheReferenceParserRefuses) {
  const char* texts[] = {"", "{", "[1] x", "[01]", "[1e400]", "[\"\\ud800\"]", "[\"\xff\"]", "{'a':1}", "[1,]",
                         "[NaN]"};
  for (auto text : texts) {
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
    auto got = parse_json(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message, "invalid JSON") << text;
  }
}

TEST(ParseJson, NestingIsLimitedOnBothPaths) {
  EXPECT_TRUE(parse_json(nested(max_json_depth)));
  // A number beyond 64 bits takes the slower path, which has the same limit.
  std::string big = "[99999999999999999999999," + nested(max_json_depth - 1) + "]";
  EXPECT_TRUE(parse_json(big));
  for (auto text : {nested(max_json_depth + 1), "[99999999999999999999999," + nested(max_json_depth) + "]",
                    "{\"a\":" + nested(100000) + "}"}) {
    auto got = parse_json(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "invalid JSON: nested deeper than 512 levels");
  }
}

TEST(ParseJson, ReadsInPlaceWhenTheBufferHasRoomAfterTheText) {
  std::string text = R"({"v":"in place"})";
  std::string buffer = text + std::string(json_padding, ' ');
  auto got = parse_json(std::string_view(buffer.data(), text.size()), buffer.size());
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["v"], "in place");
}

}  // namespace
}  // namespace velmora
