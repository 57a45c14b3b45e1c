#pragma once
// The access profile: the one grant of permissions from which the permission
// table is produced. It lives beside the capability files and never reaches
// the running program.
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace velmora::manifest {

struct AccessProfile {
  std::string identifier;
  std::vector<std::string> windows;      // window label patterns
  std::vector<std::string> webviews;     // web-view label patterns
  bool local_content = false;            // grants admit the application's own content
  std::vector<std::string> remote_urls;  // remote URL patterns, each admitting pages it matches
  std::vector<std::string> permissions;  // "entry:item" names, expanded in order
};

// Reads the profile and checks that its grants can admit a caller at all.
Result<AccessProfile> load_profile(const std::filesystem::path& path);

}  // namespace velmora::manifest
