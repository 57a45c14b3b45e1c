#include "core/json.h"

#include <simdjson.h>

#include <charconv>
#include <optional>
#include <system_error>
#include <string>

namespace velmora {
namespace {

static_assert(json_padding >= simdjson::SIMDJSON_PADDING);

// simdjson's tree into ours. Recursion is bounded by max_json_depth.
Json convert(simdjson::dom::element e) {
  using Type = simdjson::dom::element_type;
  switch (e.type()) {
    case Type::ARRAY: {
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      simdjson::dom::array array;
      if (e.get(array) != simdjson::SUCCESS) break;
      items.reserve(array.size());
      for (auto item : array) items.push_back(convert(item));
      return out;
    }
    case Type::OBJECT: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      // A repeated key keeps its last value.
      simdjson::dom::object object;
      if (e.get(object) != simdjson::SUCCESS) break;
      for (auto field : object) members.insert_or_assign(std::string(field.key), convert(field.value));
      return out;
    }
    case Type::INT64: {
      // Non-negative integers are unsigned, as the rest of the code expects
      // from a parsed value.
      std::int64_t v = e.get_int64().value_unsafe();
      return v >= 0 ? Json(static_cast<std::uint64_t>(v)) : Json(v);
    }
    case Type::UINT64: return e.get_uint64().value_unsafe();
    case Type::DOUBLE: return e.get_double().value_unsafe();
    case Type::STRING: return std::string(e.get_string().value_unsafe());
    case Type::BOOL: return e.get_bool().value_unsafe();
    case Type::NULL_VALUE: break;
  }
  return nullptr;
}

// nlohmann's own value builder, stopped at the first container that would
// go past the limit: the parser itself keeps no recursion, so nothing deeper
// than the limit is ever built.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit DepthLimitedBuilder(Json& root) : Base(root, false) {}

  bool start_object(std::size_t size) { return enter() && Base::start_object(size); }
  bool start_array(std::size_t size) { return enter() && Base::start_array(size); }
  bool end_object() { return leave() && Base::end_object(); }
  bool end_array() { return leave() && Base::end_array(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // "[json.exception.parse_error.101] parse error at …": the bracketed id
    // means nothing to whoever reads the message.
    std::string_view text = e.what();
    if (auto close = text.find("] "); text.starts_with('[') && close != std::string_view::npos)
      text.remove_prefix(close + 2);
    error = text;
    return false;
  }

  std::string error;

 private:
  bool enter() {
    if (++depth_ <= max_json_depth) return true;
    error = "nested deeper than " + std::to_string(max_json_depth) + " levels";
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

// The careful path: what the fast one refuses is either not JSON, nested
// too deeply (both said here in detail), or JSON the fast parser does not
// take, such as an integer beyond 64 bits (read as the nearest double).
Result<Json> parse_carefully(std::string_view text) {
  Json value;
  DepthLimitedBuilder builder(value);
  if (!Json::sax_parse(text, &builder) || !builder.error.empty())
    return fail(builder.error.empty() ? "invalid JSON" : builder.error);
  return value;
}

// The code unit of the "\uXXXX" escape at `at` (which holds the backslash),
// or -1 when there is none.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  const char* digits = text.data() + at + 2;
  unsigned unit = 0;
  auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  return error == std::errc() && end == digits + 4 ? static_cast<int>(unit) : -1;
}

// A page's JSON.stringify writes half of a surrogate pair that stands alone
// (a title cut inside an emoji) as its escape, "\ud83d", which names no
// character, and both parsers refuse the whole text for it. Each such escape
// becomes U+FFFD, as a browser's TextEncoder makes of it; pairs stay. Nothing
// when the text holds none, so the parsers' own refusal stands.
std::optional<std::string> replace_lone_surrogates(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    int unit = escaped_unit(text, at);
    if (unit < 0xD800 || unit > 0xDFFF) {
      at += 2;  // any other escape, "\\" included
      continue;
    }
    int next = escaped_unit(text, at + 6);
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      at += 12;
      continue;
    }
    out.append(text, copied, at - copied);
    out += "\\ufffd";
    at += 6;
    copied = at;
  }
  if (copied == 0) return std::nullopt;
  out.append(text, copied);
  return out;
}

}  // namespace

Result<Json> parse_json(std::string_view text, std::size_t readable) {
  // simdjson reads large texts several times faster than nlohmann; its own
  // depth limit is set to ours, and anything it refuses is read again by the
  // careful path, which decides and words the refusal.
  simdjson::dom::parser parser;
  if (parser.allocate(text.size(), max_json_depth) != simdjson::SUCCESS) return parse_carefully(text);
  const bool in_place = readable >= text.size() + simdjson::SIMDJSON_PADDING;
  auto parsed = parser.parse(text.data(), text.size(), !in_place);
  if (parsed.error() != simdjson::SUCCESS) {
    if (auto repaired = replace_lone_surrogates(text)) return parse_json(*repaired);
    return parse_carefully(text);
  }
  return convert(parsed.value_unsafe());
}

}  // namespace velmora
