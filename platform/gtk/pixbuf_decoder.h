#pragma once
// Image decoding with GdkPixbuf's loaders. Needs no display.
#include "core/image_decoder.h"

namespace velmora {

class PixbufDecoder final : public ImageDecoder {
 public:
  Result<DecodedImage> decode(std::span<const std::uint8_t> bytes, const ImageSizeCheck& check) const override;
};

}  // namespace velmora
