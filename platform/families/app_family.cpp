// "plugin:app|…": what the page may learn about the application.
#include "families/families_internal.h"

namespace velmora {

CommandSet app_family(Runtime& runtime) {
  CommandSet set;
  const AppContext& ctx = runtime.context();
  set.add_sync("version", RunOn::main, [&ctx](Call&) -> Result<Json> { return ctx.config.version; });
  set.add_sync("name", RunOn::main, [&ctx](Call&) -> Result<Json> { return ctx.config.product_name; });
  set.add_sync("identifier", RunOn::main, [&ctx](Call&) -> Result<Json> { return ctx.config.identifier; });
  set.add_sync("shell_version", RunOn::main, [](Call&) -> Result<Json> { return std::string(shell_version); });
  // The kind of bundle this program runs from; a build tree or plain install
  // on Linux is not a packaged bundle.
  set.add_sync("bundle_type", RunOn::main, [](Call&) -> Result<Json> { return nullptr; });
  return set;
}

}  // namespace velmora
