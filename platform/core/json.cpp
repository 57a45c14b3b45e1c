#include "core/json.h"

#include <simdjson.h>

namespace velmora {
namespace {

static_assert(json_padding >= simdjson::SIMDJSON_PADDING);

std::string depth_error() {
  return "invalid JSON: nested deeper than " + std::to_string(max_json_depth) + " levels";
}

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
      for (auto field : object)
        members.insert_or_assign(std::string(field.key), convert(field.value));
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

// The slow path, for what the fast one refuses but JSON allows: integers
// beyond 64 bits (read as the nearest double).
Result<Json> parse_slowly(std::string_view text) {
  bool too_deep = false;
  auto limit = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= max_json_depth)
      too_deep = true;
    return !too_deep;
  };
  Json value = Json::parse(text.begin(), text.end(), limit, false);
  if (too_deep) return fail(depth_error());
  if (value.is_discarded()) return fail("invalid JSON");
  return value;
}

}  // namespace

Result<Json> parse_json(std::string_view text, std::size_t readable) {
  simdjson::dom::parser parser;
  if (parser.allocate(text.size(), max_json_depth) != simdjson::SUCCESS) return fail("invalid JSON: out of memory");
  bool in_place = readable >= text.size() + simdjson::SIMDJSON_PADDING;
  auto parsed = parser.parse(text.data(), text.size(), !in_place);
  switch (parsed.error()) {
    case simdjson::SUCCESS: break;
    case simdjson::DEPTH_ERROR: return fail(depth_error());
    case simdjson::NUMBER_ERROR: return parse_slowly(text);
    case simdjson::MEMALLOC:
    case simdjson::CAPACITY: return fail("invalid JSON: out of memory");
    default: return fail("invalid JSON");
  }
  try {
    return convert(parsed.value_unsafe());
  } catch (const std::bad_alloc&) {
    return fail("invalid JSON: out of memory");
  }
}

}  // namespace velmora
