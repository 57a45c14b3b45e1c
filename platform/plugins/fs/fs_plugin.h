#pragma once
// The "fs" plugin: file access limited to what the user picks.
#include <filesystem>

#include "bridge/runtime.h"
#include "plugins/fs/scope.h"

namespace velmora {

class FsPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "fs";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;

  // What the user has picked or dropped; shared with the dialog plugin and
  // anything else that reads a page-chosen path.
  PathScope& scope() { return scope_; }

  // The resolved path when a call may touch `path`: neither the table's
  // scope lists (global and per grant) nor this scope forbid it and at least
  // one of them allows it. Else "forbidden path: " + path. Whatever uses the
  // path opens it with open_admitted, so a link swapped in after this check
  // cannot redirect it.
  Result<std::filesystem::path> authorize(const Call& call, const std::filesystem::path& path) const;

 private:
  Runtime* runtime_ = nullptr;
  PathScope scope_;
};

}  // namespace velmora
