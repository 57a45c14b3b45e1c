#pragma once
// A command's arguments, stated once. A command lists its fields (name,
// kind, and whether it is required, optional or has a default); the reader
// refuses any key that no field names, converts the fields in the order
// listed, and hands the handler typed values. The first fault ends the
// reading with a text the page can act on.
//
//   set.add_sync("get", RunOn::main, arg::fields(arg::required("key", arg::Text{})),
//                [](Call& call, std::string key) -> Result<Json> { ... });
//
// Nested objects are read the same way (`record`, `object`), so every level
// refuses unknown keys with the same text.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"

namespace velmora {

struct Call;
class ResourceTable;
class ChannelHub;
class Channel;

// "invalid args for command: " + what
std::string invalid_args(std::string_view what);

namespace arg {

// "missing required key <name>" and "<name> must be <expected>".
std::string missing_key(std::string_view name);
std::string must_be(std::string_view name, std::string_view expected);
// A resource id as a page sends it; never truncated, so a large number
// cannot land on another handle.
Result<std::uint32_t> resource_id(std::uint64_t rid);

// ---- kinds: how one present, non-null value becomes a typed value ----

template <class K>
using value_of = typename decltype(std::declval<const K&>().read(std::declval<Json&>(), std::string_view{},
                                                                  std::declval<const Call&>()))::value_type;

struct Text {
  Result<std::string> read(Json& value, std::string_view name, const Call&) const;
};
struct Flag {
  Result<bool> read(Json& value, std::string_view name, const Call&) const;
};
// A non-negative integer.
struct Count {
  Result<std::uint64_t> read(Json& value, std::string_view name, const Call&) const;
};
struct Number {
  Result<double> read(Json& value, std::string_view name, const Call&) const;
};
struct Texts {
  Result<std::vector<std::string>> read(Json& value, std::string_view name, const Call&) const;
};
// Bytes sent as an array of numbers 0…255.
struct Bytes {
  Result<std::vector<std::uint8_t>> read(Json& value, std::string_view name, const Call&) const;
};
// Any JSON value, taken out of the arguments rather than copied.
struct Any {
  Result<Json> read(Json& value, std::string_view, const Call&) const { return std::move(value); }
};
// A JSON array, taken out like Any.
struct List {
  Result<Json> read(Json& value, std::string_view name, const Call&) const;
};
struct Rid {
  Result<std::uint32_t> read(Json& value, std::string_view name, const Call&) const;
};
// A directory variable such as "$DOCUMENT".
struct DirectoryVariable {
  Result<BaseDirectory> read(Json& value, std::string_view name, const Call&) const;
};
// A channel the page made for progress messages, tied to the calling page.
struct ChannelOf {
  ChannelHub* hub;
  Result<std::shared_ptr<Channel>> read(Json& value, std::string_view name, const Call& call) const;
};
// The resource of type T that a resource id names.
template <class T>
struct Held {
  const ResourceTable* table;
  Result<std::shared_ptr<T>> read(Json& value, std::string_view name, const Call& call) const;
};

// ---- fields ----

namespace detail {
inline Json* find(Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}
inline bool absent(const Json* value) { return value == nullptr || value->is_null(); }
}  // namespace detail

template <class K>
struct Required {
  std::string_view name;
  K kind;
  using type = value_of<K>;
  Result<type> take(Json* value, const Call& call) const {
    if (detail::absent(value)) return fail(missing_key(name));
    return kind.read(*value, name, call);
  }
};

// Must be there, but null counts as a value (a store may hold null).
template <class K>
struct Present {
  std::string_view name;
  K kind;
  using type = value_of<K>;
  Result<type> take(Json* value, const Call& call) const {
    if (value == nullptr) return fail(missing_key(name));
    return kind.read(*value, name, call);
  }
};

// Absent and null are both "not given".
template <class K>
struct Optional {
  std::string_view name;
  K kind;
  using type = std::optional<value_of<K>>;
  Result<type> take(Json* value, const Call& call) const {
    if (detail::absent(value)) return type{};
    auto read = kind.read(*value, name, call);
    if (!read) return std::unexpected(std::move(read.error()));
    return type(std::move(*read));
  }
};

template <class K>
struct Defaulted {
  std::string_view name;
  K kind;
  value_of<K> fallback;
  using type = value_of<K>;
  Result<type> take(Json* value, const Call& call) const {
    if (detail::absent(value)) return fallback;
    return kind.read(*value, name, call);
  }
};

template <class F>
concept Field = requires(const F& f, Json* value, const Call& call) {
  { f.name } -> std::convertible_to<std::string_view>;
  f.take(value, call);
};

template <class... F>
struct Fields {
  std::tuple<F...> list;
};

template <class... F>
Fields<F...> fields(F... f) {
  return {{std::move(f)...}};
}

template <class K>
Required<K> required(std::string_view name, K kind) {
  return {name, std::move(kind)};
}
template <class K>
Present<K> present(std::string_view name, K kind) {
  return {name, std::move(kind)};
}
template <class K>
Optional<K> optional(std::string_view name, K kind) {
  return {name, std::move(kind)};
}
template <class K>
Defaulted<K> defaulted(std::string_view name, K kind, value_of<K> fallback) {
  return {name, std::move(kind), std::move(fallback)};
}

// Reads `object` by its fields: first every key must be known, then each
// field in order.
template <Field... F>
Result<std::tuple<typename F::type...>> read(Json& object, const Call& call, const Fields<F...>& spec) {
  if (object.is_null()) object = Json::object();  // no arguments at all
  if (!object.is_object()) return fail(invalid_args("expected an object"));
  for (const auto& [key, value] : object.items()) {
    const bool known = std::apply([&key](const auto&... f) { return ((f.name == key) || ...); }, spec.list);
    if (!known) return fail(invalid_args("unknown key " + key));
  }
  std::tuple<std::optional<typename F::type>...> slots;
  std::optional<Error> error;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       const auto& field = std::get<I>(spec.list);
       auto value = field.take(detail::find(object, field.name), call);
       if (!value) {
         error = std::move(value.error());
         return false;
       }
       std::get<I>(slots).emplace(std::move(*value));
       return true;
     }()) && ...);
  }(std::index_sequence_for<F...>{});
  if (error) return std::unexpected(std::move(*error));
  return std::apply([](auto&... slot) { return std::tuple<typename F::type...>(std::move(*slot)...); }, slots);
}

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};
}  // namespace detail

