// "plugin:image|…": images as resource handles, made from pixels, from
// encoded bytes, or from a file the user has made available.
#include "families/families_internal.h"
#include "families/image.h"
#include "plugins/fs/file_resources.h"

namespace velmora {
namespace {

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
  return runtime.resources().add(call.caller, std::move(*image));
}

}  // namespace

CommandSet image_family(Runtime& runtime) {
  CommandSet set;
  set.add_sync("new", RunOn::worker,
               arg::fields(arg::required("rgba", arg::Bytes{}), arg::required("width", arg::Count{}),
                           arg::required("height", arg::Count{})),
               [&runtime](Call& call, std::vector<std::uint8_t> rgba, std::uint64_t width, std::uint64_t height) {
                 return add_image(runtime, call, image_from_rgba(std::move(rgba), width, height));
               });
  // The encoded file as the raw body (a Uint8Array or ArrayBuffer as the
  // arguments), or as {bytes: [...]}.
  set.add_sync("from_bytes", RunOn::worker, arg::fields(arg::optional("bytes", arg::Bytes{})),
               [&runtime](Call& call, std::optional<std::vector<std::uint8_t>> bytes) -> Result<Json> {
                 if (call.raw_body) return add_image(runtime, call, decode_image(runtime.image_decoder(), call.raw));
                 if (!bytes) return fail(arg::missing_key("bytes"));
                 return add_image(runtime, call, decode_image(runtime.image_decoder(), *bytes));
               });
  // A page-chosen path is read only where the user has given access (a
  // dialog pick or a drop), the same rule the file-system commands follow.
  set.add_sync("from_path", RunOn::worker, arg::fields(arg::required("path", arg::Text{})),
               [&runtime](Call& call, std::string path) -> Result<Json> {
                 auto allowed = runtime.granted_paths().authorize(call, path);
                 if (!allowed) return std::unexpected(allowed.error());
                 auto bytes = read_image_file(*allowed);
                 if (!bytes) return std::unexpected(bytes.error());
                 return add_image(runtime, call, decode_image(runtime.image_decoder(), *bytes));
               });
  const auto image = arg::fields(arg::required("rid", arg::Held<Image>{&runtime.resources()}));
  set.add("rgba", RunOn::worker, image,
          [](Call&& call, std::shared_ptr<Image> image) {
            // The pixels go out as they lie; the answer keeps the image alive.
            const auto& pixels = image->rgba();
            call.reply.resolve_bytes(std::shared_ptr<const std::vector<std::uint8_t>>(std::move(image), &pixels));
          });
  set.add_sync("size", RunOn::main, image, [](Call&, std::shared_ptr<Image> image) -> Result<Json> {
    return Json{{"width", image->width()}, {"height", image->height()}};
  });
  return set;
}

}  // namespace velmora
