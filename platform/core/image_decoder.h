#pragma once
// Decoding image files with the toolkit's loaders; the backend supplies one.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/error.h"

namespace velmora {

// Straight RGBA, 8 bits a channel, rows without padding.
struct DecodedImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Sees an image's size before its pixels are allocated; an error refuses it.
using ImageSizeCheck = std::function<Result<void>(std::uint64_t width, std::uint64_t height)>;

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  // PNG, JPEG, GIF, BMP, ICO, … — whatever the installed loaders read.
  // Refusals read "invalid image: …", or are the size check's own error.
  virtual Result<DecodedImage> decode(std::span<const std::uint8_t> bytes, const ImageSizeCheck& check) const = 0;
};

}  // namespace velmora
