#include "access_profile.h"

#include "data_file.h"

namespace velmora::manifest {
namespace {

AccessProfile read_profile(const Json& doc) {
  require_known_keys(doc, {"identifier", "windows", "webviews", "local_content", "remote_urls", "permissions"},
                     "the profile");
  for (auto key : {"identifier", "windows", "webviews", "local_content", "remote_urls", "permissions"}) {
    if (!doc.contains(key)) throw DataError(std::string("\"") + key + "\" is missing");
  }
  AccessProfile profile;
  profile.identifier = doc["identifier"].get<std::string>();
  profile.windows = text_list(doc["windows"], "windows");
  profile.webviews = text_list(doc["webviews"], "webviews");
  profile.local_content = doc["local_content"].get<bool>();
  profile.remote_urls = text_list(doc["remote_urls"], "remote_urls");
  profile.permissions = text_list(doc["permissions"], "permissions");

  // A grant pair without grants, or grants that name no window or web view,
  // would put keys into the table that nothing can ever call.
  if (!profile.local_content && profile.remote_urls.empty())
    throw DataError("the profile admits neither local content nor any remote URL");
  if (profile.windows.empty() && profile.webviews.empty())
    throw DataError("the profile names no window and no web view");
  return profile;
}

}  // namespace

Result<AccessProfile> load_profile(const std::filesystem::path& path) {
  return catching<AccessProfile>(path.string(), [&] { return read_profile(read_json_file(path)); });
}

}  // namespace velmora::manifest
