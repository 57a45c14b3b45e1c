#pragma once
// The permission catalog (every permission the families and plugins define)
// and the resolved permission table the command bridge consults on each call.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/patterns.h"

namespace velmora {

// Byte-ordered maps with heterogeneous look-up by string_view.
template <class V>
using NameMap = std::map<std::string, V, std::less<>>;

// A scope item is a JSON value of the same shape: null, bool, integer,
// finite float, string, list, or key-ordered map.
using ScopeItem = Json;

struct ScopeLists {
  std::vector<ScopeItem> allow;
  std::vector<ScopeItem> deny;
  bool operator==(const ScopeLists&) const = default;
};

// ---- catalog ----

struct PermissionRule {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeItem>> scope_allow;
  std::optional<std::vector<ScopeItem>> scope_deny;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PluginPermissions {
  std::optional<PermissionGroup> default_group;
  NameMap<PermissionRule> permissions;
  NameMap<PermissionGroup> groups;
  std::optional<Json> scope_schema;
};

using PermissionCatalog = NameMap<PluginPermissions>;

// ---- table ----

struct LocalOrigin {};
struct RemoteOrigin {
  UrlPattern url_pattern;
};
using CallerOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
  CallerOrigin origin;
};

struct PermissionTable {
  NameMap<std::vector<CommandGrant>> allowed;
  NameMap<std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  NameMap<ScopeLists> global_scopes;
  bool check_own_commands = false;
};

struct AccessControl {
  PermissionCatalog catalog;
  PermissionTable table;
};

// The class of the page that sends a call: the application's own content, or
// a remote page with its URL.
struct CallerClass {
  bool local = false;
  std::optional<Url> url;  // remote callers only; absent when the page's URL is unknown or opaque
};

// The grants that admit a call, in table order; empty when none does.
std::vector<const CommandGrant*> find_grants(const PermissionTable& table, std::string_view key,
                                             std::string_view window_label, std::string_view webview_label,
                                             const CallerClass& caller);

}  // namespace velmora
