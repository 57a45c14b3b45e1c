/*
 * Turns the loaded catalog, the profile and the expanded table into C++ source that rebuilds them
 * from constexpr arrays. Rows hold no nested lists. Every text list becomes a {begin, count} span
 * into a pool of string literals, and every scope item becomes a run of JsonToken initializers in
 * a token pool. The catalog and the table each get their own Pools, so each set of spans counts
 * from the start of its own arrays. Rows and pools fill together, and the pools are written only
 * after all rows, because a row's span is known only once its texts have been added. The generated
 * functions pass the arrays to catalog_from_rows and table_from_rows.
 */
#include "emit.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velmora::manifest {
namespace {

// A C++ string literal; bytes outside printable ASCII become octal escapes,
// which, unlike hex escapes, cannot swallow the characters that follow.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // Quote and backslash get a backslash in front, so the literal ends only at its closing quote.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += '\\';
      // The three octal digits run from the top two bits down. Byte 0x0a (10) becomes \012 and
      // byte 0xff (255) becomes \377. The fixed width of three digits ends the escape whatever
      // follows it.
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

template <class Number>
std::string number_text(Number n) {
  // Without a format argument, to_chars writes the shortest text that reads back to the same
  // value, and for a double or a 64-bit integer that fits well within 64 characters.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, n);
  return std::string(buffer, end);
}

// Appends the tokens of `value` (see JsonToken), each as a C++ initializer.
void add_tokens(const Json& value, std::string_view key, std::vector<std::string>& tokens) {
  // Every token names its kind. The key is written only for map members, and the field only when
  // it is non-empty, so null and false tokens carry no value field and take the row type's
  // defaults.
  auto token = [&](std::string_view kind, const std::string& field) {
    tokens.push_back("{.kind = JsonToken::Kind::" + std::string(kind) +
                     (key.empty() ? "" : ", .key = " + literal(key)) + (field.empty() ? "" : ", " + field) + "}");
  };
  switch (value.type()) {
    case Json::value_t::null: return token("null", "");
    case Json::value_t::boolean: return token("boolean", value.get<bool>() ? ".integer = 1" : "");
    case Json::value_t::number_integer: {
      auto n = value.get<std::int64_t>();
      // The lowest value has no literal of its own: its magnitude overflows.
      return token("integer", ".integer = " + (n == std::numeric_limits<std::int64_t>::min()
                                                   ? std::string("std::numeric_limits<std::int64_t>::min()")
                                                   : number_text(n)));
    }
    case Json::value_t::number_unsigned:
      // The u suffix keeps a value above the int64 maximum from being a signed literal that cannot
      // hold it.
      return token("unsigned_integer", ".unsigned_integer = " + number_text(value.get<std::uint64_t>()) + "u");
    case Json::value_t::number_float: {
      std::string text = number_text(value.get<double>());
      // to_chars may print a whole double as "3". The added ".0" makes it "3.0" so the initializer
      // stays a floating literal, while "1e+20" already has an exponent and is left as it is.
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return token("floating", ".floating = " + text);
    }
    case Json::value_t::string: return token("text", ".text = " + literal(value.get<std::string>()));
    case Json::value_t::array:
      // A list token carries its element count in .integer and is followed by the tokens of its
      // elements, depth first. For example, [1,[2]] becomes list 2, integer 1, list 1, integer 2.
      token("list", ".integer = " + std::to_string(value.size()));
      for (const auto& item : value) add_tokens(item, {}, tokens);
      return;
    case Json::value_t::object:
      token("map", ".integer = " + std::to_string(value.size()));
      // Each member passes its name as the key of its own first token, which is where
      // json_from_tokens reads member names back.
      for (const auto& [member, item] : value.items()) add_tokens(item, member, tokens);
      return;
    default: throw std::logic_error("a JSON value of a kind the manifest cannot hold: " + value.dump());
  }
}

std::string pool_span(std::size_t begin, std::size_t count) {
  return "{" + std::to_string(begin) + ", " + std::to_string(count) + "}";
}

// The texts and scope items that rows refer to, in the order they are added.
struct Pools {
  std::vector<std::string> names;
  std::vector<std::string> scope_tokens;

