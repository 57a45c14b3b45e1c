// Parsing JSON from outside the program: the values handlers see, how deep
// it may nest, the same verdicts on odd input as the reference parser, and
// the texts of its errors.
#include <gtest/gtest.h>

#include "core/json.h"

namespace velmora {
namespace {

std::string arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ParseJson, NestingStopsAtTheLimit) {
  // Objects and arrays count alike; brackets inside strings do not count.
  std::string mixed;
  for (std::size_t i = 0; i < max_json_depth / 2; ++i) mixed += "{\"k\":[";
  std::string closing;
  for (std::size_t i = 0; i < max_json_depth / 2; ++i) closing += "]}";
  const struct {
    std::string what, text;
    bool ok;
  } cases[] = {
      {"arrays at the limit", arrays(max_json_depth), true},
      {"objects and arrays at the limit", mixed + closing, true},
      {"brackets in a string", "[" + std::string("\"") + std::string(5000, '[') + "\"]", true},
      {"one level more", arrays(max_json_depth + 1), false},
      {"objects one level more", "{\"a\":" + mixed + closing + "}", false},
      {"100,000 levels", arrays(100000), false},
      {"deep and unfinished", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(parsed.error().message, "nested deeper than 512 levels") << c.what;
    }
  }
  EXPECT_EQ(*parse_json(arrays(3)), Json::parse("[[[]]]"));
}

TEST(ParseJson, SyntaxErrorsSayWhereWithoutTheLibrarysCodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
           "'[', '{', or a literal"},
      {"{\"a\":1} x", "parse error at line 1, column 9: syntax error while parsing value - invalid literal; last "
                      "read: '1} x'; expected end of input"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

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
  const char* texts[] = {"", "{", "[1] x", "[01]", "[1e400]", "[\"\xff\"]", "{'a':1}", "[1,]", "[NaN]"};
  for (auto text : texts) {
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
    auto got = parse_json(text);
    ASSERT_FALSE(got) << text;
    EXPECT_FALSE(got.error().message.empty()) << text;
  }
}

// A page that cuts a string inside a surrogate pair sends the half as an
// escape; it reads as U+FFFD, as a browser's TextEncoder makes of it, and
// the rest of the text is untouched.
TEST(ParseJson, LoneSurrogatesReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD", emoji = "\xF0\x9F\x93\xA8";  // U+FFFD, U+1F4E8
  const struct {
    std::string what, text, value;
  } cases[] = {
      {"a high half at the end", R"(["\ud83d"])", fffd},
      {"a title cut inside an emoji", R"(["\ud83d letter"])", fffd + " letter"},
      {"a low half alone", R"(["a\uDC00b"])", "a" + fffd + "b"},
      {"two high halves", R"(["\ud83d\ud83d\udce8"])", fffd + emoji},
      {"a pair, then a lone half", R"(["\ud83d\udce8\ud83d"])", emoji + fffd},
      {"a low half before a high one", R"(["\udce8\ud83d"])", fffd + fffd},
      {"an escaped backslash before u", R"(["\\ud83d", "\ud83d"])", "\\ud83d"},
      {"a pair alone", R"(["\ud83d\udce8"])", emoji},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ((*parsed)[0], c.value);
  }
  // In object keys, at any depth, beside the values of a call's arguments.
  auto args = parse_json(R"({"db":"sqlite:a.db","values":[{"\udc00":"x"}, 1, "\ud83d"]})");
  ASSERT_TRUE(args) << args.error().message;
  EXPECT_EQ((*args)["values"], (Json{{{fffd, "x"}}, 1, fffd}));
  // A text the lone half does not make valid stays refused, with the
  // parser's own words.
  for (auto bad : {R"(["\ud83d", ])", R"(["\ud83d)"}) {
    auto parsed = parse_json(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_TRUE(parsed.error().message.starts_with("parse error")) << parsed.error().message;
  }
}

TEST(ParseJson, ANumberBeyond64BitsTakesTheCarefulPathWithTheSameLimit) {
  EXPECT_TRUE(parse_json("[99999999999999999999999," + arrays(max_json_depth - 1) + "]"));
  auto got = parse_json("[99999999999999999999999," + arrays(max_json_depth) + "]");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "nested deeper than 512 levels");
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
