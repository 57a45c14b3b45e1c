#include "bridge/call.h"

#include <algorithm>

namespace velmora {
namespace {

std::string missing(std::string_view name) { return invalid_args("missing required key " + std::string(name)); }
std::string wrong(std::string_view name, std::string_view expected) {
  return invalid_args(std::string(name) + " must be " + std::string(expected));
}

}  // namespace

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
