#pragma once
// Images a page holds as resource handles: straight RGBA, 8 bits a channel,
// rows without padding.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bridge/hubs.h"
#include "core/error.h"
#include "core/image_decoder.h"

namespace velmora {

// Larger images are refused before their pixels are allocated: a few bytes
// of a compressed file can claim gigabytes of pixels.
inline constexpr std::uint32_t max_image_side = 16384;
inline constexpr std::uint64_t max_image_pixels = 32ull << 20;  // 128 MiB of RGBA
// Encoded files read from disk are not read past this size.
inline constexpr std::uint64_t max_image_file_bytes = 64ull << 20;

class Image final : public Resource {
 public:
  Image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }

 private:
  std::uint32_t width_, height_;
  std::vector<std::uint8_t> rgba_;
};

Result<void> check_image_size(std::uint64_t width, std::uint64_t height);
// Pixels as given; their count must be exactly width × height × 4.
Result<std::shared_ptr<Image>> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint64_t width,
                                               std::uint64_t height);
// An encoded file (PNG, JPEG, …), within the size limits above.
Result<std::shared_ptr<Image>> decode_image(const ImageDecoder& decoder, std::span<const std::uint8_t> bytes);

}  // namespace velmora
