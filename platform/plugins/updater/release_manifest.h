#pragma once
// The release manifest that the update endpoint serves, and the choice of
// the entry for this build.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/semver.h"

namespace velmora {

struct Release {
  SemVer version;
  std::string version_text;  // as the manifest wrote it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of the update archive, https
  std::string signature;  // base64 of a minisign signature file
  Json raw;               // the whole manifest
};

// The target keys this build looks for, most specific first:
// "<os>-<arch>-app", then "<os>-<arch>".
std::vector<std::string> update_targets();

// Answers nothing when the manifest's version is not newer than `current`;
// the archive entry is only looked for when it is.
Result<std::optional<Release>> parse_release_manifest(std::string_view text, const SemVer& current,
                                                      const std::vector<std::string>& targets);

}  // namespace velmora
