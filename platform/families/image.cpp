/*
 * Checks image dimensions against the limits in image.h and wraps RGBA pixels, given directly or
 * decoded, in shared Image resources; both paths go through check_image_size.
 */
#include "families/image.h"

#include <string>

namespace velmora {

Result<void> check_image_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fail("invalid image: width and height must be positive");
  // 8192x4096 is exactly max_image_pixels and passes; 16384x16384 is within the side limit but has
  // 268435456 pixels and is refused.
  if (width > max_image_side || height > max_image_side || width * height > max_image_pixels)
    return fail("image too large: " + std::to_string(width) + "x" + std::to_string(height) + " (at most " +
                std::to_string(max_image_side) + " pixels a side and " + std::to_string(max_image_pixels) +
                " pixels in all)");
  return {};
}

Result<std::shared_ptr<Image>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                               std::uint64_t height) {
  if (auto ok = check_image_size(width, height); !ok) return std::unexpected(ok.error());
  // This is compared only after the size check, so width * height * 4 stays within 128 MiB and the
  // casts below fit 32 bits.
  if (rgba.size() != width * height * 4)
    return fail("invalid image: " + std::to_string(rgba.size()) + " bytes of RGBA for " + std::to_string(width) +
                "x" + std::to_string(height) + " pixels (expected " + std::to_string(width * height * 4) + ")");
  return std::make_shared<Image>(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 std::move(rgba));
}

Result<std::shared_ptr<Image>> decode_image(const ImageDecoder& decoder, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("invalid image: no bytes");
  // check_image_size is handed to the decoder as its dimension check; any error the decoder
  // returns is passed on unchanged.
  auto decoded = decoder.decode(bytes, check_image_size);
  if (!decoded) return std::unexpected(decoded.error());
  return std::make_shared<Image>(decoded->width, decoded->height, std::move(decoded->rgba));
}

}  // namespace velmora
