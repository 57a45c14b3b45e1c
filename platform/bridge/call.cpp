#include "bridge/call.h"

#include <algorithm>

namespace velmora {
namespace {

std::string missing(std::string_view name) { return invalid_args("missing required key " + std::string(name)); }
std::string wrong(std::string_view name, std::string_view expected) {
  return invalid_args(std::string(name) + " must be " + std::string(expected));
}

// Whether `value` holds more than `budget` bytes of text and nodes; stops
// as soon as it knows, so a small value costs a few steps.
bool larger_than(const Json& value, std::size_t& budget) {
  std::size_t cost = 8 + (value.is_string() ? value.get_ref<const std::string&>().size() : 0);
  if (cost > budget) return true;
  budget -= cost;
  if (value.is_object()) {
    for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
      if (key.size() > budget) return true;
      budget -= key.size();
      if (larger_than(item, budget)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (larger_than(item, budget)) return true;
  }
  return false;
}

// Encoding this much takes well under a millisecond.
constexpr std::size_t inline_encode_limit = 64 * 1024;

}  // namespace

std::string encode_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void Reply::resolve(Json value) {
  std::size_t budget = inline_encode_limit;
  if (state_ && state_->encoder && !state_->done.load() && larger_than(value, budget)) {
    auto& encoder = *state_->encoder;
    auto job = std::make_shared<std::pair<Reply, Json>>(std::move(*this), std::move(value));
    return encoder.post_worker([job] { job->first.resolve_json_text(encode_json(job->second)); });
  }
  send({true, encode_json(value), "application/json"});
}

std::string invalid_args(std::string_view what) { return "invalid args for command: " + std::string(what); }

Result<void> only_known_keys(const Json& object, std::initializer_list<std::string_view> known) {
  if (!object.is_object()) return fail(invalid_args("expected an object"));
  for (const auto& [key, value] : object.items())
    if (std::find(known.begin(), known.end(), key) == known.end()) return fail(invalid_args("unknown key " + key));
  return {};
}

Result<std::string> arg_string(const Call& call, std::string_view name) {
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) return fail(missing(name));
  if (!it->is_string()) return fail(wrong(name, "a string"));
  return it->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_string(const Call& call, std::string_view name) {
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(wrong(name, "a string"));
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::uint64_t> arg_u64(const Call& call, std::string_view name) {
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) return fail(missing(name));
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
    return fail(wrong(name, "a non-negative integer"));
  return it->get<std::uint64_t>();
}

Result<bool> arg_bool(const Call& call, std::string_view name, bool fallback) {
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return fail(wrong(name, "a boolean"));
  return it->get<bool>();
}

}  // namespace velmora
