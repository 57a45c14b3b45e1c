#pragma once
// The "shell" plugin: opening links with the desktop's default handler.
// The menu's Support action finds it by `plugin_name`.
#include <functional>

#include "bridge/runtime.h"

namespace velmora {

// Hands a URL to the desktop's default handler, or says why it will not.
using UrlOpener = std::function<Result<void>(std::string_view url)>;

class ShellPlugin final : public Plugin {
 public:
  explicit ShellPlugin(UrlOpener open_url) : open_url_(std::move(open_url)) {}
  static constexpr std::string_view plugin_name = "shell";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;

 private:
  UrlOpener open_url_;
};

}  // namespace velmora
