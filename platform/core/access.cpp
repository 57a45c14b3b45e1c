/*
 * Picks the grants that admit a call: a denied entry for the key wins outright, then each allowed
 * grant must match both the caller's origin and one of its label patterns.
 */
#include "core/access.h"

namespace velmora {

std::vector<const CommandGrant*> find_grants(const PermissionTable& table, std::string_view key,
                                             std::string_view window_label, std::string_view webview_label,
                                             const CallerClass& caller) {
  std::vector<const CommandGrant*> admitted;
  if (table.denied.contains(key)) return admitted;
  auto it = table.allowed.find(key);
  if (it == table.allowed.end()) return admitted;
  for (const auto& grant : it->second) {
    bool origin_ok = std::visit(
        [&](const auto& o) {
          // A local grant admits only local callers; a remote one needs a remote caller whose
          // known URL matches, so a caller without a URL never passes.
          if constexpr (std::is_same_v<std::decay_t<decltype(o)>, LocalOrigin>) {
            return caller.local;
          } else {
            return !caller.local && caller.url && o.url_pattern.matches(*caller.url);
          }
        },
        grant.origin);
    if (!origin_ok) continue;
    bool label_ok = false;
    // One match in either list suffices; a grant with both lists empty admits nobody.
    for (const auto& p : grant.webview_patterns) label_ok = label_ok || p.matches(webview_label);
    for (const auto& p : grant.window_patterns) label_ok = label_ok || p.matches(window_label);
    if (label_ok) admitted.push_back(&grant);
  }
  return admitted;
}

}  // namespace velmora
