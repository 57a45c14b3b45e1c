// Images as resources: made from pixels, decoded from real encoded files,
// read from disk only inside the file-system scope.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "families/families_internal.h"
#include "families/image.h"
#include "headless_runtime.h"
#include "temp_dir.h"

namespace velmora {
namespace {

using testing_support::PluginHost;
using testing_support::invoke;
using testing_support::invoke_raw;
using Bytes = std::vector<std::uint8_t>;

// A 3 × 2 image with distinct, partly transparent pixels.
Bytes sample_rgba() {
  // Six pixels of four bytes each, pixel i being (40i, 255 − i, 7, 100 + i), so 24 bytes in all;
  // pixel 2, for example, is (80, 253, 7, 102), and no alpha reaches 255.
  Bytes px;
  for (std::uint8_t i = 0; i < 6; ++i) px.insert(px.end(), {std::uint8_t(40 * i), std::uint8_t(255 - i), 7, std::uint8_t(100 + i)});
  return px;
}

// Encodes pixels with the system's own encoders.
Bytes encode(const Bytes& rgba, int width, int height, const char* type, bool alpha = true) {
  // Rows of a pixbuf may be padded, so the copy below steps by the rowstride, not by width ×
  // channels.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guint8* dst = gdk_pixbuf_get_pixels(pixbuf);
  const int channels = alpha ? 4 : 3;
  // The source always advances four bytes per pixel; without alpha the fourth byte is skipped, so
  // the same RGBA input serves both layouts.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) dst[y * stride + x * channels + c] = rgba[(y * width + x) * 4 + c];
  gchar* buffer = nullptr;
  gsize size = 0;
  // EXPECT rather than ASSERT: gtest's fatal assertions need a function that returns void, and
  // this one returns bytes.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  g_object_unref(pixbuf);
  Bytes out(buffer, buffer + size);
  // The buffer comes from GLib's allocator, so it is copied out and then released with g_free.
  g_free(buffer);
  return out;
}

// Bitwise reflected CRC-32 with PNG's polynomial; 0u - (c & 1u) is all ones only when the low bit
// is set, so the polynomial is XORed in just then.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A real PNG whose header claims another size: what a decompression bomb
// looks like to the decoder before any pixel is read.
Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
  // In a PNG the 8-byte signature precedes the IHDR chunk: length at 12 − 4, type at 12, width at
  // 16, height at 20, 13 data bytes, and its CRC at 29. The CRC is recomputed so the decoder reads
  // the header as valid.
  Bytes png = encode(sample_rgba(), 3, 2, "png");
  auto put = [&png](std::size_t at, std::uint32_t v) {
    // Big-endian: 60000 = 0x0000EA60 becomes 00 00 EA 60.
    for (int i = 0; i < 4; ++i) png[at + i] = std::uint8_t(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  put(29, crc32(png.data() + 12, 17));  // the IHDR chunk's type and data
  return png;
}

// Each test gets a fresh host and a command set bound to it, so resource counts start from zero.
class ImageFamily : public ::testing::Test {
 protected:
  ImageFamily() {
    runtime_ = std::make_unique<PluginHost>();
    set_ = image_family(*runtime_);
  }
  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  Json size_of(const Json& rid) { return invoke(set_, "size", {{"rid", rid}}).value; }

  std::unique_ptr<PluginHost> runtime_;
  CommandSet set_;
  TempDir temp_{"velmora-image"};
  // Declared after temp_, so temp_ is built before this reference to its path is bound.
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(ImageFamily, NewKeepsThePixelsAndChecksTheirCountAgainstTheSize) {
  Bytes px = sample_rgba();
  auto made = invoke(set_, "new", {{"rgba", px}, {"width", 3}, {"height", 2}});
  ASSERT_TRUE(made.ok) << made.error();
  EXPECT_EQ(size_of(made.value), (Json{{"width", 3}, {"height", 2}}));
  auto rgba = invoke(set_, "rgba", {{"rid", made.value}});
  ASSERT_TRUE(rgba.ok);
  EXPECT_EQ(Bytes(rgba.body.begin(), rgba.body.end()), px);

  struct Bad {
    Json args;
    std::string error;
  };
  // 24 bytes against 2 × 2 × 4 = 16; 16384 × 16384 keeps each side at its limit but its pixel
  // count is far above the pixel limit.
  const Bad cases[] = {
      {{{"rgba", px}, {"width", 2}, {"height", 2}}, "invalid image: 24 bytes of RGBA for 2x2 pixels (expected 16)"},
      {{{"rgba", Bytes{}}, {"width", 0}, {"height", 2}}, "invalid image: width and height must be positive"},
      {{{"rgba", Bytes{}}, {"width", 16384}, {"height", 16384}}, "image too large: 16384x16384"},
      {{{"rgba", {1, 2, 256, 4}}, {"width", 1}, {"height", 1}}, "invalid args for command: rgba must be an array of bytes (0-255)"},
      {{{"rgba", "AAAA"}, {"width", 1}, {"height", 1}}, "invalid args for command: rgba must be an array of bytes (0-255)"},
      {{{"rgba", px}, {"width", -3}, {"height", 2}}, "invalid args for command: width must be a non-negative integer"},
      {{{"rgba", px}, {"width", 3}}, "invalid args for command: missing required key height"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = invoke(set_, "new", c.args);
    EXPECT_FALSE(answer.ok);
    // A prefix match, since some refusals go on with detail.
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  // Only the image made at the start of the test remains.
  EXPECT_EQ(runtime_->resources().size(), 1u) << "a refused image leaves no resource behind";
}

TEST_F(ImageFamily, DecodesEncodedFilesToRgba) {
  Bytes px = sample_rgba();
  // PNG is lossless with alpha: the pixels come back exactly.
  auto png = invoke_raw(set_, "from_bytes", encode(px, 3, 2, "png"));
  ASSERT_TRUE(png.ok) << png.error();
  auto rgba = invoke(set_, "rgba", {{"rid", png.value}});
  EXPECT_EQ(Bytes(rgba.body.begin(), rgba.body.end()), px);

  // JPEG has no alpha: the decoder adds an opaque channel. Sent as a JSON array.
  auto jpeg = invoke(set_, "from_bytes", {{"bytes", encode(px, 3, 2, "jpeg", false)}});
  ASSERT_TRUE(jpeg.ok) << jpeg.error();
  EXPECT_EQ(size_of(jpeg.value), (Json{{"width", 3}, {"height", 2}}));
  auto opaque = invoke(set_, "rgba", {{"rid", jpeg.value}});
  ASSERT_EQ(opaque.body.size(), 24u);
  // Indices 3, 7, …, 23 are the six alpha bytes; the colour bytes are not compared because JPEG is
  // lossy.
  for (std::size_t i = 3; i < 24; i += 4) EXPECT_EQ(std::uint8_t(opaque.body[i]), 255);
}

TEST_F(ImageFamily, RejectsBadBytesAndOversizedImagesBeforeAllocating) {
  Bytes png = encode(sample_rgba(), 3, 2, "png");
  // 40 bytes keep the signature and the whole 33-byte header span but cut into the chunk after it.
  Bytes truncated(png.begin(), png.begin() + 40);
  struct Bad {
    std::string what;
    Bytes bytes;
    std::string error;
  };
  // 60000 is above the side limit; 8000 × 8000 = 64,000,000 pixels keeps each side within it but
  // exceeds the pixel limit, and both are judged from the header alone.
  const Bad cases[] = {
      {"nothing", {}, "invalid image: no bytes"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "invalid image: "},
      {"a truncated PNG", truncated, "invalid image: "},
      {"a 60000 x 60000 claim", png_claiming(60000, 60000), "image too large: 60000x60000"},
      {"a 8000 x 8000 claim", png_claiming(8000, 8000), "image too large: 8000x8000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = invoke_raw(set_, "from_bytes", c.bytes);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
  }
  EXPECT_EQ(runtime_->resources().size(), 0u);
  EXPECT_EQ(invoke(set_, "from_bytes", Json::object()).error(), "invalid args for command: missing required key bytes");
}

// Which paths from_path may read is the file-system scope's table (with
// every other command that takes a path); here, what it makes of a file.
TEST_F(ImageFamily, FromPathDecodesAPickedFile) {
  auto picked = write("picked.png", encode(sample_rgba(), 3, 2, "png"));
  // Only this absolute path is granted.
  runtime_->granted_paths().grant(picked, false);

  auto ok = invoke(set_, "from_path", {{"path", picked.string()}});
  ASSERT_TRUE(ok.ok) << ok.error();
  EXPECT_EQ(size_of(ok.value), (Json{{"width", 3}, {"height", 2}}));
  // The same file named relatively does not match the grant and is refused.
  EXPECT_EQ(invoke(set_, "from_path", {{"path", "picked.png"}}).error(), "forbidden path: picked.png");
  // A picked file that is not an image is refused as such.
  auto text = write("notes.txt", Bytes{'h', 'i'});
  runtime_->granted_paths().grant(text, false);
  EXPECT_TRUE(invoke(set_, "from_path", {{"path", text.string()}}).error().starts_with("invalid image: "));
}

TEST_F(ImageFamily, HandlesAreReleasedByClosingAndCheckedForKind) {
  auto made = invoke(set_, "new", {{"rgba", sample_rgba()}, {"width", 3}, {"height", 2}});
  const auto rid = made.value.get<std::uint32_t>();
  struct NotAnImage final : Resource {};
  // A resource of another kind, registered for the "main" webview that dispatch calls from.
  const auto other = runtime_->resources().add({.webview_label = "main"}, std::make_shared<NotAnImage>());

  EXPECT_EQ(invoke(set_, "size", {{"rid", other}}).error(), "resource id " + std::to_string(other) + " is not of the expected kind");
  EXPECT_EQ(invoke(set_, "rgba", {{"rid", "1"}}).error(), "invalid args for command: rid must be a non-negative integer");
  // 1 << 40 = 1099511627776; the error shows the full number, not a value cut to 32 bits.
  EXPECT_EQ(invoke(set_, "size", {{"rid", 1ull << 40}}).error(), "resource id 1099511627776 is invalid");
  // Once closed, the id is refused by both commands.
  ASSERT_TRUE(runtime_->resources().close(rid));
  EXPECT_EQ(invoke(set_, "size", {{"rid", rid}}).error(), "resource id " + std::to_string(rid) + " is invalid");
  EXPECT_EQ(invoke(set_, "rgba", {{"rid", rid}}).error(), "resource id " + std::to_string(rid) + " is invalid");
}

}  // namespace
}  // namespace velmora
