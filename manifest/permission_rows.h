#pragma once
// The shape in which the manifest generator writes the catalog and the
// permission table: flat constant rows that point into shared pools. One loop
// per record turns them into the records, so the generated file is pure data
// and compiles quickly however many rules the catalog grows.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/access.h"
#include "core/error.h"

namespace velmora::manifest {

// A run of consecutive items in one of the pools.
struct PoolSpan {
  std::uint32_t begin = 0;
  std::uint32_t count = 0;
};

// A JSON value written as a run of tokens in pre-order, so that it can be
// constant data: a list or map token gives its element count and is followed
// by its elements; an element of a map carries its member name in `key`.
struct JsonToken {
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, text, list, map };
  Kind kind = Kind::null;
  std::string_view key;
  std::string_view text;
  std::int64_t integer = 0;  // also the value of a boolean and the size of a list or map
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
};

struct RuleRow {
  std::string_view identifier;
  PoolSpan allowed_commands;  // into CatalogRows::names
  PoolSpan denied_commands;   // into CatalogRows::names
  // Scope items: the first token and the number of items that follow from it
  // in CatalogRows::scope_tokens. An absent list stays absent, which is not
  // the same as an empty one.
  std::optional<PoolSpan> scope_allow;
  std::optional<PoolSpan> scope_deny;
};

struct GroupRow {
  std::string_view identifier;
  std::string_view description;
  PoolSpan members;  // into CatalogRows::names
};

struct EntryRow {
  std::string_view key;
  std::optional<GroupRow> default_group;
  PoolSpan rules;   // into CatalogRows::rules
  PoolSpan groups;  // into CatalogRows::groups
};

// Entries, and the rules and groups of each entry, stand in ascending key
// order, so every map is filled by appending at its end.
struct CatalogRows {
  std::span<const EntryRow> entries;
  std::span<const RuleRow> rules;
  std::span<const GroupRow> groups;
  std::span<const std::string_view> names;
  std::span<const JsonToken> scope_tokens;
};

PermissionCatalog catalog_from_rows(const CatalogRows& rows);

// The remote URL text of the access profile that stands for the build-time
// remote URL pattern; the pattern itself is a setting, not manifest data.
inline constexpr std::string_view remote_url_placeholder = "${REMOTE_URL_PATTERN}";

// A command key with the number of grant pairs it holds.
struct KeyRow {
  std::string_view key;
  std::uint32_t pairs = 0;
};

struct GlobalScopeRow {
  std::string_view name;
  PoolSpan allow;  // items, from a first token in TableRows::scope_tokens
  PoolSpan deny;
};

struct TableRows {
  std::span<const KeyRow> allowed;  // ascending key order
  // Every grant pair is alike: a local grant when local_content holds, then
  // one remote grant per remote URL pattern, each with these label patterns.
  std::span<const std::string_view> window_patterns;
  std::span<const std::string_view> webview_patterns;
  bool local_content = false;
  std::span<const std::string_view> remote_urls;
  std::span<const GlobalScopeRow> global_scopes;  // ascending name order
  std::span<const JsonToken> scope_tokens;
};

// Compiles every label pattern and remote URL pattern afresh for each grant;
// the first one that does not compile is the error.
Result<PermissionTable> table_from_rows(const TableRows& rows, std::string_view remote_url_pattern);

}  // namespace velmora::manifest
