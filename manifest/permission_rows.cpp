/*
 * Rebuilds the catalog and the permission table at run time from the constant rows the generator
 * writes. Rows hold spans into shared pools: texts copies out a run of names, and items decodes a
 * run of JsonToken values back into JSON scope items. catalog_from_rows and table_from_rows walk
 * the rows in the order they were written. The table side also compiles every window, web view and
 * URL pattern, so it can fail where the catalog side cannot.
 */
#include "permission_rows.h"

#include <vector>

namespace velmora::manifest {
namespace {

template <class T>
std::span<const T> slice(std::span<const T> pool, PoolSpan s) {
  // The span must lie inside the pool, as spans built from the same pools do.
  return pool.subspan(s.begin, s.count);
}

std::vector<std::string> texts(std::span<const std::string_view> pool, PoolSpan s) {
  auto part = slice(pool, s);
  return std::vector<std::string>(part.begin(), part.end());
}

// Reads one value from the front of `tokens` and drops its tokens.
Json json_from_tokens(std::span<const JsonToken>& tokens) {
  const JsonToken& token = tokens.front();
  // The span is taken by reference and moved past every token read, nested ones included, so after
  // a list or map it points at the next sibling value.
  tokens = tokens.subspan(1);
  switch (token.kind) {
    case JsonToken::Kind::null: return Json(nullptr);
    // The emitter writes true as integer 1 and writes no field for false, so any other value reads
    // as false.
    case JsonToken::Kind::boolean: return Json(token.integer != 0);
    case JsonToken::Kind::integer: return Json(token.integer);
    case JsonToken::Kind::unsigned_integer: return Json(token.unsigned_integer);
    case JsonToken::Kind::floating: return Json(token.floating);
    case JsonToken::Kind::text: return Json(std::string(token.text));
    case JsonToken::Kind::list: {
      Json list = Json::array();
      for (std::int64_t i = 0; i < token.integer; ++i) list.push_back(json_from_tokens(tokens));
      return list;
    }
    case JsonToken::Kind::map: {
      Json map = Json::object();
      for (std::int64_t i = 0; i < token.integer; ++i) {
        // The member name is stored on the member's first token, so it is read before the
        // recursive call moves past that token.
        std::string key(tokens.front().key);
        map.emplace(std::move(key), json_from_tokens(tokens));
      }
      return map;
    }
  }
  return Json(nullptr);
}

std::vector<ScopeItem> items(std::span<const JsonToken> pool, PoolSpan s) {
  // Reading starts at the span's first token and takes s.count whole values. Where the run ends
  // follows from the values themselves, not from the span.
  auto tokens = pool.subspan(s.begin);
  std::vector<ScopeItem> values;
  values.reserve(s.count);
  for (std::uint32_t i = 0; i < s.count; ++i) values.push_back(json_from_tokens(tokens));
  return values;
}

std::optional<std::vector<ScopeItem>> optional_items(std::span<const JsonToken> pool, std::optional<PoolSpan> s) {
  // An absent list stays absent instead of becoming empty, which keeps the distinction the emitter
  // wrote.
  if (!s) return std::nullopt;
  return items(pool, *s);
}

PermissionGroup group_from_row(const GroupRow& row, std::span<const std::string_view> names) {
  return PermissionGroup{std::string(row.identifier), std::string(row.description),
                         texts(names, row.members)};
}

PermissionRule rule_from_row(const RuleRow& row, const CatalogRows& rows) {
  PermissionRule rule;
  rule.identifier = std::string(row.identifier);
  rule.allowed_commands = texts(rows.names, row.allowed_commands);
  rule.denied_commands = texts(rows.names, row.denied_commands);
  rule.scope_allow = optional_items(rows.scope_tokens, row.scope_allow);
  rule.scope_deny = optional_items(rows.scope_tokens, row.scope_deny);
  return rule;
}

Result<std::vector<LabelPattern>> compile_labels(std::span<const std::string_view> texts) {
  std::vector<LabelPattern> patterns;
  patterns.reserve(texts.size());
  for (auto text : texts) {
    auto pattern = LabelPattern::compile(text);
    if (!pattern) return std::unexpected(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// Every grant gets its own compiled copies of the window and web view patterns, and its third
// member is left empty.
Result<CommandGrant> make_grant(const TableRows& rows, CallerOrigin origin) {
  auto windows = compile_labels(rows.window_patterns);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = compile_labels(rows.webview_patterns);
  if (!webviews) return std::unexpected(webviews.error());
  return CommandGrant{std::move(*windows), std::move(*webviews), std::nullopt, std::move(origin)};
}

// Appends one grant pair to a key's list.
Result<> append_pair(const TableRows& rows, std::string_view remote_url_pattern, std::vector<CommandGrant>& grants) {
  // One pair gives one local grant when local content is on, plus one remote grant per remote URL.
  // Local on with two URLs makes three grants.
  if (rows.local_content) {
    auto grant = make_grant(rows, LocalOrigin{});
    if (!grant) return std::unexpected(grant.error());
    grants.push_back(std::move(*grant));
  }
  for (auto text : rows.remote_urls) {
    // The placeholder text is swapped for the pattern passed in at run time, so one generated
    // table serves whatever remote URL the caller gives.
    auto url = UrlPattern::compile(text == remote_url_placeholder ? remote_url_pattern : text);
    if (!url) return std::unexpected(url.error());
    auto grant = make_grant(rows, RemoteOrigin{std::move(*url)});
    if (!grant) return std::unexpected(grant.error());
    grants.push_back(std::move(*grant));
  }
  return {};
}

}  // namespace

PermissionCatalog catalog_from_rows(const CatalogRows& rows) {
  PermissionCatalog catalog;
  for (const auto& entry_row : rows.entries) {
    PluginPermissions entry;
    if (entry_row.default_group) entry.default_group = group_from_row(*entry_row.default_group, rows.names);
    for (const auto& row : slice(rows.rules, entry_row.rules))
      entry.permissions.emplace_hint(entry.permissions.end(), row.identifier, rule_from_row(row, rows));
    for (const auto& row : slice(rows.groups, entry_row.groups))
      entry.groups.emplace_hint(entry.groups.end(), row.identifier, group_from_row(row, rows.names));
    catalog.emplace_hint(catalog.end(), entry_row.key, std::move(entry));
  }
  return catalog;
}

Result<PermissionTable> table_from_rows(const TableRows& rows, std::string_view remote_url_pattern) {
  // With local content on and two remote URLs, each pair gives 3 grants, so a key with 2 pairs
  // reserves 6.
  const std::size_t grants_per_pair = (rows.local_content ? 1 : 0) + rows.remote_urls.size();
  PermissionTable table;
  for (const auto& row : rows.allowed) {
    std::vector<CommandGrant> grants;
    grants.reserve(row.pairs * grants_per_pair);
    for (std::uint32_t i = 0; i < row.pairs; ++i) {
      auto appended = append_pair(rows, remote_url_pattern, grants);
      if (!appended) return std::unexpected(appended.error());
    }
    table.allowed.emplace_hint(table.allowed.end(), row.key, std::move(grants));
  }
  for (const auto& row : rows.global_scopes) {
    // Global scope rows decode both their allow and deny runs from the table's own token pool.
    table.global_scopes.emplace_hint(
        table.global_scopes.end(), row.name,
        ScopeLists{items(rows.scope_tokens, row.allow), items(rows.scope_tokens, row.deny)});
  }
  table.check_own_commands = false;
  return table;
}

}  // namespace velmora::manifest