  // Texts are never shared between spans, so two rows listing the same name each add their own
  // copy.
  std::string add_names(const std::vector<std::string>& texts) {
    auto begin = names.size();
    for (const auto& text : texts) names.push_back(literal(text));
    return pool_span(begin, texts.size());
  }
  // The count is the number of items, not tokens. An item may take many tokens, so a reader has to
  // walk the run one whole value at a time.
  std::string add_items(const std::vector<ScopeItem>& items) {
    auto begin = scope_tokens.size();
    for (const auto& item : items) add_tokens(item, {}, scope_tokens);
    return pool_span(begin, items.size());
  }
  std::string add_optional_items(const std::optional<std::vector<ScopeItem>>& items) {
    // The PoolSpan prefix makes the braces initialize an engaged std::optional. An absent list
    // stays std::nullopt, which is distinct from a present empty list {begin, 0}.
    return items ? "PoolSpan" + add_items(*items) : "std::nullopt";
  }
};

// `constexpr std::array<TYPE, N> NAME{...};` with one element a line, or as
// many short ones as fit when `pack` is set.
void write_array(std::ostream& out, std::string_view type, std::string_view name,
                 const std::vector<std::string>& elements, bool pack = false) {
  out << "constexpr std::array<" << type << ", " << elements.size() << "> " << name;
  if (elements.empty()) {
    out << "{};\n";
    return;
  }
  out << "{{\n";
  std::string line;
  for (const auto& element : elements) {
    // A line is flushed before an element only if it already holds something and either packing is
    // off (one element a line) or the element would take it past 110 characters. An element longer
    // than that still gets a line of its own.
    if (!line.empty() && (!pack || line.size() + element.size() > 110)) {
      out << "    " << line << "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + element + ",";
  }
  out << "    " << line << "\n}};\n";
}

std::string group_row(const PermissionGroup& group, Pools& pools) {
  return "GroupRow{" + literal(group.identifier) + ", " + literal(group.description) + ", " +
         pools.add_names(group.members) + "}";
}

void write_catalog(std::ostream& out, const PermissionCatalog& catalog, Pools& pools) {
  std::vector<std::string> entries, rules, groups;
  for (const auto& [key, entry] : catalog) {
    // Schemas, and the descriptions, platforms and versions of rules, are refused rather than
    // dropped, so the rebuilt catalog cannot differ silently from the loaded one. The logic_error
    // is caught by the generator's main.
    if (entry.scope_schema) throw std::logic_error("\"" + key + "\": scope schemas are not carried into the program");
    std::string default_group = entry.default_group ? group_row(*entry.default_group, pools) : "std::nullopt";
    // Rules of all entries share one array, and each entry records where its own run starts and
    // how long it is. For example, an entry whose 3 rules follow 5 earlier ones gets {5, 3}.
    auto rules_begin = rules.size();
    for (const auto& [name, rule] : entry.permissions) {
      if (rule.description || rule.platforms || rule.version)
        throw std::logic_error("\"" + key + ":" + name + "\" has fields the generated rows do not carry");
      rules.push_back("{" + literal(rule.identifier) + ", " + pools.add_names(rule.allowed_commands) + ", " +
                      pools.add_names(rule.denied_commands) + ", " + pools.add_optional_items(rule.scope_allow) +
                      ", " + pools.add_optional_items(rule.scope_deny) + "}");
    }
    auto groups_begin = groups.size();
    for (const auto& [name, group] : entry.groups) groups.push_back(group_row(group, pools));
    entries.push_back("{" + literal(key) + ", " + default_group + ", " +
                      pool_span(rules_begin, rules.size() - rules_begin) + ", " +
                      pool_span(groups_begin, groups.size() - groups_begin) + "}");
  }
  write_array(out, "std::string_view", "catalog_names", pools.names, true);
  write_array(out, "RuleRow", "catalog_rules", rules);
  write_array(out, "GroupRow", "catalog_groups", groups);
  write_array(out, "EntryRow", "catalog_entries", entries);
  write_array(out, "JsonToken", "catalog_scope_tokens", pools.scope_tokens);
}

// The profile's windows, web views and remote URLs are written once, not per key. Every grant pair
// is built alike from them, so a key row needs only its pair count.
void write_table(std::ostream& out, const AccessProfile& profile, const ExpandedTable& table, Pools& pools) {
  std::vector<std::string> keys, global_scopes, windows, webviews, remote_urls;
  for (const auto& [key, pairs] : table.grant_pairs)
    keys.push_back("{" + literal(key) + ", " + std::to_string(pairs) + "}");
  for (const auto& [name, lists] : table.global_scopes)
    global_scopes.push_back("{" + literal(name) + ", " + pools.add_items(lists.allow) + ", " +
                            pools.add_items(lists.deny) + "}");
  for (const auto& text : profile.windows) windows.push_back(literal(text));
  for (const auto& text : profile.webviews) webviews.push_back(literal(text));
  for (const auto& text : profile.remote_urls) remote_urls.push_back(literal(text));
  write_array(out, "KeyRow", "table_keys", keys);
  write_array(out, "std::string_view", "table_window_patterns", windows, true);
  write_array(out, "std::string_view", "table_webview_patterns", webviews, true);
  write_array(out, "std::string_view", "table_remote_urls", remote_urls, true);
  write_array(out, "GlobalScopeRow", "table_global_scopes", global_scopes);
  write_array(out, "JsonToken", "table_scope_tokens", pools.scope_tokens);
}

}  // namespace

std::string emit_permissions_source(const PermissionCatalog& catalog, const AccessProfile& profile,
                                    const ExpandedTable& table) {
  // Two pools, because the catalog and the table are rebuilt from separate token and name arrays.
  Pools catalog_pools, table_pools;
  std::ostringstream out;
  out << "// Generated by velmora_manifest_generator from manifest/capabilities and\n"
         "// manifest/profile.json; edit those instead.\n"
         "#include <array>\n"
         "#include <cstdint>\n"
         "#include <limits>\n\n"
         "#include \"permission_rows.h\"\n"
         "#include \"permissions.h\"\n\n"
         "namespace velmora::manifest {\n"
         "namespace {\n\n";
  write_catalog(out, catalog, catalog_pools);
  write_table(out, profile, table, table_pools);
  // The local-content flag goes into the generated call as a literal. The remote URL pattern is
  // left as a parameter that the caller of build_permission_table supplies at run time.
  out << "\n}  // namespace\n\n"
         "PermissionCatalog build_permission_catalog() {\n"
         "  return catalog_from_rows(\n"
         "      {catalog_entries, catalog_rules, catalog_groups, catalog_names, catalog_scope_tokens});\n"
         "}\n\n"
         "Result<PermissionTable> build_permission_table(std::string_view remote_url_pattern) {\n"
         "  return table_from_rows({table_keys, table_window_patterns, table_webview_patterns, "
      << (profile.local_content ? "true" : "false")
      << ",\n                          table_remote_urls, table_global_scopes, table_scope_tokens},\n"
         "                         remote_url_pattern);\n"
         "}\n\n"
         "}  // namespace velmora::manifest\n";
  return out.str();
}

}  // namespace velmora::manifest
