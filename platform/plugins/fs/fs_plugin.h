#pragma once
// The "fs" plugin: file access limited to what the user picks.
#include <filesystem>

#include "bridge/runtime.h"

namespace velmora {

class FsPlugin final : public Plugin {
 public:
  static constexpr std::string_view plugin_name = "fs";
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(Runtime& runtime, const Json* settings, CommandSet& commands) override;

  // The runtime's granted paths answer for this plugin's calls.
  Result<std::filesystem::path> authorize(const Call& call, const std::filesystem::path& path) const;

 private:
  Runtime* runtime_ = nullptr;
};

}  // namespace velmora
