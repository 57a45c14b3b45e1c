// "plugin:resources|…": native objects that a page holds by resource id.
#include <limits>

#include "families/families_internal.h"

namespace velmora {

CommandSet resources_family(Runtime& runtime) {
  CommandSet set;
  ResourceTable& table = runtime.resources();
  // On a worker: releasing a resource may flush it to disk (a store with
  // unsaved changes is saved as it goes).
  set.add_sync("close", RunOn::worker, [&table](Call& call) -> Result<Json> {
    auto rid = arg_u64(call, "rid");
    if (!rid) return std::unexpected(rid.error());
    if (*rid > std::numeric_limits<std::uint32_t>::max())
      return fail("resource id " + std::to_string(*rid) + " is invalid");
    if (auto ok = table.close(static_cast<std::uint32_t>(*rid)); !ok) return std::unexpected(ok.error());
    return nullptr;
  });
  return set;
}

}  // namespace velmora
