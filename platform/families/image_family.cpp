// "plugin:image|…": images as resource handles, made from pixels, from
// encoded bytes, or from a file the user has made available.
#include "families/families_internal.h"
#include "families/image.h"
#include "plugins/fs/file_resources.h"

namespace velmora {
namespace {

// Bytes sent as a JSON array of numbers 0…255.
Result<std::vector<std::uint8_t>> arg_byte_array(const Call& call, std::string_view name) {
  auto it = call.args.find(name);
  if (it == call.args.end() || it->is_null())
    return fail("invalid args for command: missing required key " + std::string(name));
  auto wrong = fail("invalid args for command: " + std::string(name) + " must be an array of bytes (0-255)");
  if (!it->is_array()) return wrong;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(it->size());
  for (const auto& v : *it) {
    if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255) return wrong;
    bytes.push_back(static_cast<std::uint8_t>(v.get<std::int64_t>()));
  }
  return bytes;
}

// `resolved` has passed the file-system scope check.
Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& resolved) {
  auto file = OpenFile::open(resolved, {.read = true});
  if (!file) return std::unexpected(file.error());
  auto size = (*file)->size();
  if (!size) return std::unexpected(size.error());
  if (*size > max_image_file_bytes)
    return fail("image file too large: " + resolved.string() + " (at most " + std::to_string(max_image_file_bytes) +
                " bytes)");
  return (*file)->read(static_cast<std::size_t>(*size));
}

Result<Json> add_image(Runtime& runtime, const Call& call, Result<std::shared_ptr<Image>> image) {
  if (!image) return std::unexpected(image.error());
  return runtime.resources().add(call.caller.webview_label, std::move(*image));
}

}  // namespace

Result<std::uint32_t> checked_rid(std::uint64_t rid) {
  // Never truncated: a large number must not land on another handle.
  if (rid > UINT32_MAX) return fail("resource id " + std::to_string(rid) + " is invalid");
  return static_cast<std::uint32_t>(rid);
}

Result<std::uint32_t> arg_rid(const Call& call, std::string_view name) {
  auto rid = arg_u64(call, name);
  if (!rid) return std::unexpected(rid.error());
  return checked_rid(*rid);
}

CommandSet image_family(Runtime& runtime) {
  CommandSet set;
  set.add_sync("new", RunOn::worker, [&runtime](Call& call) -> Result<Json> {
    auto rgba = arg_byte_array(call, "rgba");
    if (!rgba) return std::unexpected(rgba.error());
    auto width = arg_u64(call, "width");
    if (!width) return std::unexpected(width.error());
    auto height = arg_u64(call, "height");
    if (!height) return std::unexpected(height.error());
    return add_image(runtime, call, image_from_rgba(std::move(*rgba), *width, *height));
  });
  // The encoded file as the raw body (a Uint8Array or ArrayBuffer as the
  // arguments), or as {bytes: [...]}.
  set.add_sync("from_bytes", RunOn::worker, [&runtime](Call& call) -> Result<Json> {
    if (call.raw_body) return add_image(runtime, call, decode_image(runtime.image_decoder(), call.raw));
    auto bytes = arg_byte_array(call, "bytes");
    if (!bytes) return std::unexpected(bytes.error());
    return add_image(runtime, call, decode_image(runtime.image_decoder(), *bytes));
  });
  // A page-chosen path is read only where the user has given access (a
  // dialog pick or a drop), the same rule the file-system commands follow.
  set.add_sync("from_path", RunOn::worker, [&runtime](Call& call) -> Result<Json> {
    auto path = arg_string(call, "path");
    if (!path) return std::unexpected(path.error());
    auto allowed = runtime.granted_paths().authorize(call, *path);
    if (!allowed) return std::unexpected(allowed.error());
    auto bytes = read_image_file(*allowed);
    if (!bytes) return std::unexpected(bytes.error());
    return add_image(runtime, call, decode_image(runtime.image_decoder(), *bytes));
  });
  set.add("rgba", RunOn::worker, [&runtime](Call&& call) {
    auto rid = arg_rid(call, "rid");
    if (!rid) return call.reply.reject(rid.error().message);
    auto image = runtime.resources().get<Image>(*rid);
    if (!image) return call.reply.reject(image.error().message);
    call.reply.resolve_bytes((*image)->rgba());
  });
  set.add_sync("size", RunOn::main, [&runtime](Call& call) -> Result<Json> {
    auto rid = arg_rid(call, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto image = runtime.resources().get<Image>(*rid);
    if (!image) return std::unexpected(image.error());
    return Json{{"width", (*image)->width()}, {"height", (*image)->height()}};
  });
  return set;
}

}  // namespace velmora
