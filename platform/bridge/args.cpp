/*
 * Turns one present JSON argument value into a typed value for each argument kind, refusing with
 * "invalid args for command: <name> must be …" at the first mismatch. Text, Texts and List move
 * their content out of the arguments instead of copying it. Rid reuses Count's check, then narrows
 * to 32 bits through resource_id. ChannelOf leaves the conversion to the hub, passing the caller.
 */
#include "bridge/args.h"

#include "bridge/hubs.h"

namespace velmora {

std::string invalid_args(std::string_view what) { return "invalid args for command: " + std::string(what); }

namespace arg {

std::string missing_key(std::string_view name) { return invalid_args("missing required key " + std::string(name)); }

std::string must_be(std::string_view name, std::string_view expected) {
  return invalid_args(std::string(name) + " must be " + std::string(expected));
}

Result<std::uint32_t> resource_id(std::uint64_t rid) {
  // Ids above UINT32_MAX are refused instead of narrowed: 4294967296 would otherwise wrap to 0 and
  // name a different handle.
  if (rid > UINT32_MAX) return fail("resource id " + std::to_string(rid) + " is invalid");
  return static_cast<std::uint32_t>(rid);
}

Result<std::string> Text::read(Json& value, std::string_view name, const Call&) const {
  if (!value.is_string()) return fail(must_be(name, "a string"));
  // The string is moved out, so the JSON value is left emptied after this read.
  return std::move(value.get_ref<std::string&>());
}

Result<bool> Flag::read(Json& value, std::string_view name, const Call&) const {
  if (!value.is_boolean()) return fail(must_be(name, "a boolean"));
  return value.get<bool>();
}

Result<std::uint64_t> Count::read(Json& value, std::string_view name, const Call&) const {
  // A non-negative value stored as signed also passes (5 read as int64), while -1 fails. A float
  // such as 2.0 fails, since it is not an integer in the JSON.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
    return fail(must_be(name, "a non-negative integer"));
  return value.get<std::uint64_t>();
}

Result<double> Number::read(Json& value, std::string_view name, const Call&) const {
  if (!value.is_number()) return fail(must_be(name, "a number"));
  return value.get<double>();
}

Result<std::vector<std::string>> Texts::read(Json& value, std::string_view name, const Call&) const {
  if (!value.is_array()) return fail(must_be(name, "an array of strings"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (auto& item : value) {
    if (!item.is_string()) return fail(must_be(name, "an array of strings"));
    out.push_back(std::move(item.get_ref<std::string&>()));
  }
  return out;
}

Result<std::vector<std::uint8_t>> Bytes::read(Json& value, std::string_view name, const Call&) const {
  if (!value.is_array()) return fail(must_be(name, "an array of bytes (0-255)"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& v : value) {
    // Each item must be an integer from 0 to 255: 256, -1 and 1.5 each refuse the whole array.
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255)
      return fail(must_be(name, "an array of bytes (0-255)"));
    bytes.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
  }
  return bytes;
}

Result<Json> List::read(Json& value, std::string_view name, const Call&) const {
  if (!value.is_array()) return fail(must_be(name, "an array"));
  return std::move(value);
}

Result<std::uint32_t> Rid::read(Json& value, std::string_view name, const Call& call) const {
  auto rid = Count{}.read(value, name, call);
  // A negative or non-integer id fails with Count's "must be a non-negative integer" text, naming
  // this field.
  if (!rid) return std::unexpected(std::move(rid.error()));
  return resource_id(*rid);
}

Result<BaseDirectory> DirectoryVariable::read(Json& value, std::string_view name, const Call&) const {
  if (!value.is_string()) return fail(must_be(name, "a string"));
  auto dir = directory_variable(value.get_ref<const std::string&>());
  // The refusal names the field and the text sent, e.g. "invalid args for command: unknown dir
  // $NOPE" for a field named dir.
  if (!dir) return fail(invalid_args("unknown " + std::string(name) + " " + value.get<std::string>()));
  return *dir;
}

Result<std::shared_ptr<Channel>> ChannelOf::read(Json& value, std::string_view, const Call& call) const {
  // The field name goes unused here; the hub receives the caller so that the channel belongs to
  // the calling page.
  return hub->from_arg(call.caller, value);
}

}  // namespace arg
}  // namespace velmora
