#include "plugins/shell/shell_plugin.h"

namespace velmora {

Result<void> ShellPlugin::initialize(Runtime&, const Json*, CommandSet& commands) {
  commands.add_sync("open", RunOn::worker, [this](Call& call) -> Result<Json> {
    auto path = arg_string(call, "path");
    if (!path) return std::unexpected(path.error());
    auto with = arg_optional_string(call, "with");
    if (!with) return std::unexpected(with.error());
    // Letting a page name the program would let it choose what runs on the
    // user's machine; links always go to the desktop's default handler.
    if (*with)
      return fail("opening with a chosen program is not supported: links open with the desktop's default handler");
    if (auto opened = open_url_(*path); !opened) return std::unexpected(opened.error());
    return nullptr;
  });
  return {};
}

}  // namespace velmora
