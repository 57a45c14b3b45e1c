#pragma once
// Produced at build time by the manifest generator from the capability files
// and the access profile in this folder.
#include <string_view>

#include "core/access.h"
#include "core/error.h"

namespace velmora::manifest {

PermissionCatalog build_permission_catalog();

// Compiles every window-label pattern and remote URL pattern of the table;
// fails when one of them does not compile.
Result<PermissionTable> build_permission_table(std::string_view remote_url_pattern);

}  // namespace velmora::manifest
