#pragma once
// What a page may reach on disk: the files and folders the user has made
// available at run time (picked in an open or save dialog, dropped onto a
// window) and the permission table's "fs" scope lists. Every command that
// takes a page-chosen path asks here, whichever plugin or family serves it,
// so none of them needs to know another's class. Thread-safe.
#include <filesystem>
#include <string_view>

#include "bridge/call.h"
#include "core/access.h"
#include "core/path_scope.h"
#include "core/paths.h"

namespace velmora {

class GrantedPaths {
 public:
  // The table entry whose scope lists govern page-chosen paths.
  static constexpr std::string_view table_plugin = "fs";

  // Both must outlive the service.
  GrantedPaths(const PermissionTable& table, const PathService& paths) : table_(table), paths_(paths) {}

  // The user chose `path` (a folder with everything below it when recursive).
  void grant(const std::filesystem::path& path, bool recursive);

  // The resolved path when a call may touch `path`: neither the table's
  // scope lists (global and those of the call's grants) nor the user's
  // grants forbid it and at least one of them allows it. Else "forbidden
  // path: " + path. Whatever uses the path opens it with open_admitted, so
  // a link swapped in after this check cannot redirect it.
  Result<std::filesystem::path> authorize(const Call& call, const std::filesystem::path& path) const;

 private:
  const PermissionTable& table_;
  const PathService& paths_;
  PathScope granted_;
};

}  // namespace velmora
