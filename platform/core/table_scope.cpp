/*
 * Turns permission-table scope items into path patterns and tests resolved paths against them. A
 * pattern keeps its literal leading components resolved through resolve_for_scope, and the rest as
 * one Glob per component, with "**" held as an empty entry. Matching compares the literal head
 * exactly, then hands the tail to the recursive match_from. TableScope gathers the patterns of the
 * plugin's global lists and of each grant's scope id. allows and denies are separate tests, so how
 * their answers combine is up to the caller.
 */
#include "core/table_scope.h"

#include "core/path_scope.h"

namespace velmora {
namespace fs = std::filesystem;

namespace {

bool has_wildcard(const std::string& component) { return component.find_first_of("*?[") != std::string::npos; }

// Whether pattern components [pi..] match path components [ci..]; "**"
// (nothing in `pattern`) takes any number of whole components.
bool match_from(std::span<const std::optional<Glob>> pattern, std::span<const std::string> path) {
  // Both lists exhausted together is a match; leftover path components are not.
  if (pattern.empty()) return path.empty();
  if (!pattern.front()) {
    // "**" tries every count of skipped components, from none to all. Example: [**, *.txt] against
    // [a, b.txt] fails with skip 0, since *.txt refuses "a". With skip 1, *.txt takes "b.txt".
    for (std::size_t skip = 0; skip <= path.size(); ++skip)
      if (match_from(pattern.subspan(1), path.subspan(skip))) return true;
    return false;
  }
  // A glob takes exactly one component and never crosses a '/'.
  return !path.empty() && pattern.front()->matches(path.front()) && match_from(pattern.subspan(1), path.subspan(1));
}

}  // namespace

Result<fs::path> expand_directory_variable(std::string_view text, const PathService& paths) {
  if (!text.starts_with('$')) return fs::path(text);
  auto slash = text.find('/');
  // Only the text before the first '/' is looked up: "$APPDATA/notes.txt" looks up "$APPDATA".
  auto dir = directory_variable(text.substr(0, slash));
  // An unknown variable keeps the text as it stands. Being relative, it is then refused by
  // from_item's absolute check.
  if (!dir) return fs::path(text);
  auto base = paths.resolve(*dir);
  if (!base) return base;
  if (slash == std::string_view::npos) return *base;
  // relative_path drops a leading root, so "$HOME//etc" gives HOME/etc instead of /etc.
  return *base / fs::path(text.substr(slash + 1)).relative_path();
}

std::optional<PathPattern> PathPattern::from_item(const ScopeItem& item, const PathService& paths) {
  // An item is either a bare string or an object whose "path" member holds the string.
  const Json* text = &item;
  if (item.is_object()) {
    auto it = item.find("path");
    if (it == item.end()) return std::nullopt;
    text = &*it;
  }
  if (!text->is_string()) return std::nullopt;
  auto expanded = expand_directory_variable(text->get_ref<const std::string&>(), paths);
  if (!expanded || !expanded->is_absolute()) return std::nullopt;

  // The literal head is resolved like request paths are, so a directory
  // reached through a symbolic link (a home under /usr/home, say) still
  // matches; the wildcard tail is matched component by component.
  fs::path head = "/";
  std::vector<std::optional<Glob>> rest;
  for (const auto& part : expanded->relative_path()) {
    auto s = part.string();
    if (s.empty() || s == ".") continue;
    if (rest.empty() && !has_wildcard(s)) {
      head /= part;
      continue;
    }
    // Only a component that is exactly "**" spans many levels; "a**" compiles as a one-component
    // glob.
    if (s == "**") {
      rest.emplace_back(std::nullopt);
      continue;
    }
    auto glob = Glob::compile(s);
    if (!glob) return std::nullopt;
    rest.emplace_back(std::move(*glob));
  }
  auto resolved = resolve_for_scope(head);
  // A head that cannot be resolved makes the whole item match nothing.
  if (resolved.empty()) return std::nullopt;
  PathPattern p;
  for (const auto& part : resolved) p.base_.push_back(part);
  p.rest_ = std::move(rest);
  return p;
}

bool PathPattern::matches(const fs::path& resolved) const {
  std::vector<std::string> parts;
  for (const auto& part : resolved) parts.push_back(part.string());
  // A path shorter than the head cannot lie under it; with no wildcards rest_ is empty, so only
  // the head itself matches.
  if (parts.size() < base_.size()) return false;
  for (std::size_t i = 0; i < base_.size(); ++i)
    if (parts[i] != base_[i].string()) return false;
  return match_from(rest_, std::span<const std::string>(parts).subspan(base_.size()));
}

TableScope::TableScope(const PermissionTable& table, std::string_view plugin,
                       std::span<const CommandGrant* const> grants, const PathService& paths) {
  if (auto global = table.global_scopes.find(plugin); global != table.global_scopes.end()) add(global->second, paths);
  for (const auto* grant : grants) {
    // A grant without a scope id, or with one not in command_scopes, adds nothing.
    if (!grant->scope_id) continue;
    if (auto lists = table.command_scopes.find(*grant->scope_id); lists != table.command_scopes.end())
      add(lists->second, paths);
  }
}

void TableScope::add(const ScopeLists& lists, const PathService& paths) {
  for (const auto& item : lists.allow)
    if (auto p = PathPattern::from_item(item, paths)) allow_.push_back(std::move(*p));
  for (const auto& item : lists.deny)
    if (auto p = PathPattern::from_item(item, paths)) deny_.push_back(std::move(*p));
}

bool TableScope::allows(const fs::path& resolved) const {
  for (const auto& p : allow_)
    if (p.matches(resolved)) return true;
  return false;
}

bool TableScope::denies(const fs::path& resolved) const {
  for (const auto& p : deny_)
    if (p.matches(resolved)) return true;
  return false;
}

}  // namespace velmora
