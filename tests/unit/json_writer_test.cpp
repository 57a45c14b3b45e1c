// Writing JSON text: the string encoder every answer, row, store file and
// injected script goes through, checked against the reference serializer
// and a real JavaScript engine, and the value writer's layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "core/json_writer.h"
#include "temp_dir.h"

namespace velmora {
namespace {

std::string quoted(std::string inner) { return "\"" + inner + "\""; }

// Every byte below 0x20: five short escapes, the rest \u00 and lower-case hex.
std::string control_escape(int b) {
  switch (b) {
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    default: return std::string("\\u00") + "0123456789abcdef"[b >> 4] + "0123456789abcdef"[b & 0xF];
  }
}

struct Case {
  std::string input, expected;
};

// What scripts put into a page (the offline page, origins, event payloads)
// and what rows carry.
std::vector<Case> string_cases() {
  std::vector<Case> cases = {
      {"", quoted("")},
      {"\"", quoted("\\\"")},
      {"\\", quoted("\\\\")},
      {"'single' <p class=\"x\">a\\b</p>", quoted("'single' <p class=\\\"x\\\">a\\\\b</p>")},
      // Copied as they are: the slash, DEL, a closing script tag (a script
      // run in a page is never read as HTML), and every byte of multi-byte
      // characters, U+2028 and U+2029 included.
      {"/", quoted("/")},
      {"</script><script>alert(1)</script>", quoted("</script><script>alert(1)</script>")},
      {"\x7f", quoted("\x7f")},
      {"\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\xa9\xba", quoted("\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\xa9\xba")},
      {"a\xe2\x80\xa8z\xe2\x80\xa9", quoted("a\xe2\x80\xa8z\xe2\x80\xa9")},
      {"';alert(1);//\\'", quoted("';alert(1);//\\\\'")},
      // Bytes that start no valid sequence each become U+FFFD; the valid
      // characters around them stay.
      {" ~\x80\xff", quoted(" ~\xef\xbf\xbd\xef\xbf\xbd")},
      {"caf\xe9!", quoted("caf\xef\xbf\xbd!")},
      {"\xc3", quoted("\xef\xbf\xbd")},
      {"\xc0\xaf\"", quoted("\xef\xbf\xbd\xef\xbf\xbd\\\"")},
      {"\xed\xa0\x80", quoted("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
      {"\xf4\x90\x80\x80\xc3\xa9", quoted("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9")},
  };
  for (int b = 0; b < 0x20; ++b) cases.push_back({std::string(1, static_cast<char>(b)), quoted(control_escape(b))});
  // An escape in every lane of the eight-byte copy, amid plain and accented
  // text, and two in a row.
  const std::string plain = "Zo\xc3\xab \xc3\x85ngstr\xc3\xb6m, Brief 1234567";
  for (std::size_t at = 0; at < 17; ++at) {
    if ((plain[at] & 0xC0) == 0x80) continue;  // inside a character
    cases.push_back({plain.substr(0, at) + "\n" + plain.substr(at),
                     quoted(plain.substr(0, at) + "\\n" + plain.substr(at))});
    cases.push_back({plain.substr(0, at) + "\"\x01" + plain.substr(at),
                     quoted(plain.substr(0, at) + "\\\"\\u0001" + plain.substr(at))});
  }
  return cases;
}

TEST(JsonString, EscapesOnlyQuotesBackslashesAndControlBytesAndReplacesInvalidUtf8) {
  for (const auto& c : string_cases()) {
    EXPECT_EQ(json_string(c.input), c.expected) << testing::PrintToString(c.input);
    std::string out = "prefix:";
    append_json_string(out, c.input);
    EXPECT_EQ(out, "prefix:" + c.expected);
  }
}

// Random text heavy in what needs care, long enough to cross the encoder's
// 64 KiB blocks, against the reference serializer.
TEST(JsonString, MatchesTheReferenceSerializerOnRandomText) {
  const std::string pieces[] = {"a", "plain text ", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "/",
                                "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9d\x84\x9e", "\xe6\x97\xa5"};
  std::mt19937 random(2026);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const std::size_t size = round < 290 ? random() % 200 : 64 * 1024 + random() % 300;
    while (text.size() < size) text += pieces[random() % std::size(pieces)];
    ASSERT_EQ(json_string(text), Json(text).dump()) << testing::PrintToString(text);
  }
}

// The literals as the offline and menu scripts use them, read by a real
// JavaScript engine: each must be valid script and give back the very text.
TEST(JsonString, AJavaScriptEngineReadsBackEveryLiteral) {
  TempDir dir("velmora-json-writer");
  std::vector<std::string> inputs;
  std::string script = "const texts = [\n";
  for (const auto& c : string_cases()) {
    if (c.expected.find("\xef\xbf\xbd") != std::string::npos) continue;  // invalid input: no text to give back
    inputs.push_back(c.input);
    script += "(function(){return " + json_string(c.input) + ";})(),\n";
  }
  script += "];\nprocess.stdout.write(texts.map((t) => Buffer.from(t, 'utf8').toString('hex')).join('\\n'));\n";
  const auto file = dir.path() / "read_back.js";
  std::ofstream(file, std::ios::binary) << script;

  std::FILE* node = ::popen(("node " + file.string()).c_str(), "r");
  ASSERT_NE(node, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, node)) > 0;) out.append(buffer, n);
  ASSERT_EQ(::pclose(node), 0) << "node refused the script";

  std::vector<std::string> got;
  for (std::size_t start = 0; start <= out.size();) {
    std::size_t end = std::min(out.find('\n', start), out.size());
    got.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(got.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string hex;
    for (unsigned char b : inputs[i]) hex += {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 0xF]};
    EXPECT_EQ(got[i], hex) << testing::PrintToString(inputs[i]);
  }
}

TEST(EncodeJson, LaysOutValuesAsTheReferenceSerializerDoes) {
  const Json values[] = {
      nullptr,
      true,
      Json::parse(R"({"b":[1,-2,18446744073709551615,-9223372036854775808],"a":{"x":"y\n"},"e":{},"f":[]})"),
      Json::parse(R"([[[]],{"k":[{"n":null,"t":false}]},"\u2028",0.5,-1.25e-7,1e300])"),
      Json::object({{"caf\xc3\xa9", "Zo\xc3\xab"}, {"q\"", "\\"}}),
  };
  for (const auto& v : values) {
    EXPECT_EQ(encode_json(v), v.dump());
    EXPECT_EQ(encode_json(v, 2), v.dump(2));
    EXPECT_EQ(encode_json(v, 0), v.dump(0));
  }
}

TEST(EncodeJson, NumbersReadBackAsTheSameKindAndValue) {
  const Json floats[] = {0.0, -0.0, 1.0, 100.0, 1e15, 1e16, 2.5e-300, 0.1, 123456.789};
  for (const auto& f : floats) {
    auto back = Json::parse(encode_json(f));
    EXPECT_TRUE(back.is_number_float()) << encode_json(f);
    EXPECT_EQ(back.get<double>(), f.get<double>()) << encode_json(f);
  }
  // JSON has no number for these.
  EXPECT_EQ(encode_json(Json::array({std::numeric_limits<double>::infinity(), std::nan("")})), "[null,null]");
  // Text that is not UTF-8 gets U+FFFD, in keys too.
  EXPECT_EQ(encode_json(Json::object({{"k\xff", "v\xc3"}})), "{\"k\xef\xbf\xbd\":\"v\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace velmora