// A kind for a nested object, read by its own fields exactly as the
// arguments are: a key that no field names is refused with the same text.
// `make` turns the fields' values into the kind's value (or a refusal).
template <class Make, Field... F>
struct Record {
  Make make;
  Fields<F...> spec;
  using made = std::invoke_result_t<const Make&, typename F::type...>;
  using type = typename std::conditional_t<detail::is_result<made>::value, made, Result<made>>::value_type;
  Result<type> read(Json& value, std::string_view name, const Call& call) const {
    if (!value.is_object()) return fail(must_be(name, "an object"));
    auto values = arg::read(value, call, spec);
    if (!values) return std::unexpected(std::move(values.error()));
    return std::apply(make, std::move(*values));
  }
};

template <class Make, Field... F>
Record<Make, F...> record(Make make, F... f) {
  return {std::move(make), fields(std::move(f)...)};
}

// A kind for an array whose every item is read by `item`.
template <class K>
struct Each {
  K item;
  Result<std::vector<value_of<K>>> read(Json& value, std::string_view name, const Call& call) const {
    if (!value.is_array()) return fail(must_be(name, "an array"));
    std::vector<value_of<K>> out;
    out.reserve(value.size());
    for (auto& entry : value) {
      auto read = item.read(entry, name, call);
      if (!read) return std::unexpected(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  }
};

template <class K>
Each<K> each(K item) {
  return {std::move(item)};
}

// A nested object read by its own fields; absent or null reads as {}.
template <Field... F>
struct Object {
  std::string_view name;
  Fields<F...> spec;
  using type = std::tuple<typename F::type...>;
  Result<type> take(Json* value, const Call& call) const {
    Json empty = Json::object();
    if (detail::absent(value)) return read(empty, call, spec);
    if (!value->is_object()) return fail(invalid_args(std::string(name) + " must be an object"));
    return read(*value, call, spec);
  }
};

template <Field... F>
Object<F...> object(std::string_view name, F... f) {
  return {name, fields(std::move(f)...)};
}

}  // namespace arg
}  // namespace velmora
