/*
 * Loads the permission catalog from a folder of JSON files, one entry per file, and resolves names
 * within it. read_entry builds an entry in a fixed order: allow and deny rules generated per
 * command, then scope rules and groups generated per directory word, then spelled-out rules that
 * may replace generated ones, then named groups and an optional default group. load_catalog reads
 * the files in sorted order and requires each file to be named after its key. Only after every
 * file is read does it run check_members, which resolves each group member through split_reference
 * and find_item, so a member may refer to an entry from a file read later. Malformed input is
 * thrown as DataError inside the catching call, which is given the file's path.
 */
#include "catalog_source.h"

#include <algorithm>
#include <map>

#include "data_file.h"

namespace velmora::manifest {
namespace {

// Rule names use dashes where command names use underscores: "read_file" becomes "read-file".
std::string dashed(std::string_view command) {
  std::string name(command);
  std::ranges::replace(name, '_', '-');
  return name;
}

// Rejects a second rule with the same identifier, for example from a word listed twice in
// directory_groups, which would generate "scope-WORD" again.
void add_rule(PluginPermissions& entry, PermissionRule rule) {
  std::string name = rule.identifier;
  if (!entry.permissions.emplace(name, std::move(rule)).second)
    throw DataError("the rule \"" + name + "\" is constructed twice");
}

// Rejects a name already taken by a rule, then one already taken by a group; since named groups
// are added after every rule, this catches their clashes with rules, and add_spelled_out_rules
// catches the reverse case.
void add_group(PluginPermissions& entry, std::string name, std::vector<std::string> members) {
  if (entry.permissions.contains(name)) throw DataError("\"" + name + "\" names both a rule and a group");
  PermissionGroup group{name, "", std::move(members)};
  if (!entry.groups.emplace(name, std::move(group)).second)
    throw DataError("the group \"" + name + "\" is defined twice");
}

// The construction rule of the command families.
void add_command_rules(PluginPermissions& entry, const std::vector<std::string>& commands) {
  // Each command yields a pair of rules: "read_file" gives "allow-read-file", which allows it, and
  // "deny-read-file", which denies it.
  for (const auto& command : commands) {
    require_name(command, "_", "commands");
    add_rule(entry, PermissionRule{.identifier = "allow-" + dashed(command), .allowed_commands = {command}});
    add_rule(entry, PermissionRule{.identifier = "deny-" + dashed(command), .denied_commands = {command}});
  }
}

// Rules written out in full: the irregular ones, and those that follow no
// construction rule at all.
void add_spelled_out_rules(PluginPermissions& entry, const Json& rules) {
  if (!rules.is_object()) throw DataError("\"rules\" is not an object");
  for (const auto& [name, body] : rules.items()) {
    require_name(name, "-", "rules");
    if (entry.groups.contains(name)) throw DataError("\"" + name + "\" names both a rule and a group");
    std::string where = "rule \"" + name + "\"";
    require_known_keys(body, {"allowed_commands", "denied_commands"}, where);
    PermissionRule rule{.identifier = name};
    if (body.contains("allowed_commands")) rule.allowed_commands = text_list(body["allowed_commands"], where);
    if (body.contains("denied_commands")) rule.denied_commands = text_list(body["denied_commands"], where);
    for (const auto& command : rule.allowed_commands) require_name(command, "_-", where);
    for (const auto& command : rule.denied_commands) require_name(command, "_-", where);
    // Unlike add_rule, insert_or_assign lets a spelled-out rule replace a generated rule of the
    // same name; the generated ones exist by then because read_entry adds them first.
    entry.permissions.insert_or_assign(name, std::move(rule));
  }
}

std::vector<ScopeItem> path_items(const std::vector<std::string>& variables, std::string_view wildcard) {
  std::vector<ScopeItem> items;
  for (const auto& variable : variables) {
    items.push_back(Json::object({{"path", variable}}));
    if (!wildcard.empty()) items.push_back(Json::object({{"path", variable + std::string(wildcard)}}));
  }
  return items;
}

// Upper-cases ASCII letters only and keeps every other character: "home" gives "$HOME".
std::string default_variable(std::string_view word) {
  std::string variable = "$";
  for (char c : word) variable += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return variable;
}

// Which commands each kind of access grants, and which scope its shallow
// variant names: listing a directory's metadata needs only the directory
// itself, reading or writing needs its direct children too.
struct AccessKind {
  std::string_view kind;
  std::string_view commands_rule;
  std::string_view shallow_scope_suffix;
};
constexpr AccessKind access_kinds[] = {
    {"meta", "read-meta", "-index"},
    {"read", "read-all", ""},
    {"write", "write-all", ""},
};

// Per directory group: the scope rules "scope-WORD" (each variable and its
// direct children), "-index" (the variables alone) and "-recursive" (each
// variable and everything below it), and the six groups that pair an access
// kind with one of them.
void add_directory_groups(PluginPermissions& entry, const Json& words, const Json& variables_by_word) {
  // Each word's entry is erased once that word is used, so whatever remains after the loop names a
  // word that has no directory group.
  std::map<std::string, std::vector<std::string>, std::less<>> own_variables;
  if (!variables_by_word.is_null()) {
    if (!variables_by_word.is_object()) throw DataError("\"directory_variables\" is not an object");
    for (const auto& [word, list] : variables_by_word.items())
      own_variables[word] = text_list(list, "directory variables of \"" + word + "\"");
  }
  for (const auto& word : text_list(words, "directory_groups")) {
    require_name(word, "", "directory_groups");
    auto own = own_variables.find(word);
    std::vector<std::string> variables =
        own != own_variables.end() ? own->second : std::vector<std::string>{default_variable(word)};
    if (own != own_variables.end()) own_variables.erase(own);

    const std::string scope = "scope-" + word;
    add_rule(entry, PermissionRule{.identifier = scope, .scope_allow = path_items(variables, "/*")});
    add_rule(entry, PermissionRule{.identifier = scope + "-index", .scope_allow = path_items(variables, "")});
    add_rule(entry, PermissionRule{.identifier = scope + "-recursive", .scope_allow = path_items(variables, "/**")});
    for (const auto& access : access_kinds) {
      const std::string group = "allow-" + word + "-" + std::string(access.kind);
      add_group(entry, group, {std::string(access.commands_rule), scope + std::string(access.shallow_scope_suffix)});
      add_group(entry, group + "-recursive", {std::string(access.commands_rule), scope + "-recursive"});
    }
  }
  if (!own_variables.empty())
    throw DataError("\"directory_variables\" names \"" + own_variables.begin()->first +
                    "\", which is no directory group");
}

std::pair<std::string, PluginPermissions> read_entry(const Json& doc) {
  require_known_keys(doc, {"key", "commands", "rules", "directory_groups", "directory_variables", "groups", "default"},
                     "the file");
  if (!doc.contains("key") || !doc["key"].is_string()) throw DataError("\"key\" is missing or not a text");
  std::string key = doc["key"].get<std::string>();
  require_name(key, "-:", "key");

  PluginPermissions entry;
  // Order matters: generated rules come first so spelled-out rules can replace them, and named
  // groups come last so add_group sees every rule name.
  if (doc.contains("commands")) add_command_rules(entry, text_list(doc["commands"], "commands"));
  if (doc.contains("directory_groups"))
    add_directory_groups(entry, doc["directory_groups"], doc.value("directory_variables", Json()));
  else if (doc.contains("directory_variables"))
    throw DataError("\"directory_variables\" without \"directory_groups\"");
  if (doc.contains("rules")) add_spelled_out_rules(entry, doc["rules"]);
  if (doc.contains("groups")) {
    if (!doc["groups"].is_object()) throw DataError("\"groups\" is not an object");
    for (const auto& [name, members] : doc["groups"].items()) {
      require_name(name, "-", "groups");
      add_group(entry, name, text_list(members, "group \"" + name + "\""));
    }
  }
  // Kept apart from groups under the fixed identifier "default"; find_item resolves that name to
  // it before looking in groups.
  if (doc.contains("default"))
    entry.default_group = PermissionGroup{"default", "", text_list(doc["default"], "default")};
  return {std::move(key), std::move(entry)};
}

// Every member must name something; the expansion would otherwise fail only
// once a profile happens to reach the broken group.
Result<> check_members(const PermissionCatalog& catalog) {
  // A member without a colon is looked up in its own entry; "fs:read-all" is looked up as
  // "read-all" in the entry "fs". Only the first unresolved member is reported, the default group
  // checked before the other groups.
  for (const auto& [key, entry] : catalog) {
    auto check_group = [&](const PermissionGroup& group) -> Result<> {
      for (const auto& member : group.members) {
        auto reference = split_reference(member);
        auto [entry_key, item] = reference ? *reference : std::pair<std::string_view, std::string_view>{key, member};
        if (!find_item(catalog, entry_key, item))
          return fail("\"" + key + "\": the group \"" + group.identifier + "\" names \"" + member +
                      "\", which is no rule or group of \"" + std::string(entry_key) + "\"");
      }
      return {};
    };
    if (entry.default_group) {
      if (auto checked = check_group(*entry.default_group); !checked) return checked;
    }
    for (const auto& [name, group] : entry.groups) {
      if (auto checked = check_group(group); !checked) return checked;
    }
  }
  return {};
}

// "plugin:sql" gives "plugin-sql.json".
std::string file_name_for(std::string_view key) {
  std::string name(key);
  std::ranges::replace(name, ':', '-');
  return name + ".json";
}

}  // namespace

Result<PermissionCatalog> load_catalog(const std::filesystem::path& capabilities_dir) {
  std::error_code error;
  std::vector<std::filesystem::path> files;
  // With an error_code the iterator reports failure by ending the loop and setting `error`, which
  // is checked once the loop is done; only .json files are taken.
  for (const auto& file : std::filesystem::directory_iterator(capabilities_dir, error)) {
    if (file.path().extension() == ".json") files.push_back(file.path());
  }
  if (error) return fail(capabilities_dir.string() + ": " + error.message());
  // Sorting makes the load order, and so which error is reported first, the same on every run
  // whatever order the folder lists its files in.
  std::ranges::sort(files);

  PermissionCatalog catalog;
  for (const auto& file : files) {
    auto entry = catching<std::pair<std::string, PluginPermissions>>(
        file.string(), [&] { return read_entry(read_json_file(file)); });
    if (!entry) return std::unexpected(entry.error());
    // Each file must be named after its key, so two files in one folder cannot carry the same key
    // and the emplace below never meets a duplicate.
    if (file.filename() != file_name_for(entry->first))
      return fail(file.string() + ": the entry \"" + entry->first + "\" belongs in " + file_name_for(entry->first));
    catalog.emplace(std::move(entry->first), std::move(entry->second));
  }
  if (auto checked = check_members(catalog); !checked) return std::unexpected(checked.error());
  return catalog;
}

// "default" is resolved specially, then groups are searched before rules; the loaders reject a
// name used for both. Exactly one of the two pointers is set, and both point into the catalog, so
// they stay valid only while it is unchanged.
std::optional<CatalogItem> find_item(const PermissionCatalog& catalog, std::string_view entry_key,
                                     std::string_view item) {
  auto entry = catalog.find(entry_key);
  if (entry == catalog.end()) return std::nullopt;
  const PluginPermissions& permissions = entry->second;
  if (item == "default") {
    if (!permissions.default_group) return std::nullopt;
    return CatalogItem{entry->first, nullptr, &*permissions.default_group};
  }
  if (auto group = permissions.groups.find(item); group != permissions.groups.end())
    return CatalogItem{entry->first, nullptr, &group->second};
  if (auto rule = permissions.permissions.find(item); rule != permissions.permissions.end())
    return CatalogItem{entry->first, &rule->second, nullptr};
  return std::nullopt;
}

// Splits at the last colon, so an entry key that itself contains a colon stays whole:
// "plugin:sql:allow-select" gives "plugin:sql" and "allow-select"; a name without a colon yields
// nullopt.
std::optional<std::pair<std::string_view, std::string_view>> split_reference(std::string_view name) {
  auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{name.substr(0, colon), name.substr(colon + 1)};
}

}  // namespace velmora::manifest
