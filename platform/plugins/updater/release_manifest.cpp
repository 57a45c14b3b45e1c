/*
 * Reads an update manifest in JSON, decides whether its version is newer than a given one, and
 * picks the archive url and signature for this build. The platform keys for this build come from
 * compile-time checks of the operating system and architecture. When there is no platforms object,
 * the archive is taken from the top level; otherwise it comes from the first target key present in
 * platforms. optional_text and take_archive turn every malformed field into a failure.
 */
#include "plugins/updater/release_manifest.h"

namespace velmora {
namespace {

constexpr std::string_view operating_system() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

constexpr std::string_view architecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

// An absent or null key gives an empty optional, a string gives its value, and any other type
// fails.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("the update manifest's ") + key + " is not a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<void> take_archive(const Json& entry, std::string_view where, Release& release) {
  if (!entry.is_object()) return fail("the update manifest's " + std::string(where) + " is not an object");
  auto url = optional_text(entry, "url");
  auto signature = optional_text(entry, "signature");
  if (!url) return std::unexpected(url.error());
  if (!signature) return std::unexpected(signature.error());
  // Both fields are required and the url must be https; the signature is not decoded here.
  if (!*url || !*signature)
    return fail("the update manifest's " + std::string(where) + " lacks the archive url or its signature");
  if (!(*url)->starts_with("https://")) return fail("the update archive's url is not https: " + **url);
  release.url = std::move(**url);
  release.signature = std::move(**signature);
  return {};
}

}  // namespace

// On 64-bit x86 Linux this gives "linux-x86_64-app", then "linux-x86_64".
std::vector<std::string> update_targets() {
  std::string base = std::string(operating_system()) + "-" + std::string(architecture());
  return {base + "-app", base};
}

Result<std::optional<Release>> parse_release_manifest(std::string_view text, const SemVer& current,
                                                      const std::vector<std::string>& targets) {
  Release release;
  auto raw = parse_json(text);
  if (!raw) return fail("the update manifest is not valid JSON: " + raw.error().message);
  release.raw = std::move(*raw);
  if (!release.raw.is_object()) return fail("the update manifest is not a JSON object");
  auto version = optional_text(release.raw, "version");
  if (!version) return std::unexpected(version.error());
  if (!*version) return fail("the update manifest has no version");
  auto parsed = SemVer::parse(**version);
  if (!parsed) return fail("the update manifest's version is not a semantic version: " + **version);
  // A version equal to or older than current returns nothing before notes, dates or archives are
  // read. In that case a manifest with no entry for this platform is not a failure.
  if (*parsed <= current) return std::optional<Release>{};
  release.version = std::move(*parsed);
  release.version_text = std::move(**version);

  auto notes = optional_text(release.raw, "notes");
  auto date = optional_text(release.raw, "pub_date");
  if (!notes) return std::unexpected(notes.error());
  if (!date) return std::unexpected(date.error());
  release.notes = std::move(*notes);
  release.pub_date = std::move(*date);

  auto platforms = release.raw.find("platforms");
  if (platforms == release.raw.end()) {
    if (auto ok = take_archive(release.raw, "top level", release); !ok) return std::unexpected(ok.error());
    return std::optional<Release>{std::move(release)};
  }
  if (!platforms->is_object()) return fail("the update manifest's platforms is not an object");
  // Targets are tried in order and the first one present decides. A malformed entry fails rather
  // than falling back to the next target.
  for (const auto& target : targets) {
    auto entry = platforms->find(target);
    if (entry == platforms->end()) continue;
    if (auto ok = take_archive(*entry, "platform " + target, release); !ok) return std::unexpected(ok.error());
    return std::optional<Release>{std::move(release)};
  }
  // Lists the keys tried, for example "linux-x86_64-app, linux-x86_64".
  std::string tried;
  for (const auto& target : targets) tried += (tried.empty() ? "" : ", ") + target;
  return fail("the update manifest has no archive for this platform (looked for " + tried + ")");
}

}  // namespace velmora
