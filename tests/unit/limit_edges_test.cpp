// Every size limit a page can run into, at its edge: the limit itself is
// accepted, one more is refused with the limit's own error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bridge_fixture.h"
#include "families/families_internal.h"
#include "families/image.h"
#include "headless_runtime.h"

namespace velmora {
namespace {

using testing_support::BridgeFixture;
using testing_support::PluginHost;

// Width and height, neither above the side limit, whose product is `pixels`.
std::pair<std::uint64_t, std::uint64_t> sides_for(std::uint64_t pixels) {
  for (std::uint64_t width = max_image_side; width > 0; --width)
    if (pixels % width == 0 && pixels / width <= max_image_side) return {width, pixels / width};
  ADD_FAILURE() << "no sides for " << pixels << " pixels";
  return {0, 0};
}

TEST(LimitEdges, EachLimitAcceptsItsValueAndRefusesOneMore) {
  BridgeFixture bridge;
  PluginHost host;
  const CommandSet images = image_family(host);
  // An image of `width` × `height` transparent pixels. Without the pixels
  // the size check still runs first; the count check then refuses what
  // passed it, which a 128 MiB image sent as JSON numbers would cost.
  auto new_image = [&](std::uint64_t width, std::uint64_t height, bool pixels) {
    auto answer = testing_support::invoke(
        images, "new",
        {{"rgba", std::vector<std::uint8_t>(pixels ? width * height * 4 : 0)}, {"width", width}, {"height", height}});
    return answer.error();
  };
  struct Row {
    const char* what;
    std::uint64_t limit;
    std::function<std::string(std::uint64_t)> try_with;  // the error text, empty when accepted
    std::string at_limit;                               // what the limit itself gets
    std::string refusal;                                // how the error one above starts
  };
  const Row rows[] = {
      {"request body bytes", max_request_body,
       [&](std::uint64_t bytes) {
         auto request = BridgeFixture::request("plugin%3Aapp%7Cversion");
         request.headers["content-type"] = "application/octet-stream";
         request.body.assign(bytes, 0x2a);
         auto r = bridge.send(std::move(request));
         return r.ok ? std::string() : r.body;
       },
       "", "request body too large: 67108865 bytes (limit 67108864)"},
      {"argument nesting (the arguments object is the first level)", max_json_depth,
       [&](std::uint64_t levels) {
         std::string body = "{\"value\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
         auto r = bridge.send(BridgeFixture::request("plugin%3Aapp%7Cecho", body));
         return r.ok ? std::string() : r.body;
       },
       "", "invalid JSON arguments: nested deeper than 512 levels"},
      {"image width", max_image_side, [&](std::uint64_t width) { return new_image(width, 1, true); }, "",
       "image too large: 16385x1"},
      {"image height", max_image_side, [&](std::uint64_t height) { return new_image(1, height, true); }, "",
       "image too large: 1x16385"},
      {"image pixels", max_image_pixels,
       [&](std::uint64_t pixels) {
         auto [width, height] = sides_for(pixels);
         return new_image(width, height, false);
       },
       "invalid image: 0 bytes of RGBA for 16384x2048 pixels (expected 134217728)", "image too large: 12153x2761"},
  };
  EXPECT_EQ(max_request_body, 64u << 20);
  EXPECT_EQ(max_json_depth, 512u);
  EXPECT_EQ(max_image_side, 16384u);
  EXPECT_EQ(max_image_pixels, 33554432u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.try_with(row.limit), row.at_limit);
    auto above = row.try_with(row.limit + 1);
    EXPECT_TRUE(above.starts_with(row.refusal)) << above;
  }
}

}  // namespace
}  // namespace velmora
