#include "plugins/shell/shell_plugin.h"

namespace velmora {

Result<void> ShellPlugin::initialize(Runtime&, const Json*, CommandSet& commands) {
  commands.add_sync("open", RunOn::worker,
                    arg::fields(arg::required("path", arg::Text{}), arg::optional("with", arg::Text{})),
                    [this](Call&, std::string path, std::optional<std::string> with) -> Result<Json> {
                      // Letting a page name the program would let it choose what runs on the
                      // user's machine; links always go to the desktop's default handler.
                      if (with)
                        return fail(
                            "opening with a chosen program is not supported: links open with the desktop's default "
                            "handler");
                      if (auto opened = open_url_(path); !opened) return std::unexpected(opened.error());
                      return nullptr;
                    });
  return {};
}

}  // namespace velmora
