// Parsing JSON from outside the program: how deep it may nest, and the
// texts of its errors.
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
    EXPECT_EQ(parsed.has_value(), c.ok) << c.what;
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

}  // namespace
}  // namespace velmora
