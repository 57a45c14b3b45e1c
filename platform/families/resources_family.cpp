// "plugin:resources|…": native objects that a page holds by resource id.
#include "families/families_internal.h"

namespace velmora {

CommandSet resources_family(Runtime& runtime) {
  CommandSet set;
  ResourceTable& table = runtime.resources();
  // On a worker: releasing a resource may flush it to disk (a store with
  // unsaved changes is saved as it goes).
  set.add_sync("close", RunOn::worker, arg::fields(arg::required("rid", arg::Rid{})),
               [&table](Call&, std::uint32_t rid) -> Result<Json> {
                 if (auto ok = table.close(rid); !ok) return std::unexpected(ok.error());
                 return nullptr;
               });
  return set;
}

}  // namespace velmora
