#pragma once
// Writes the C++ source that builds the catalog and the permission table from
// constants (see permission_rows.h for the shape of the rows).
#include <string>

#include "access_profile.h"
#include "core/access.h"
#include "expand.h"

namespace velmora::manifest {

std::string emit_permissions_source(const PermissionCatalog& catalog, const AccessProfile& profile,
                                    const ExpandedTable& table);

}  // namespace velmora::manifest
