/*
 * Decodes image bytes through a GdkPixbuf loader into tightly packed RGBA. A Probe handed to the
 * size-prepared signal checks the announced dimensions before pixels are allocated; when it
 * refuses them, the load is made to give up and decode reports the check's own message instead of
 * the loader's error. A successful result always has four channels and rows of exactly width × 4
 * bytes.
 */
#include "gtk/pixbuf_decoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "gtk/gobject_ptr.h"

namespace velmora {
namespace {

struct Probe {
  const ImageSizeCheck* check;
  bool too_large = false;
  std::string why;
};

// Runs before the loader allocates the pixbuf; a size of 0 × 0 makes the
// loader give up instead.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  // Negative dimensions are clamped to zero before the check sees them.
  auto* probe = static_cast<Probe*>(data);
  if (auto ok = (*probe->check)(static_cast<std::uint64_t>(std::max(width, 0)),
                                static_cast<std::uint64_t>(std::max(height, 0)));
      !ok) {
    probe->too_large = true;
    probe->why = ok.error().message;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// Takes ownership of the error: frees it and returns its message, or a fixed text when there is
// none.
std::string gerror_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Result<DecodedImage> PixbufDecoder::decode(std::span<const std::uint8_t> bytes, const ImageSizeCheck& check) const {
  auto loader = adopt(gdk_pixbuf_loader_new());
  Probe probe{&check};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &probe);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
  // Closing is required even after a failed write; its error adds nothing then.
  if (ok) ok = gdk_pixbuf_loader_close(loader.get(), &error);
  else gdk_pixbuf_loader_close(loader.get(), nullptr);
  // A refused size takes precedence over any loader error, which is freed here unread.
  if (probe.too_large) {
    if (error) g_error_free(error);
    return fail(probe.why);
  }
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // A failed write or close reports the loader's message; a clean close with no pixbuf means the
  // data held no image.
  if (!ok || decoded == nullptr) return fail("invalid image: " + (ok ? std::string("no image in the data") : gerror_text(error)));

  // Always four channels, whatever the file had.
  auto pixbuf = adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf) return fail("invalid image: cannot convert to RGBA");
  const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf.get()));
  const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf.get()));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  // Pixbuf rows can be longer than width × 4 bytes, so each row is copied on its own from the
  // start of its rowstride, e.g. 12 bytes per row for width 3.
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(rgba.data() + static_cast<std::size_t>(row) * width * 4, pixels + row * stride,
                static_cast<std::size_t>(width) * 4);
  return DecodedImage{width, height, std::move(rgba)};
}

}  // namespace velmora
